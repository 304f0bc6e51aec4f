// The header reader against what pydicom reads from its own test files
// (tests/fixtures/header_expectations.tsv, written by tools/gen_header_expectations.py).

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ViewerPlugin/core/Numbers.h"
#include "ViewerPlugin/core/Strings.h"
#include "ViewerPlugin/view/image/HeaderReader.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// The column names, in the order of the tab-separated cells of an expectations row.
// LoadExpectations keys each cell by its position, so this list must follow the fixture's column
// order.
const std::vector<std::string> kColumns = {
    "file", "status", "rows", "columns", "bits_allocated", "bits_stored", "signed", "samples",
    "photometric", "spacing_y", "spacing_x", "window_center", "window_width", "slope", "intercept",
    "orientation", "position", "study_uid", "series_uid", "sop_uid", "frames", "transfer_syntax",
    "pixel_offset", "pixel_length"};

using Row = std::map<std::string, std::string>;

std::vector<Row> LoadExpectations() {
    // If the file is missing, no rows come back, and the row-count check in the first test then
    // fails.
    std::ifstream in(std::string(VEX_FIXTURES_DIR) + "/header_expectations.tsv");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with '#' carry no expectations and are skipped.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t')) cells.push_back(cell);
        Row r;
        // Cells past the known columns are dropped. A short row lacks the later keys, and r.at
        // throws on them, so every row must carry all columns.
        for (size_t i = 0; i < kColumns.size() && i < cells.size(); ++i) r[kColumns[i]] = cells[i];
        rows.push_back(r);
    }
    return rows;
}

// Splits a backslash-separated multi-value such as "1\\0\\0" into numbers. A part that does not
// parse is left out rather than read as zero, so "1\\x\\2" gives two numbers.
std::vector<double> Numbers(const std::string& text) {
    std::vector<double> out;
    std::string part;
    std::stringstream ss(text);
    while (std::getline(ss, part, '\\')) {
        double v = 0;
        if (TryStrToFloat(Trim(part), v)) out.push_back(v);
    }
    return out;
}

void ExpectNumberList(const std::string& file, const char* what, const std::string& expected,
                      const std::string& actual) {
    // "-" marks a value pydicom did not find; the reader must then leave the text blank or made
    // only of spaces.
    if (expected == "-") {
        EXPECT_TRUE(Trim(actual).empty()) << file << " " << what << ": " << actual;
        return;
    }
    const std::vector<double> e = Numbers(expected), a = Numbers(actual);
    // ASSERT returns from this helper only. A count mismatch skips the element-by-element
    // comparison, and the test goes on with the next column.
    ASSERT_EQ(e.size(), a.size()) << file << " " << what << ": " << actual;
    for (size_t i = 0; i < e.size(); ++i) EXPECT_NEAR(e[i], a[i], 1e-6) << file << " " << what;
}

// Fields the reader is meant to read differently from pydicom, with the reason.
const std::map<std::pair<std::string, std::string>, std::string> kDifferences = {
    {{"empty_charset_LEI.dcm", "transfer_syntax"}, "a file of 300 bytes or less is not read"},
    {{"MR_truncated.dcm", "pixel_length"}, "the declared length; the file holds less"},
    // 32-bit pixels are outside what the reader supports: it reads the identification but sets
    // no pixel position.
    {{"badVR.dcm", "pixel_offset"}, "32 bits allocated"},
    {{"rtdose.dcm", "pixel_offset"}, "32 bits allocated"},
    {{"rtdose_1frame.dcm", "pixel_offset"}, "32 bits allocated"},
    {{"rtdose_expb.dcm", "pixel_offset"}, "32 bits allocated"},
    {{"rtdose_expb_1frame.dcm", "pixel_offset"}, "32 bits allocated"},
};

// True when kDifferences lists this file and column; such a column is not compared.
bool Differs(const std::string& file, const std::string& column) {
    return kDifferences.count({file, column}) > 0;
}

