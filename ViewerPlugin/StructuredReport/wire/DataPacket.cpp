/*
 * Builds and reads the XML that the viewer and the report service exchange: data packets whose
 * rows carry one attribute per field, SOAP envelopes for calls, responses and faults, and base64
 * for packets carried inside them. Every reader goes through ParseXml, which applies the byte,
 * node and attribute bounds and refuses documents with a type declaration before any element is
 * looked at. Writers build a libxml tree and serialize it as UTF-8; readers walk the tree by local
 * element name and report the first problem in `error`.
 */
#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

namespace vex::report {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
// A null libxml string becomes an empty string, so callers need not test for null.
std::string S(const xmlChar* s) { return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s)); }

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

std::string Serialize(xmlDoc* doc) {
    xmlChar* text = nullptr;
    int size = 0;
    // The dump includes the XML declaration; when libxml returns no buffer the result is empty.
    xmlDocDumpMemoryEnc(doc, &text, &size, "UTF-8");
    std::string out = text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size)) : "";
    xmlFree(text);
    return out;
}

// Why a document would make the parser spend too much, read from its text before any parser sees
// it: more than kMaxAnswerNodes nodes (start tags, attributes, comments, processing instructions)
// or a tag of more than kMaxTagAttributes attributes (each is checked against the tag's others).
// Empty when it is within the bounds. A malformed document is left for the parser to refuse.
std::string MarkupBeyondBounds(std::string_view xml) {
    size_t nodes = 0, at = 0;
    // Moves `at` just past the next `end`, or to the end of the text when `end` never comes, which
    // also ends the outer loop.
    auto skipPast = [&](std::string_view end) {
        const size_t found = xml.find(end, at);
        at = found == std::string_view::npos ? xml.size() : found + end.size();
    };
    while ((at = xml.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) {
            ++nodes;
            skipPast("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            // CDATA sections, end tags and declarations add nothing to the count.
            skipPast("]]>");
        } else if (rest.starts_with("<?")) {
            // The XML declaration makes no node.
            const bool declaration = rest.size() > 5 && rest.starts_with("<?xml") && (rest[5] == ' ' || rest[5] == '\t' ||
                                                                                     rest[5] == '\r' || rest[5] == '\n');
            // "<?xml-stylesheet" or any other instruction counts as a node; only "<?xml" followed
            // by a blank is the declaration.
            if (!declaration) ++nodes;
            skipPast("?>");
        } else if (rest.starts_with("<!") || rest.starts_with("</")) {
            skipPast(">");
        } else {
            // A start tag counts one node plus one per '=' outside quotes, so <ROW a="1" b="x=y">
            // counts 3; a '=' or '>' inside a quoted value is skipped.
            ++nodes;
            size_t attributes = 0;
            char quote = 0;
            for (++at; at < xml.size(); ++at) {
                const char c = xml[at];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    break;
                }
            }
            // Checked before adding to the total, so a tag of 1001 attributes fails even while the
            // node total is still low.
            if (attributes > kMaxTagAttributes)
                return "answer with an element of more than " + std::to_string(kMaxTagAttributes) + " attributes";
            nodes += attributes;
        }
        // The total is checked after each markup item, so scanning stops at the first item past
        // the bound.
        if (nodes > kMaxAnswerNodes) return "answer of more than " + std::to_string(kMaxAnswerNodes) + " XML nodes";
    }
    return {};
}

// Parses outside XML: bounded in bytes and nodes, no DTD, no entity expansion, no network; silent.
DocPtr ParseXml(std::string_view xml, std::string& error) {
    // The size is checked first so an oversized text is never scanned; the message's 16 MiB
    // matches kMaxAnswerBytes.
    if (xml.size() > kMaxAnswerBytes) {
        error = "answer larger than 16 MiB";
        return nullptr;
    }
    if (xml.empty()) {
        error = "empty answer";
        return nullptr;
    }
    error = MarkupBeyondBounds(xml);
    if (!error.empty()) return nullptr;
    // Without XML_PARSE_NOENT entity references are not substituted; NOCDATA turns CDATA sections
    // into plain text, so Text() reads them like any other content.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options));
    if (!doc) {
        error = "malformed XML";
        return nullptr;
    }
    // A document that declares any internal or external subset is refused after parsing, even when
    // nothing in it is used.
    if (doc->intSubset != nullptr || doc->extSubset != nullptr) {
        error = "XML with a document type is not accepted";
        return nullptr;
    }
    if (xmlDocGetRootElement(doc.get()) == nullptr) {
        error = "malformed XML";
        return nullptr;
    }
    return doc;
}

