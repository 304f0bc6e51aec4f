/*
 * Tests UID generation and the UID syntax check. GenerateUID(root, kind, seed) is expected to
 * build the root, a dot and the kind, then the decimal codes of up to eight seed characters, then
 * a random draw, then the clock's digits. With root "1.2.3", kind 3, seed "AB", draw 42 and the
 * fixture's clock, that gives "1.2.3." + "3" + "6566" + "42" + "20093578945". The fixture installs
 * its own clock and draw source with SetClock and SetUidDraw in SetUp and restores the previous
 * ones in TearDown, so scripted draws do not leak into other tests.
 */
#include "ViewerPlugin/dicom/Uid.h"

#include <gtest/gtest.h>

#include <vector>

#include "ViewerPlugin/core/DateTime.h"

namespace vex {
namespace {

// A valid DICOM UID: at most 64 characters, digits and dots, no empty component, no leading zero
// in a component of more than one digit.
::testing::AssertionResult IsValidUid(const std::string& uid)
{
    if (uid.empty() || uid.size() > 64)
        return ::testing::AssertionFailure() << uid << " has " << uid.size() << " characters";
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = uid.find('.', start);
        const std::string part = uid.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Checks one component: "1.02" fails on "02", while a lone "0" passes.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || (part.size() > 1 && part[0] == '0'))
            return ::testing::AssertionFailure() << uid << ": bad component \"" << part << "\"";
        if (dot == std::string::npos)
            return ::testing::AssertionSuccess();
        start = dot + 1;
    }
}

// Installs a fixed clock and a scripted sequence of draws for one test.
class UidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldClock_ = SetClock([this] { return now_; });
        oldDraw_ = SetUidDraw([this] {
            if (next_ < draws_.size())
                return draws_[next_++];
            // Once the scripted draws run out, draws cycle through 9000 to 9997, so a script whose
            // values are all rejected still lets GenerateUID finish.
            return static_cast<int32_t>(9000 + (counter_++ % 998));
        });
    }
    void TearDown() override
    {
        SetClock(oldClock_);
        SetUidDraw(oldDraw_);
    }
    // Five fresh draws, so the ring holds none of the values a test uses.
    void FillRing(int32_t first)
    {
        // Each call is scripted with the single value first + i.
        for (int32_t i = 0; i < 5; ++i) {
            draws_ = {first + i};
            next_ = 0;
            GenerateUID("1", 1, "");
        }
    }
    void Script(std::vector<int32_t> draws)
    {
        draws_ = std::move(draws);
        next_ = 0;
    }

    LocalDateTime now_{2009, 3, 5, 7, 8, 9, 45};
    std::vector<int32_t> draws_;
    std::size_t next_ = 0;
    int32_t counter_ = 0;
    ClockFunction oldClock_;
    UidDrawFunction oldDraw_;
};

TEST_F(UidTest, LayoutAndSeedDigits)
{
    const struct {
        const char* root;
        int32_t kind;
        const char* seed;
        const char* expected;
    } cases[] = {
        {"1.2.3", 3, "AB", "1.2.3.365664220093578945"},
        {"1.2.3", 3, "", "1.2.3.34220093578945"},
        {"1.2.3", 3, "ABCDEFGHIJ", "1.2.3.3656667686970717242200935789" "45"},
        {"1.2.3", 12, "\xc3\xa9", "1.2.3.1223342200935789" "45"},  // "é" counts as its 8-bit code 233
    };
    for (const auto& c : cases) {
        FillRing(100);
        Script({0, 42});  // 0 is never taken
        EXPECT_EQ(GenerateUID(c.root, c.kind, c.seed), c.expected);
    }
}

TEST_F(UidTest, EachDrawDiffersFromTheFiveBefore)
{
    FillRing(10);  // ring: 10 11 12 13 14
    // 10 to 14 are refused because they are still in the ring, and 0 is never taken, so 15 is the
    // first value used and all seven draws are consumed.
    Script({10, 11, 12, 13, 14, 0, 15});
    EXPECT_EQ(GenerateUID("1.2", 1, ""), "1.2.115" "20093578945");
    EXPECT_EQ(next_, 7u);
    // 10 has left the ring (15 took its place), 11 has not.
    Script({11, 10});
    EXPECT_EQ(GenerateUID("1.2", 1, ""), "1.2.110" "20093578945");

    // The process's own generator obeys the same rule.
    SetUidDraw(nullptr);
    std::vector<int32_t> randoms;
    const std::string tail = "20093578945";
    for (int i = 0; i < 300; ++i) {
        const std::string uid = GenerateUID("1.2", 7, "");
        ASSERT_TRUE(IsValidUid(uid));
        ASSERT_EQ(uid.compare(0, 5, "1.2.7"), 0);
        ASSERT_EQ(uid.substr(uid.size() - tail.size()), tail);
        // The random part sits between the "1.2.7" prefix and the eleven time digits.
        const int32_t r = std::stoi(uid.substr(5, uid.size() - 5 - tail.size()));
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 9998);
        // Compares with at most the five previous draws, fewer at the start.
        for (std::size_t back = 1; back <= 5 && back <= randoms.size(); ++back)
            ASSERT_NE(r, randoms[randoms.size() - back]) << "draw " << i;
        randoms.push_back(r);
    }
}

