// The report service's answers are outside input: a document is read only within its byte and
// node bounds, and an answer cut at the client's cap is never read at all.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ViewerPlugin/StructuredReport/SoapClient.h"
#include "ViewerPlugin/StructuredReport/wire/DataPacket.h"
#include "archive/ArchiveServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

using report::kMaxAnswerNodes;

// A data packet of one field and `rows` rows with a value each, then `bare` rows with NULL. Its
// nodes: DATAPACKET and its Version, METADATA, FIELDS, FIELD and its two attributes, PARAMS,
// ROWDATA (9), two a row with a value, one a bare row.
std::string Packet(size_t rows, size_t bare) {
    std::string xml = "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                      "<FIELD attrname=\"n\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
    for (size_t i = 0; i < rows; ++i) xml += "<ROW n=\"" + std::to_string(i % 10) + "\"/>";
    for (size_t i = 0; i < bare; ++i) xml += "<ROW/>";
    return xml + "</ROWDATA></DATAPACKET>";
}

TEST(WireBounds, APacketIsReadUpToTheNodeBoundAndNotOneNodeBeyond) {
    static_assert(kMaxAnswerNodes % 2 == 0, "the packet below counts an odd base");
    const size_t rows = (kMaxAnswerNodes - 9 - 1) / 2;  // 9 + 2 rows + 1 bare = the bound
    report::TDataPacket packet;
    std::string error;
    ASSERT_TRUE(report::ReadPacket(Packet(rows, 1), packet, error)) << error;
    EXPECT_EQ(packet.Rows.size(), rows + 1);
    EXPECT_EQ(packet.Rows[rows - 1].Values[0], std::to_string((rows - 1) % 10));
    EXPECT_FALSE(packet.Rows[rows].Values[0].has_value());

    EXPECT_FALSE(report::ReadPacket(Packet(rows, 2), packet, error));
    EXPECT_EQ(error, "answer of more than " + std::to_string(kMaxAnswerNodes) + " XML nodes");
}

// An element of `n` attributes, named a0, a1, ...
std::string Attributes(size_t n) {
    std::string tag = "<e";
    for (size_t i = 0; i < n; ++i) tag += " a" + std::to_string(i) + "=\"x=y\"";  // "=" in a value is no attribute
    return tag + "/>";
}

// Comments and processing instructions are nodes too, and so are attributes; one element holds at
// most kMaxTagAttributes of them (the parser checks each against the element's others).
TEST(WireBounds, CommentsInstructionsAndAttributesCount) {
    using report::kMaxTagAttributes;
    const std::string envelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
        "<NS1:SAS_DataRequestResponse xmlns:NS1=\"urn:x\"><return>ok</return>";
    const std::string end = "</NS1:SAS_DataRequestResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    std::string comments, instructions, elements;
    for (size_t i = 0; i < kMaxAnswerNodes; ++i) {
        comments += "<!-- <a b=\"c\"> -->";
        instructions += "<?p?>";
    }
    for (size_t i = 0; i <= kMaxAnswerNodes / (kMaxTagAttributes + 1); ++i) elements += Attributes(kMaxTagAttributes);
    const std::string nodes = "answer of more than " + std::to_string(kMaxAnswerNodes) + " XML nodes";
    const std::string attributes = "answer with an element of more than " + std::to_string(kMaxTagAttributes) + " attributes";
    struct Case {
        std::string inside;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {"", ""},
        {Attributes(kMaxTagAttributes), ""},
        {"<![CDATA[" + std::string(kMaxAnswerNodes + 1, '<') + "]]>", ""},
        {Attributes(kMaxTagAttributes + 1), attributes},
        {comments, nodes},
        {instructions, nodes},
        {elements, nodes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inside.substr(0, 30));
        report::TSoapMessage message;
        std::string error;
        EXPECT_EQ(report::ParseSoap(envelope + c.inside + end, message, error), c.error.empty()) << error;
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(message.Values["return"], "ok");
        }
    }
}

// A SOAP fault followed by blanks without end: what came before the cap reads as a whole fault,
// but an answer cut at its cap is not read; the call fails for its size. (The cap is shortened:
// libxml2 itself refuses a run of blanks past 10 MB.)
TEST(WireBounds, AnAnswerCutAtTheCapIsNotRead) {
    const std::string fault = report::BuildSoapFault("SOAP-ENV:Server", "the fault of a cut answer");
    std::atomic<bool> endless{false};
    test::TScriptedPeer peer([&](const std::string&) {
        test::TPeerAnswer a;
        a.Head = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";
        a.Body = fault + std::string(1000, ' ');
        if (endless) a.Repeat = std::string(64 * 1024, ' ');
        a.Close = true;
        return a;
    });
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        endless = cut;
        TSoapClient client;
        client.SetURL(peer.BaseUrl() + "/soap");
        client.SetAnswerCap(1 << 20);
        try {
            client.DataRequest("Config", "x");
            ADD_FAILURE() << "no failure";
        } catch (const TReportServiceError& e) {
            EXPECT_STREQ(e.what(), cut ? "the answer is larger than 1048576 bytes" : "the fault of a cut answer");
        }
    }
}

// 16 MiB of empty elements, within the cap: refused at the node bound, not read into a tree of
// four million nodes.
TEST(WireBounds, SixteenMebibytesOfElementsAreRefusedAtTheNodeBound) {
    test::ScopedTempDir folder;
    archive::TArchiveServer server(folder.Path());
    ASSERT_TRUE(server.Start());
    server.SetFault(archive::kReport, "", archive::TFault::ManyElements);
    {
        TSoapClient client;  // gone before the server stops, which waits out kept-alive connections
        client.SetURL(server.BaseUrl() + "/cgi-bin/DataSnap.exe/soap/ISoapDataService");
        try {
            client.GetRecords("Config", "");
            ADD_FAILURE() << "the answer was taken";
        } catch (const TReportServiceError& e) {
            EXPECT_EQ(std::string(e.what()), "answer of more than " + std::to_string(kMaxAnswerNodes) + " XML nodes");
        }
    }
    server.Stop();
}

}  // namespace
}  // namespace vex