// Compares libxml's local name, so a prefix such as SOAP-ENV: is ignored and "Envelope" matches in
// any namespace.
bool Named(const xmlNode* n, const char* name) {
    return n != nullptr && n->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

// A null parent yields null, which lets calls nest as Child(Child(root, "METADATA"), "FIELDS")
// when METADATA is missing.
const xmlNode* Child(const xmlNode* parent, const char* name) {
    for (const xmlNode* c = parent == nullptr ? nullptr : parent->children; c != nullptr; c = c->next)
        if (Named(c, name)) return c;
    return nullptr;
}

// xmlNodeGetContent joins the text of all descendants, so an element with child elements yields
// their texts run together.
std::string Text(const xmlNode* n) {
    xmlChar* content = xmlNodeGetContent(n);
    std::string out = S(content);
    xmlFree(content);
    return out;
}

// An absent attribute gives nullopt while a present empty one gives "", which ReadPacket keeps
// apart as NULL versus an empty value.
std::optional<std::string> Attribute(const xmlNode* n, const char* name) {
    for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
        if (std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) {
            xmlChar* v = xmlNodeListGetString(n->doc, a->children, 1);
            std::string out = S(v);
            xmlFree(v);
            return out;
        }
    }
    return std::nullopt;
}

// Envelope with the rpc element in the service's namespace.
std::string BuildEnvelope(const std::string& element, const std::vector<TSoapValue>& values, bool fault,
                          const std::string& code, const std::string& message) {
    DocPtr doc(xmlNewDoc(X("1.0")));
    // Prefixes are written into the element names and declared by the xmlns attributes below, so
    // the serialized text carries them.
    xmlNode* env = xmlNewNode(nullptr, X("SOAP-ENV:Envelope"));
    xmlDocSetRootElement(doc.get(), env);
    xmlNewProp(env, X("xmlns:SOAP-ENV"), X("http://schemas.xmlsoap.org/soap/envelope/"));
    xmlNewProp(env, X("xmlns:xsd"), X("http://www.w3.org/2001/XMLSchema"));
    xmlNewProp(env, X("xmlns:xsi"), X("http://www.w3.org/2001/XMLSchema-instance"));
    xmlNewProp(env, X("xmlns:SOAP-ENC"), X("http://schemas.xmlsoap.org/soap/encoding/"));
    xmlNode* body = xmlNewChild(env, nullptr, X("SOAP-ENV:Body"), nullptr);
    // A fault body holds only faultcode and faultstring; `element` and `values` are ignored then.
    if (fault) {
        xmlNode* f = xmlNewChild(body, nullptr, X("SOAP-ENV:Fault"), nullptr);
        xmlNewTextChild(f, nullptr, X("faultcode"), X(code.c_str()));
        xmlNewTextChild(f, nullptr, X("faultstring"), X(message.c_str()));
    } else {
        xmlNewProp(body, X("SOAP-ENV:encodingStyle"), X("http://schemas.xmlsoap.org/soap/encoding/"));
        xmlNode* call = xmlNewChild(body, nullptr, X(("NS1:" + element).c_str()), nullptr);
        xmlNewProp(call, X("xmlns:NS1"), X(kSoapNamespace));
        for (const TSoapValue& v : values) {
            // Each argument becomes a child named by TSoapValue::Name, its value escaped as text,
            // with its xsi:type attribute.
            xmlNode* arg = xmlNewTextChild(call, nullptr, X(v.Name.c_str()), X(v.Value.c_str()));
            xmlNewProp(arg, X("xsi:type"), X(v.Type.c_str()));
        }
    }
    return Serialize(doc.get());
}

// Field and parameter names become attribute names: plain identifiers only.
bool IsPlainName(const std::string& name) {
    // A letter or underscore first, then letters, digits or underscores, at most 64 in all: "a9_"
    // passes, "9a" and "a-b" fail.
    if (name.empty() || name.size() > 64) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && (i == 0 || c < '0' || c > '9')) return false;
    }
    return true;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// First exact match wins; ReadPacket uses it to refuse duplicate field names.
