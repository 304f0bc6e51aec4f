#pragma once
// What the report service and the viewer exchange, shared by the client and the archive stand-in:
// XML data packets (DATAPACKET 2.0: field list, rows as attributes, RowState in change sets),
// carried base64-encoded in SOAP 1.1 rpc/encoded calls of IAppServerSOAP.
//
// Parsing is for outside input: at most 16 MiB, kMaxAnswerNodes nodes and kMaxTagAttributes
// attributes an element, counted before the parser starts; no DTD, no entity expansion, no
// network.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vex::report {

// Row states of a change set.
enum TPacketRowState : int32_t {
    kRowPlain = 0,     // a row of a plain data packet
    kRowOriginal = 1,  // the values a modified row had; the next row holds the new ones
    kRowDeleted = 2,
    kRowInserted = 4,
    kRowModified = 8,
};

struct TPacketField {
    std::string Name;
    bool Integer = false;  // "i4"; otherwise "string"
    bool operator==(const TPacketField&) const = default;
};

struct TPacketRow {
    int32_t RowState = kRowPlain;
    std::vector<std::optional<std::string>> Values;  // one per field; nullopt is NULL
    bool operator==(const TPacketRow&) const = default;
};

struct TDataPacket {
    std::vector<TPacketField> Fields;
    std::vector<TPacketRow> Rows;
    std::map<std::string, std::string> Params;  // packet-level values (error texts of an apply)
    int FieldIndex(std::string_view name) const;  // -1 when absent (names compare exactly)
    bool operator==(const TDataPacket&) const = default;
};

// The 26 header fields of a report row, in the order the report dialog writes them.
inline constexpr const char* kReportHeaderFields[26] = {
    "PatientID",        "PatientFirstName",     "PatientLastName",      "PatientBirthday",      "PatientSex",
    "StudyUID",         "StudyID",              "StudyDate",            "StudyTime",            "StudyDescription",
    "SeriesUID",        "SeriesNumber",         "SeriesDescription",    "InstanceUID",          "InstanceNumber",
    "InstanceCreationUID", "InstanceCreationDate", "InstanceCreationTime", "CompletionFlag",   "VerificationFlag",
    "ObserverPos",      "ObserverDateTime",     "ObserverName",         "ObserverOrganization", "ContentDate",
    "ContentTime"};

inline constexpr size_t kMaxAnswerBytes = 16u * 1024u * 1024u;
// Elements, their attributes, comments and processing instructions of one document: far more than
// any answer of the service holds (a report row is one element), far fewer than 16 MiB of tiny
// elements would make (four million, 650 MB of tree). And attributes of one element (a row has
// one a field): the parser checks each against the element's others.
inline constexpr size_t kMaxAnswerNodes = 100000;
inline constexpr size_t kMaxTagAttributes = 1000;

std::string WritePacket(const TDataPacket& packet);
// False with the reason when the text is no data packet.
bool ReadPacket(std::string_view xml, TDataPacket& packet, std::string& error);

std::string Base64Encode(std::string_view bytes);
// False for characters outside the alphabet or a bad length (blanks and line breaks are skipped).
bool Base64Decode(std::string_view text, std::string& bytes);
// A packet from the base64 variant of an answer; a packet in the binary form fails with
// "unsupported data packet".
bool DecodePacketVariant(std::string_view base64, TDataPacket& packet, std::string& error);

// One argument or result of a call.
struct TSoapValue {
    std::string Name;
    std::string Type;  // "xsd:string", "xsd:int", "xsd:base64Binary"
    std::string Value;
};

inline constexpr const char* kSoapNamespace = "http://www.borland.com/namespaces/Types";
inline constexpr const char* kSoapAction = "http://www.borland.com/namespaces/Types-IAppServerSOAP";

std::string BuildSoapCall(const std::string& method, const std::vector<TSoapValue>& args);
std::string BuildSoapResponse(const std::string& method, const std::vector<TSoapValue>& results);
std::string BuildSoapFault(const std::string& code, const std::string& message);

struct TSoapMessage {
    std::string Method;                         // the body's element name without prefix
    std::map<std::string, std::string> Values;  // its children by name, text content
    bool Fault = false;
    std::string FaultString;
};
// False with the reason for text that is no SOAP envelope (or too large, or with a DTD).
bool ParseSoap(std::string_view xml, TSoapMessage& message, std::string& error);

}  // namespace vex::report