// A UID over 64 characters gives up seed digits, never the random or time digits.
TEST_F(UidTest, LongUidsKeepRandomAndTimeDigits)
{
    now_ = {2026, 12, 12, 13, 45, 59, 999};
    const std::string root = "1.2.826.0.1.3680043.2.9471.0.1";
    const struct {
        const char* seed;
        int32_t draw;
    } cases[] = {{"Tester", 9998}, {"fingerpr", 9998}, {"zzzzzzzz", 1}, {"f1ngerprint", 4321}, {"AB", 7}};
    for (const auto& c : cases) {
        FillRing(200);
        Script({c.draw});
        const std::string uid = GenerateUID(root, 2, c.seed);
        SCOPED_TRACE(uid);
        EXPECT_TRUE(IsValidUid(uid));
        const std::string tail = std::to_string(c.draw) + "20261212134559999";
        ASSERT_GE(uid.size(), root.size() + 2 + tail.size());
        EXPECT_EQ(uid.substr(0, root.size() + 2), root + ".2");
        EXPECT_EQ(uid.substr(uid.size() - tail.size()), tail);
        std::string digits;
        for (unsigned char ch : std::string(c.seed).substr(0, 8))
            digits += std::to_string(ch);
        const std::string kept = uid.substr(root.size() + 2, uid.size() - root.size() - 2 - tail.size());
        EXPECT_EQ(digits.compare(0, kept.size(), kept), 0);  // a prefix of the seed digits
        // For "Tester" with draw 9998: 32 characters of root and kind, 17 seed digits and 21
        // digits of draw and time make 70, so six seed digits go and 11 remain.
        EXPECT_EQ(uid.size(), std::min<std::size_t>(64, root.size() + 2 + digits.size() + tail.size()));
    }
}

TEST_F(UidTest, RootsWithoutRoomAreCutToAValidUid)
{
    FillRing(300);
    const std::string root64 = "1.2.840.10008.5.1.4.1.1.481.123456789.123456789.123456789.123456";
    ASSERT_EQ(root64.size(), 64u);
    const struct {
        std::string root;
        int32_t draw;
        std::string expected;
    } cases[] = {
        {root64 + ".77", 41, root64},                      // root over 64: its first 64 characters
        {root64.substr(0, 63), 42, root64.substr(0, 63)},  // "<63>.7" cut at 64 would end in "."
        {root64.substr(0, 59), 43, root64.substr(0, 59) + ".7" + "432"},  // cut inside the time part
    };
    for (const auto& c : cases) {
        Script({c.draw});
        // In the third case, the 61 characters of root and kind leave room for three digits: all
        // of the seed's digits go, then draw 43 and the "2" that begins the time.
        const std::string uid = GenerateUID(c.root, 7, "Tester");
        EXPECT_TRUE(IsValidUid(uid));
        EXPECT_EQ(uid, c.expected.substr(0, 64));
    }
}

TEST(Uid, DicomUidRule) {
    const struct {
        const char* uid;
        bool ok;
    } cases[] = {
        {"1.2.840.10008.1.2", true},
        {"1", true},
        {"1.2.10", true},
        {"", false},
        {".1.2", false},
        {"1.2.", false},
        {"1..2", false},
        {"../x", false},
        {"1.2&compression=1", false},
        {"1.2#FRM3", false},
        {"*", false},
        {"1.2/3", false},
        {" 1.2", false},
        {"1.2\n", false},
        {"1.2.3a", false},
    };
    // Any character other than digits and dots is rejected, whitespace included, as are empty
    // components.
    for (const auto& c : cases) EXPECT_EQ(IsDicomUID(c.uid), c.ok) << c.uid;
    // 64 characters is the longest length accepted; 65 is refused.
    EXPECT_TRUE(IsDicomUID(std::string(64, '1')));
    EXPECT_FALSE(IsDicomUID(std::string(65, '1')));
}

}  // namespace
}  // namespace vex
