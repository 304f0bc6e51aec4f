/*
 * Checks that FormatFloatShortest gives the shortest text that TryStrToFloat reads back as the
 * same float, with whole numbers shown without a point and very small or large values in E
 * notation.
 */
#include <gtest/gtest.h>

#include "ViewerPlugin/core/Numbers.h"

namespace vex {
namespace {

TEST(FormatFloatShortest, ShortestTextThatReadsBackAsTheSameFloat) {
    struct Case {
        float v;
        const char* text;
    };
    // -0.0f prints as "0"; 0.00001 stays plain while 1.5e-6 uses E; 16777216 is 2^24 and is
    // printed in full.
    const Case cases[] = {
        {4.6f, "4.6"},       {2000.0f, "2000"},   {15.0f, "15"},         {0.0f, "0"},
        {-0.0f, "0"},        {-120.5f, "-120.5"}, {0.1f, "0.1"},         {1.5e-6f, "1.5E-6"},
        {0.00001f, "0.00001"}, {1e20f, "1E20"},   {16777216.0f, "16777216"}, {3.4028235e38f, "3.4028235E38"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFloatShortest(c.v), c.text) << c.text;
        double back = 0;
        // The text is read as a double and narrowed back to float, so the comparison is exact at
        // float precision.
        ASSERT_TRUE(TryStrToFloat(FormatFloatShortest(c.v), back));
        EXPECT_EQ(static_cast<float>(back), c.v);
    }
    // The widened double shows all the binary digits; the float text does not.
    EXPECT_EQ(FormatGeneral(static_cast<double>(4.6f)), "4.59999990463257");
    // Infinity prints as "INF", the same text FloatToStr uses.
    EXPECT_EQ(FormatFloatShortest(std::numeric_limits<float>::infinity()), "INF");
}

}  // namespace
}  // namespace vex