int TDataPacket::FieldIndex(std::string_view name) const {
    for (size_t i = 0; i < Fields.size(); ++i)
        if (Fields[i].Name == name) return static_cast<int>(i);
    return -1;
}

std::string WritePacket(const TDataPacket& packet) {
    DocPtr doc(xmlNewDoc(X("1.0")));
    xmlNode* root = xmlNewNode(nullptr, X("DATAPACKET"));
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, X("Version"), X("2.0"));
    xmlNode* meta = xmlNewChild(root, nullptr, X("METADATA"), nullptr);
    xmlNode* fields = xmlNewChild(meta, nullptr, X("FIELDS"), nullptr);
    for (const TPacketField& f : packet.Fields) {
        xmlNode* n = xmlNewChild(fields, nullptr, X("FIELD"), nullptr);
        xmlNewProp(n, X("attrname"), X(f.Name.c_str()));
        xmlNewProp(n, X("fieldtype"), X(f.Integer ? "i4" : "string"));
    }
    xmlNode* params = xmlNewChild(meta, nullptr, X("PARAMS"), nullptr);
    for (const auto& [name, value] : packet.Params) xmlNewProp(params, X(name.c_str()), X(value.c_str()));
    xmlNode* rows = xmlNewChild(root, nullptr, X("ROWDATA"), nullptr);
    for (const TPacketRow& r : packet.Rows) {
        xmlNode* n = xmlNewChild(rows, nullptr, X("ROW"), nullptr);
        // Plain rows carry no RowState attribute; ReadPacket leaves a row without it at kRowPlain.
        if (r.RowState != kRowPlain) xmlNewProp(n, X("RowState"), X(std::to_string(r.RowState).c_str()));
        // A nullopt value writes no attribute, which ReadPacket reads back as nullopt; values
        // beyond the field list are dropped.
        for (size_t i = 0; i < packet.Fields.size() && i < r.Values.size(); ++i)
            if (r.Values[i]) xmlNewProp(n, X(packet.Fields[i].Name.c_str()), X(r.Values[i]->c_str()));
    }
    return Serialize(doc.get());
}

bool ReadPacket(std::string_view xml, TDataPacket& packet, std::string& error) {
    // The packet is reset first, so after a failure it holds only what was read before the error.
    packet = TDataPacket{};
    DocPtr doc = ParseXml(xml, error);
    if (!doc) return false;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!Named(root, "DATAPACKET")) {
        error = "not a data packet";
        return false;
    }
    const xmlNode* fields = Child(Child(root, "METADATA"), "FIELDS");
    const xmlNode* rows = Child(root, "ROWDATA");
    if (fields == nullptr || rows == nullptr) {
        error = "data packet without fields or rows";
        return false;
    }
    for (const xmlNode* f = fields->children; f != nullptr; f = f->next) {
        if (!Named(f, "FIELD")) continue;
        const std::optional<std::string> name = Attribute(f, "attrname");
        // "RowState" is refused because rows carry their state in an attribute of that name, and a
        // duplicate name would make two fields read the same attribute.
        if (!name || !IsPlainName(*name) || *name == "RowState" || packet.FieldIndex(*name) >= 0) {
            error = "data packet with a bad field";
            return false;
        }
        // Any fieldtype other than "i4", or none, makes a string field.
        packet.Fields.push_back({*name, Attribute(f, "fieldtype").value_or("") == "i4"});
    }
    if (const xmlNode* params = Child(Child(root, "METADATA"), "PARAMS")) {
        for (const xmlAttr* a = params->properties; a != nullptr; a = a->next) {
            // Parameter names become attribute names again in WritePacket, so namespaced or
            // non-plain names are refused.
            if (a->ns != nullptr || !IsPlainName(S(a->name))) {
                error = "data packet with a bad parameter";
                return false;
            }
            packet.Params[S(a->name)] = Attribute(params, reinterpret_cast<const char*>(a->name)).value_or("");
        }
    }
    for (const xmlNode* r = rows->children; r != nullptr; r = r->next) {
        if (!Named(r, "ROW")) continue;
        TPacketRow row;
        // Only the four change-set states are accepted; a row without the attribute stays
        // kRowPlain.
        if (const std::optional<std::string> state = Attribute(r, "RowState")) {
            const std::string& s = *state;
            if (s == "1") row.RowState = kRowOriginal;
            else if (s == "2") row.RowState = kRowDeleted;
            else if (s == "4") row.RowState = kRowInserted;
            else if (s == "8") row.RowState = kRowModified;
            else {
                error = "data packet with a bad row state";
                return false;
            }
        }
        row.Values.resize(packet.Fields.size());
        // Values are looked up by field name, so row attributes not listed in FIELDS are ignored.
        for (size_t i = 0; i < packet.Fields.size(); ++i) row.Values[i] = Attribute(r, packet.Fields[i].Name.c_str());
        packet.Rows.push_back(std::move(row));
    }
    return true;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    // One leftover byte gives two characters and "==", e.g. "A" becomes "QQ=="; two leftover bytes
    // give three characters and one '='.
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    uint32_t acc = 0;
    int bits = 0;
    size_t padding = 0;
    size_t symbols = 0;
    for (const char c : text) {
        // Blanks are skipped anywhere and do not count as symbols.
        if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
        if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        }
        // Once a '=' is seen, any later symbol other than '=' or a blank fails.
        if (padding > 0) return false;  // data after the padding
        const char* p = std::strchr(kBase64, c);
        // strchr finds the table's terminating zero for '\0', so that byte is refused explicitly.
        if (c == '\0' || p == nullptr) return false;
        acc = (acc << 6) | static_cast<uint32_t>(p - kBase64);
        bits += 6;
        ++symbols;
        // Each symbol adds six bits and a byte is emitted once eight are gathered: "TWE=" gives 6,
        // then 12 (one byte, 4 left), then 10 (second byte, 2 left), and '=' only counts, so two
        // bytes result.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Padding counts as symbols, so "TWE=" is 4 and passes while "TWE" fails; leftover bits below
    // eight are dropped.
    return symbols % 4 == 0 && padding <= 2;
}

