// The names of the storage classes that hold no image, against pydicom's UID dictionary.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "ViewerPlugin/dicom/SopClasses.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Each UID of the table is looked up in pydicom's UID dictionary, which must call it a SOP Class
// whose name is the table's name with " Storage" appended.
TEST(SopClasses, NamesAreTheStandardsWithoutStorage) {
    const auto table = NonImageSopClasses();
    ASSERT_GT(table.size(), 50u);
    test::ScopedTempDir dir;
    {
        // The inner block closes the stream, so the UID list is on disk before the script reads
        // it.
        std::ofstream uids(dir.File("uids.txt"));
        for (const auto& [uid, name] : table) uids << uid << "\n";
    }
    // pydicom's name of each UID, one "uid<TAB>name<TAB>type" line each.
    const std::string command = std::string(VEX_PYTHON) +
                                " -c \"import sys; from pydicom._uid_dict import UID_dictionary as d\n"
                                "for u in open(sys.argv[1]).read().split():\n"
                                "    n = d.get(u, ('', ''))\n"
                                "    print(u + '\\t' + n[0] + '\\t' + n[1])\" " +
                                dir.File("uids.txt") + " >" + dir.File("names.txt");
    // A non-zero exit status stops the test here, before anything is compared against an
    // incomplete names.txt.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, std::pair<std::string, std::string>> pydicom;
    std::ifstream in(dir.File("names.txt"));
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        // Each output line must hold two tabs; a line without the second one stops the test.
        ASSERT_NE(b, std::string::npos) << line;
        pydicom[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    }
    for (const auto& [uid, name] : table) {
        SCOPED_TRACE(uid);
        // For a UID the script never printed, operator[] yields an empty name and type, so that
        // UID fails the checks below instead of being skipped.
        const auto& [theirs, type] = pydicom[uid];
        EXPECT_EQ(type, "SOP Class");
        EXPECT_EQ(name + " Storage", theirs);
        EXPECT_EQ(NonImageSopClassName(uid), name);
        // The lookup must also match a value that carries a leading space and a trailing NUL.
        EXPECT_EQ(NonImageSopClassName(" " + uid + std::string(1, '\0')), name);
    }
    // Image classes and other UIDs have no name here.
    for (const char* uid : {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.4", "1.2.840.10008.5.1.4.1.1.481.2",
                            "1.2.840.10008.5.1.4.1.1.9.1", "1.2.840.10008.5.1.4.1.1.9.1.1.5", "", "1.2.3"})
        EXPECT_EQ(NonImageSopClassName(uid), "") << uid;
}

}  // namespace
}  // namespace vex
