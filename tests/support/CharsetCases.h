#pragma once
// The character-set table: every text element of the files in tests/fixtures/charsets (one per
// defined term of Specific Character Set) and the coded ones of pydicom's character-set files,
// with the text pydicom decodes from them (tests/fixtures/charsets/expected.tsv, written by
// tools/gen_charset_fixtures.py).

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vex::test {

struct CharsetCase {
    std::string source;  // "fixture:NAME" or "pydicom:NAME", for messages
    std::string path;
    uint16_t group = 0, element = 0;
    std::string vr;
    std::string expected;  // UTF-8, trimmed of blanks and control characters at both ends
};

inline std::string UnescapeCharsetText(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline std::vector<CharsetCase> LoadCharsetCases()
{
    std::vector<CharsetCase> cases;
    std::ifstream in(std::string(VEX_FIXTURES_DIR) + "/charsets/expected.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            cells.push_back(cell);
        if (cells.size() == 3)
            cells.emplace_back();  // an empty text
        if (cells.size() != 4)
            continue;
        CharsetCase c;
        c.source = cells[0];
        const std::string name = cells[0].substr(cells[0].find(':') + 1);
        c.path = cells[0].rfind("pydicom:", 0) == 0 ? PydicomFile("../charset_files/" + name)
                                                    : std::string(VEX_FIXTURES_DIR) + "/charsets/" + name;
        c.group = static_cast<uint16_t>(std::stoi(cells[1].substr(0, 4), nullptr, 16));
        c.element = static_cast<uint16_t>(std::stoi(cells[1].substr(5, 4), nullptr, 16));
        c.vr = cells[2];
        c.expected = UnescapeCharsetText(cells[3]);
        cases.push_back(c);
    }
    return cases;
}

// Blanks and control characters off both ends, as the table's texts are written.
inline std::string TrimCharsetText(std::string text)
{
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && static_cast<unsigned char>(text[start]) <= 0x20)
        ++start;
    return text.substr(start);
}

}  // namespace vex::test