TEST(HeaderReader, ReadsWhatPydicomReadsFromItsTestFiles) {
    const auto rows = LoadExpectations();
    // Requiring more than 40 rows keeps an empty or misplaced fixture from passing with nothing
    // checked.
    ASSERT_GT(rows.size(), 40u);
    for (const Row& r : rows) {
        const std::string& file = r.at("file");
        std::string path = test::PydicomFile(file);
        ASSERT_FALSE(path.empty());
        DICOMdata d;
        // The completion result is kept so that rejected files can be checked against it;
        // SCOPED_TRACE then names the file in every failure below.
        const bool complete = ReadImageHeader(path, d);
        SCOPED_TRACE(file);
        if (r.at("status") == "rejected") {
            EXPECT_FALSE(complete);
            continue;
        }
        auto check = [&](const std::string& column, const std::string& actual) {
            if (Differs(file, column)) return;
            EXPECT_EQ(r.at(column), actual) << file << " " << column;
        };
        auto checkNumber = [&](const std::string& column, double actual, double fallback) {
            if (Differs(file, column)) return;
            const std::string& e = r.at(column);
            // For "-" the reader's own default is expected: 1.0 for spacing and slope, 0.0 for
            // intercept. A cell that does not parse becomes -1e300 and fails the comparison.
            const double expected = e == "-" ? fallback : StrToFloatDef(e, -1e300);
            // Above 1 the tolerance is relative. For an intercept of -1024 it is 1e-5 × 1024 ≈
            // 0.01; for values under 1 it stays at 1e-5.
            EXPECT_NEAR(expected, actual, 1e-5 * std::max(1.0, std::fabs(expected))) << file << " " << column;
        };
        auto uid = [](const std::string& s) {
            std::string t = Trim(s);
            // A blank or all-space UID compares as "-", the fixture's mark for no value.
            return t.empty() ? std::string("-") : t;
        };
        check("rows", std::to_string(d.Rows));
        check("columns", std::to_string(d.Columns));
        check("bits_allocated", std::to_string(d.BitsAllocated));
        check("bits_stored", std::to_string(d.BitsStored));
        // Compared only where pydicom reported a value for the signedness.
        if (r.at("signed") != "-") check("signed", d.Signed ? "1" : "0");
        check("samples", std::to_string(d.SamplesPerPixel));
        check("photometric", std::to_string(d.Photometric));
        checkNumber("spacing_y", d.SpacingY, 1.0);
        checkNumber("spacing_x", d.SpacingX, 1.0);
        check("window_center", std::to_string(d.WindowCenter));
        check("window_width", std::to_string(d.WindowWidth));
        checkNumber("slope", d.RescaleSlope, 1.0);
        checkNumber("intercept", d.RescaleIntercept, 0.0);
        if (!Differs(file, "orientation"))
            ExpectNumberList(file, "orientation", r.at("orientation"), d.ImageOrientationPatient);
        if (!Differs(file, "position"))
            ExpectNumberList(file, "position", r.at("position"), d.ImagePositionPatient);
        // "666" is what the reset leaves in the UID. It counts as no value only where pydicom also
        // found none; otherwise the reader's UID is compared as read.
        check("study_uid", r.at("study_uid") == "-" && d.StudyInstanceUID == "666" ? "-" : uid(d.StudyInstanceUID));
        check("series_uid", uid(d.SeriesInstanceUID));
        check("sop_uid", r.at("sop_uid") == "-" && d.SOPInstanceUID == "666" ? "-" : uid(d.SOPInstanceUID));
        check("frames", std::to_string(d.Frames));
        // The reader keeps the zero byte that pads an odd-length UID as a final ".".
        std::string ts = d.TransferSyntaxUID;
        // Example: expected "1.2.840.10008.1.2" (17 characters) and reader "1.2.840.10008.1.2."
        // (18, ending in '.'); the dot is dropped before comparing.
        if (r.at("transfer_syntax") != "-" && ts.size() == r.at("transfer_syntax").size() + 1 && ts.back() == '.')
            ts.pop_back();
        // "unknown" is what the reset leaves when no transfer syntax is read, so it compares as
        // "-".
        check("transfer_syntax", ts == "unknown" ? "-" : ts);
        // The pixel position is checked only where pydicom located pixel data, and there the
        // header must also have been read to its end.
        if (r.at("pixel_offset") != "-") {
            EXPECT_TRUE(complete) << file;
            check("pixel_offset", std::to_string(d.ImageStart));
            check("pixel_length", std::to_string(d.ImageBytes));
        }
    }
}

// Download workers read headers side by side: the reader keeps no shared state.
TEST(HeaderReader, ReadsOnSeveralThreadsAtOnce) {
    const auto rows = LoadExpectations();
    std::vector<std::string> paths;
    // Paths keep the fixture's order, so index i names the same file in the serial results and in
    // each thread's results.
    for (const Row& r : rows) paths.push_back(test::PydicomFile(r.at("file")));
    std::vector<DICOMdata> serial(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        std::string p = paths[i];
        // The return value is not compared here; the whole record is what the threads must
        // reproduce.
        ReadImageHeader(p, serial[i]);
    }
    // Four full sets of records, one per thread, so no two threads write into the same record.
    std::vector<std::vector<DICOMdata>> parallel(4, std::vector<DICOMdata>(paths.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < parallel.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < paths.size(); ++k) {
                // Each thread starts 7 files further on than the one before and wraps around. With
                // 50 files, thread 2 starts at index 14. Different threads read different files at
                // the same moment, and each thread reads every file.
                const size_t i = (k + t * 7) % paths.size();
                std::string p = paths[i];
                ReadImageHeader(p, parallel[t][i]);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < parallel.size(); ++t)
        for (size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(parallel[t][i] == serial[i]) << paths[i];
}

}  // namespace
}  // namespace vex
