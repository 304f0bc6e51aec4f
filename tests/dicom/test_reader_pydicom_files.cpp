// Every DICOM file of pydicom's test data (the DICOMDIR folders too) read by our reader: the
// elements, those inside sequence items too, and their values equal what pydicom reads, and text
// values decode as pydicom decodes them with the character set of the item that holds them
// (tests/fixtures/dataset_expectations.txt, written by tools/gen_dataset_expectations.py). Files
// pydicom reads only when forced are either read the same or refused with a clear message.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/Charset.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

struct Expected {
    std::string status;
    std::vector<std::string> lines;  // "path<TAB>VR<TAB>value"
    std::map<std::string, std::string> display;  // path -> decoded text of PN, SH, LO, ST, LT, UT
};

std::string Fnv1a(const std::string& data) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : data) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string Escape(const std::string& data) {
    if (data.size() > 48) return "#" + std::to_string(data.size()) + ":" + Fnv1a(data);
    std::string out;
    for (unsigned char b : data) {
        if (b >= 33 && b <= 126 && b != '%') {
            out.push_back(static_cast<char>(b));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        }
    }
    return out;
}

std::map<std::string, Expected> LoadExpectations() {
    std::map<std::string, Expected> files;
    std::ifstream in(std::string(VEX_FIXTURES_DIR) + "/dataset_expectations.txt");
    std::string line;
    Expected* current = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        std::getline(fields, kind, '\t');
        if (kind == "F") {
            std::string path, status;
            std::getline(fields, path, '\t');
            std::getline(fields, status, '\t');
            current = &files[path];
            current->status = status;
        } else if (kind == "E" && current) {
            current->lines.push_back(line.substr(2));
        } else if (kind == "D" && current) {
            const size_t tab = line.find('\t', 2);
            current->display[line.substr(2, tab - 2)] = line.substr(tab + 1);
        }
    }
    return files;
}

std::string TagText(uint32_t g, uint32_t e) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X,%04X", g, e);
    return buf;
}

// Our tree in the fixture's form, keyed by path: the tag at the top level; inside an item the
// sequence's path, "/", the item's number and "/" before the tag. The VR column holds what pydicom
// gives for sequences ("SQ"); for the rest it is compared separately (see below). `nodes` gets the
// dataset node that holds each element.
using TOurElements = std::map<std::string, std::pair<std::string, std::string>>;
void OurElements(const TdcmHdrObj& node, const std::string& prefix, TOurElements& out,
                 std::map<std::string, const TdcmHdrObj*>& nodes) {
    for (const auto& g : node.GroupList())
        for (const auto& e : g.Elements) {
            const std::string path = prefix + TagText(g.Key, e.Key);
            nodes[path] = &node;
            if (!e.Sequence) {
                out[path] = {e.Tag->VR, Escape(e.Tag->Value)};
                continue;
            }
            out[path] = {"SQ", "SQ " + std::to_string(e.Sequence->ItemCount())};
            if (g.Key == 0x7FE0) continue;  // fragments of encapsulated pixel data
            for (int32_t i = 1; i <= e.Sequence->ItemCount(); ++i)
                if (const TdcmHdrObj* item = e.Sequence->GetItem(i))
                    OurElements(*item, path + "/" + std::to_string(i) + "/", out, nodes);
        }
}

