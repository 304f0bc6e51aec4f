#include <gtest/gtest.h>

#include "ViewerPlugin/view/tools/PatientOrientation.h"

namespace vex {
namespace {

TEST(PatOrientation, LettersOfBothValueForms) {
    struct Case {
        const char* value;
        const char* row;
        const char* col;
    };
    const Case cases[] = {
        {"1\\0\\0\\0\\1\\0", "L", "P"},
        {"0\\1\\0\\0\\0\\-1", "P", "F"},
        {"0.7071\\0.7071\\0\\0\\0\\-1", "", "F"},       // a tie between x and y ends the letters
        {"0.8\\-0.5\\0.3\\0\\0\\1", "LAH", "H"},
        {"-1\\0\\0\\0\\-1\\0", "R", "A"},
        {"0.00005\\0\\0\\0\\0\\0.00005", "", ""},       // nothing above 0.0001
        {"x\\1\\0\\0\\0\\1", "P", "H"},                 // a part that is no number counts as 0
        {" 1 \\ 0 \\ 0 \\ 0 \\ 1 \\ 0 ", "L", "P"},
        {"A\\F", "A", "F"},
        {"\\F", "", "F"},
        {"A\\F\\", "A", "F"},                         // nothing follows a final separator
    };
    for (const Case& c : cases) {
        std::string row = "?", col = "?";
        PatOrientation(c.value, row, col);
        EXPECT_EQ(row, c.row) << c.value;
        EXPECT_EQ(col, c.col) << c.value;
    }
    // Any other part count leaves both texts as they were.
    for (const char* value : {"", "A", "1\\0\\0", "1\\0\\0\\0\\1\\0\\0"}) {
        std::string row = "keep", col = "this";
        PatOrientation(value, row, col);
        EXPECT_EQ(row, "keep") << value;
        EXPECT_EQ(col, "this") << value;
    }
}

}  // namespace
}  // namespace vex