bool DecodePacketVariant(std::string_view base64, TDataPacket& packet, std::string& error) {
    std::string bytes;
    if (!Base64Decode(base64, bytes)) {
        error = "bad base64 in the answer";
        return false;
    }
    size_t i = 0;
    // After an optional three-byte prefix and leading blanks the decoded text must start with '<';
    // anything else is taken as the binary form and refused before the XML parser sees it.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == '\t')) ++i;
    if (i >= bytes.size() || bytes[i] != '<') {
        error = "unsupported data packet";
        return false;
    }
    return ReadPacket(bytes, packet, error);
}

std::string BuildSoapCall(const std::string& method, const std::vector<TSoapValue>& args) {
    return BuildEnvelope(method, args, false, {}, {});
}

std::string BuildSoapResponse(const std::string& method, const std::vector<TSoapValue>& results) {
    // For method M the response element is MResponse; otherwise responses are built like calls.
    return BuildEnvelope(method + "Response", results, false, {}, {});
}

std::string BuildSoapFault(const std::string& code, const std::string& message) {
    return BuildEnvelope({}, {}, true, code, message);
}

bool ParseSoap(std::string_view xml, TSoapMessage& message, std::string& error) {
    message = TSoapMessage{};
    DocPtr doc = ParseXml(xml, error);
    if (!doc) return false;
    const xmlNode* env = xmlDocGetRootElement(doc.get());
    if (!Named(env, "Envelope")) {
        error = "not a SOAP envelope";
        return false;
    }
    const xmlNode* body = Child(env, "Body");
    const xmlNode* call = nullptr;
    // The call is the first element child of Body, whatever its name; text and comments before it
    // are skipped.
    for (const xmlNode* c = body == nullptr ? nullptr : body->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) {
            call = c;
            break;
        }
    if (call == nullptr) {
        error = "SOAP envelope without a body";
        return false;
    }
    if (Named(call, "Fault")) {
        message.Fault = true;
        const xmlNode* s = Child(call, "faultstring");
        // A fault without faultstring gets the text "SOAP fault".
        message.FaultString = s != nullptr ? Text(s) : "SOAP fault";
        return true;
    }
    message.Method = S(call->name);
    for (const xmlNode* c = call->children; c != nullptr; c = c->next)
        if (c->type == XML_ELEMENT_NODE) message.Values[S(c->name)] = Text(c);
    return true;
}

}  // namespace vex::report