TEST(ReaderOnPydicomFiles, TopLevelElementsEqualPydicom) {
    const std::string base = test::PydicomTestFilesDir();
    ASSERT_FALSE(base.empty()) << "python3-pydicom's test files are missing";
    const std::string dataDir = base.substr(0, base.rfind('/'));
    const auto files = LoadExpectations();
    bool withLibrary = false;
#ifdef VEX_DICOM_LIBRARY
    TDICOM::GetInstance(std::filesystem::path(VEX_DICOM_LIBRARY).parent_path().string() + "/", "dicom.dll");
    withLibrary = !TDICOM::LibraryDir().empty();
    EXPECT_TRUE(withLibrary) << "dicom.dll did not load";
#endif
    ASSERT_GT(files.size(), 80u);
    int compared = 0;
    for (const auto& [rel, expected] : files) {
        SCOPED_TRACE(rel);
        TdcmHdrObj tree;
        tree.LoadPixelData = true;
        tree.SetFilename(dataDir + "/" + rel);
        ASSERT_EQ(tree.Filename, dataDir + "/" + rel);
        if (expected.status == "error") {
            EXPECT_NE(tree.ReadError, "");
            continue;
        }
        if (expected.status == "force" && tree.ElementCount() == 0) {
            EXPECT_NE(tree.ReadError, "");  // refused, with a reason
            continue;
        }
        TOurElements ours;
        std::map<std::string, const TdcmHdrObj*> nodes;
        OurElements(tree, "", ours, nodes);
        std::map<std::string, std::pair<std::string, std::string>> theirs;
        for (const std::string& line : expected.lines) {
            const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            theirs[line.substr(0, t1)] = {line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)};
        }
        bool pastTheFault = false;
        const bool truncated = tree.ReadError.rfind("Truncated", 0) == 0;
        for (const auto& [tag, vrValue] : theirs) {
            auto it = ours.find(tag);
            const bool nested = tag.find('/') != std::string::npos;
            if (it == ours.end()) {
                // A truncated file: the element where the read stopped is named in the error,
                // and everything after it is missing too; inside a sequence, the truncated item
                // and what follows it.
                if (!pastTheFault && tree.ReadError.find("(" + tag + ")") != std::string::npos) pastTheFault = true;
                if (!pastTheFault && !(truncated && nested)) ADD_FAILURE() << tag << " missing";
                continue;
            }
            if (!nested) {
                EXPECT_FALSE(pastTheFault) << tag << " read after the fault";
            }
            if (truncated && vrValue.first == "SQ" && it->second.first == "SQ" &&
                std::stoi(it->second.second.substr(3)) < std::stoi(vrValue.second.substr(3)))
                continue;  // the sequence holding the truncated item: its items before the fault
            std::string theirVR = vrValue.first;
            std::string ourValue = it->second.second;
            if (!theirVR.empty() && theirVR.back() == '~') {
                // pydicom had converted this value: compare without the trailing space pad.
                theirVR.pop_back();
                while (ourValue.size() >= 3 && ourValue.compare(ourValue.size() - 3, 3, "%20") == 0) ourValue.resize(ourValue.size() - 3);
            }
            const std::string ownTag = tag.substr(tag.size() - 9);
            const bool privateTag = (std::stoul(ownTag.substr(0, 4), nullptr, 16) & 1) != 0;
            if (privateTag && it->second.first == "UN" && theirVR != "UN") {
                continue;  // pydicom knows this private tag's VR from its private dictionaries; we keep it raw
            }
            if (privateTag && theirVR == "UN" && it->second.first != "UN") {
                continue;  // our dictionary names this odd-group tag (group 0001, 0009); pydicom keeps it raw
            }
            EXPECT_EQ(ourValue, vrValue.second) << tag << " " << theirVR << ", ours " << it->second.first;
            // The VR: what the file says in explicit VR; the dictionary's (pseudo-VRs included)
            // where the file carries none and pydicom guessed.
            const std::string& ourVR = it->second.first;
            // Pixel data without a VR in the file is OW only for 16-bit single-sample images.
            const bool pixelData = ownTag == "7FE0,0010" && (ourVR == "OB" || ourVR == "OW") && (theirVR == "OB" || theirVR == "OW");
            const bool compatible = ourVR == theirVR || theirVR == "UN" || pixelData;
            EXPECT_TRUE(compatible) << tag << " ours " << ourVR << " pydicom " << theirVR;
        }
        for (const auto& [tag, vrValue] : ours)
            if (!theirs.count(tag)) ADD_FAILURE() << tag << " not in pydicom's reading";
        // Display texts, decoded with the Specific Character Set of the item that holds them
        // (without the outside DICOM library only the sets with a code page of their own decode).
        for (const auto& [path, text] : expected.display) {
            auto node = nodes.find(path);
            if (node == nodes.end()) continue;  // missing (reported above)
            const std::string charset = GetNodeCharset(node->second);
            const bool decodedHere = withLibrary || charset.empty() || charset == "ISO_IR 100" || charset == "ISO_IR 6" ||
                                     CharsetToCodePage(charset) != kDefaultCodePage;
            if (!decodedHere) continue;
            const std::string ownTag = path.substr(path.size() - 9);
            const int32_t g = static_cast<int32_t>(std::stoul(ownTag.substr(0, 4), nullptr, 16));
            const int32_t e = static_cast<int32_t>(std::stoul(ownTag.substr(5, 4), nullptr, 16));
            if (g & 1) continue;  // private
            EXPECT_EQ(Escape(node->second->GetElementValue(g, e)), text) << path << " display, charset " << charset;
        }
        ++compared;
    }
    EXPECT_GT(compared, 80);
}

}  // namespace
}  // namespace vex
