/*
 * Tests TMetaData, the study, series and image tree built from the page's "@#"-terminated lists,
 * and the ways it is read back by UID and by index. AddHostLists stores one entry per frame and
 * leaves out images whose UIDs or frame counts are rejected, logging one error for each. The
 * fixture frees singletons around each test and turns on debug logging. Dump flattens the tree
 * into one string and Errors pulls error messages out of a debug capture, so expectations are
 * plain text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ViewerPlugin/core/Log.h"
#include "ViewerPlugin/transfer/MetaData.h"
#include "platform/DebugOutput.h"

namespace vex {
namespace {

using Strings = std::vector<std::string>;

class MetaDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeSingletons();
        TLog::GetInstance().SetDebugEnabled(true);
    }
    void TearDown() override { FreeSingletons(); }

    // Splits each text the way page input is split; count is how many images the tree reads,
    // whatever the list lengths are.
    static THostLists Lists(const char* study, const char* descStudy, const char* series, const char* desc,
                            const char* images, const char* frames, int32_t count) {
        THostLists l;
        l.LoadStudy = TMetaData::SplitHostList(study);
        l.LoadDescStudy = TMetaData::SplitHostList(descStudy);
        l.LoadSeries = TMetaData::SplitHostList(series);
        l.LoadDesc = TMetaData::SplitHostList(desc);
        l.LoadImageUID = TMetaData::SplitHostList(images);
        l.NumFrames = TMetaData::SplitHostList(frames);
        l.ImageCount = count;
        return l;
    }

    // The tree as one text: study[desc]{series[desc](image#frame ...)} ...
    static std::string Dump(const TMetaData& tree) {
        // Each study ends with "} ", so a non-empty dump ends in a space and an empty tree dumps
        // as "".
        std::string out;
        for (size_t s = 0; s < tree.Studies.Count(); ++s) {
            const TStudyInfo& study = tree.Studies.Object(s);
            out += tree.Studies.UID(s) + "[" + study.Description + "]{";
            for (size_t r = 0; r < study.Series.Count(); ++r) {
                const TSeriesInfo& series = study.Series.Object(r);
                out += study.Series.UID(r) + "[" + series.Description + "](";
                for (size_t i = 0; i < series.Images.size(); ++i) {
                    out += (i ? " " : "") + series.Images[i] + "#" + series.Frames[i];
                }
                out += ")";
            }
            out += "} ";
        }
        return out;
    }

    static std::vector<std::string> Errors(const platform::DebugCapture& capture) {
        std::vector<std::string> errors;
        for (const auto& line : capture.Lines()) {
            // Keeps only [ERROR] lines and cuts each after its first "] ", so the message starts
            // at the function name.
            if (line.find("[ERROR]") != std::string::npos) errors.push_back(line.substr(line.find("] ") + 2));
        }
        return errors;
    }
};

TEST(HostLists, SplitOnTerminator) {
    const struct {
        const char* text;
        Strings items;
    } cases[] = {
        {"a@#b@#", {"a", "b"}},  {"a@#b", {"a"}},       {"a@#b@", {"a", "b@"}}, {"@#@#", {"", ""}},
        {"", {}},                {"a@b@#", {"a@b"}},    {"@", {"@"}},          {"1.2.3@#", {"1.2.3"}},
    };
    // Only text closed by @# counts as an item, so "a@#b" loses b and "" gives nothing; a lone @
    // is ordinary text, and the cases show a tail ending in @ kept whole.
    for (const auto& c : cases) EXPECT_EQ(TMetaData::SplitHostList(c.text), c.items) << c.text;
}

TEST_F(MetaDataTest, HostListsBecomeTheTree) {
    const struct {
        const char* name;
        THostLists lists;
        std::string tree;
        int32_t added;
    } cases[] = {
        {"frames give one entry each",
         Lists("1.1@#1.1@#", "S@#S@#", "1.1.1@#1.1.1@#", "A@#A@#", "1.1.1.1@#1.1.1.2@#", "3@#1@#", 2),
         "1.1[S]{1.1.1[A](1.1.1.1#1 1.1.1.1#2 1.1.1.1#3 1.1.1.2#1)} ", 2},
        {"non-numeric and zero counts mean one frame, a negative count none",
         Lists("1@#", "", "1.1@#", "", "1.1.1@#1.1.2@#1.1.3@#1.1.4@#", "x@#0@#-2@#@#", 4),
         "1[]{1.1[](1.1.1#1 1.1.2#1 1.1.4#1)} ", 3},
        {"frame list shorter than the image count adds nothing",
         Lists("1@#1@#", "", "1.1@#1.1@#", "", "1.1.1@#1.1.2@#", "1@#", 2), "", 0},
        {"shorter UID lists lend item 0, shorter description lists give empty text",
         Lists("1.2@#", "Head@#", "1.2.3@#1.2.4@#", "Axial@#", "1.2.3.1@#1.2.4.1@#1.2.4.2@#", "1@#1@#1@#", 3),
         "1.2[]{1.2.3[](1.2.3.1#1 1.2.4.2#1)1.2.4[](1.2.4.1#1)} ", 3},
        {"studies and series sort as text, 1.2.10 before 1.2.9",
         Lists("1.2.9@#1.2.10@#", "Nine@#Ten@#", "1.2.9.2@#1.2.10.1@#", "", "1.3@#1.4@#", "1@#1@#", 2),
         "1.2.10[Ten]{1.2.10.1[](1.4#1)} 1.2.9[Nine]{1.2.9.2[](1.3#1)} ", 2},
        {"the last description of a study or series wins",
         Lists("1@#1@#", "Old@#New@#", "1.1@#1.1@#", "a@#b@#", "1.1.1@#1.1.1@#", "1@#1@#", 2),
         "1[New]{1.1[b](1.1.1#1 1.1.1#1)} ", 2},
        {"no images", Lists("1@#", "", "1.1@#", "", "1.1.1@#", "1@#", 0), "", 0},
    };
    for (const auto& c : cases) {
        TMetaData tree;
        EXPECT_EQ(tree.AddHostLists(c.lists), c.added) << c.name;
        // In the lending case every image takes study 1.2 from the single study item, and image 2
        // falls back to series item 0, 1.2.3. Head, set by image 0, is then replaced by the empty
        // text of images 1 and 2, since the last description wins.
        EXPECT_EQ(Dump(tree), c.tree) << c.name;
    }
}

TEST_F(MetaDataTest, ImagesWithBadUidsAreLeftOutAndNamed) {
    const struct {
        THostLists lists;
        std::string tree;
        Strings errors;
    } cases[] = {
        {Lists("1@#../x@#", "", "1.1@#1.1@#", "", "1.1.1@#1.1.2@#", "1@#1@#", 2), "1[]{1.1[](1.1.1#1)} ",
         {"AddHostLists -> LoadStudy item 1 (image 1) is not a valid UID - image left out"}},
        {Lists("1@#", "", "1.1@#", "", "1.2&compression=1@#1.1.2@#", "1@#1@#", 2), "1[]{1.1[](1.1.2#1)} ",
         {"AddHostLists -> LoadImageUID item 0 (image 0) is not a valid UID - image left out"}},
        {Lists("1@#", "", "1.2#FRM3@#", "", "1.1.1@#", "2@#", 1), "",
         {"AddHostLists -> LoadSeries item 0 (image 0) is not a valid UID - image left out"}},
        // A short list lends its bad item 0 to every later image: each one is named.
        {Lists("*@#", "", "1.1@#", "", "1.1.1@#1.1.2@#", "1@#1@#", 2), "",
         {"AddHostLists -> LoadStudy item 0 (image 0) is not a valid UID - image left out",
          "AddHostLists -> LoadStudy item 0 (image 1) is not a valid UID - image left out"}},
        {Lists("1@#", "", "", "", "1.1.1@#", "1@#", 1), "",
         {"AddHostLists -> LoadSeries has no item for image 0 - image left out"}},
    };
    // A bad UID drops only the image that uses it, and the other images still build the tree; an
    // empty series list has no item 0 to lend, so its image is dropped with a different message.
    for (const auto& c : cases) {
        platform::DebugCapture capture;
        TMetaData tree;
        tree.AddHostLists(c.lists);
        EXPECT_EQ(Dump(tree), c.tree);
        EXPECT_EQ(Errors(capture), c.errors);
    }
    // Nothing that is not a UID reaches a request path.
    TMetaData tree;
    // AddImage applies the same UID check and reports a rejection by returning false, so not even
    // the study is created.
    EXPECT_FALSE(tree.AddImage("1", "", "1.1", "", "1.1&x=1", "1"));
    EXPECT_FALSE(tree.AddImage("1/..", "", "1.1", "", "1.1", "1"));
    EXPECT_EQ(tree.GetStudyCount(), 0);
}

// A frame count from the page is outside input: a huge one used to take seconds and gigabytes
// (2^31-1 threw bad_alloc out of AddHostLists). Over a cap the image is left out with one error.
TEST_F(MetaDataTest, FrameCountsAndTreeSizeAreCapped) {
    {
        platform::DebugCapture capture;
        TMetaData tree;
        THostLists lists = Lists("1@#", "", "1.1@#", "", "1.1.1@#1.1.2@#1.1.3@#1.1.4@#",
                                 "100001@#2147483647@#100000@#1@#", 4);
        // 100001 and 2147483647 are over the 100000 cap and dropped, while 100000 is kept, so the
        // series holds 100000 + 1 = 100001 entries.
        EXPECT_EQ(tree.AddHostLists(lists), 2);
        EXPECT_EQ(tree.GetFrameCount("1", "1.1"), 100001);
        EXPECT_EQ(Errors(capture),
                  (Strings{"AddHostLists -> NumFrames item 0 (100001 frames) exceeds 100000 frames - image left out",
                           "AddHostLists -> NumFrames item 1 (2147483647 frames) exceeds 100000 frames - image left out"}));
    }
    {
        // Ten full images reach the tree's cap of a million entries; the next image does not fit.
        platform::DebugCapture capture;
        TMetaData tree;
        std::string images, frames;
        for (int i = 0; i < 11; ++i) {
            images += "1.1." + std::to_string(i) + "@#";
            frames += i < 10 ? "100000@#" : "1@#";
        }
        // Ten images of 100000 frames make exactly 1000000 entries, which is allowed; the eleventh
        // would make 1000001, so only 10 images are counted.
        EXPECT_EQ(tree.AddHostLists(Lists("1@#", "", "1.1@#", "", images.c_str(), frames.c_str(), 11)), 10);
        EXPECT_EQ(tree.GetFrameCount("1", "1.1"), 1000000);
        EXPECT_EQ(Errors(capture), (Strings{"AddHostLists -> NumFrames item 10 (1 frames) would grow the tree past "
                                            "1000000 entries - image left out"}));
    }
}

TEST_F(MetaDataTest, ReadingByUid) {
    TMetaData tree;
    tree.AddHostLists(Lists("1.2@#1.2@#1.2@#1.3@#", "St@#St@#St@#Other@#", "1.2.1@#1.2.1@#1.2.2@#1.3.1@#",
                            "Se1@#Se1@#Se2@#Se3@#", "9.1@#9.2@#9.3@#9.4@#", "2@#1@#1@#1@#", 4));
    // GetStudyUIDs appends to what the list already holds.
    Strings list{"kept"};
    tree.GetStudyUIDs(list);
    EXPECT_EQ(list, (Strings{"kept", "1.2", "1.3"}));
    list.clear();
    tree.GetSeriesUIDs("1.2", list);
    EXPECT_EQ(list, (Strings{"1.2.1", "1.2.2"}));
    list.clear();
    // 9.1 has two frames, so its request appears twice and the frame list numbers them 1 and 2
    // before 9.2's single frame; the frame count is these three entries.
    tree.GetImageRequestList("1.2", "1.2.1", list);
    EXPECT_EQ(list, (Strings{"/viewer.php?uid=9.1", "/viewer.php?uid=9.1", "/viewer.php?uid=9.2"}));
    list.clear();
    tree.GetFrameList("1.2", "1.2.1", list);
    EXPECT_EQ(list, (Strings{"1", "2", "1"}));
    EXPECT_EQ(tree.GetFrameCount("1.2", "1.2.1"), 3);
    // The description getters replace the string's text; for an unknown UID the text stays as it
    // was.
    std::string text = "unchanged";
    tree.GetSeriesDescription("1.2", "1.2.2", text);
    EXPECT_EQ(text, "Se2");
    tree.GetStudyDescription("1.3", text);
    EXPECT_EQ(text, "Other");

    // Unknown UIDs yield nothing and leave the outputs alone.
    list = {"x"};
    // Unknown study or series UIDs make the list readers return without touching the list, and
    // GetFrameCount gives 0.
    tree.GetSeriesUIDs("7", list);
    tree.GetImageRequestList("1.2", "7", list);
    tree.GetFrameList("7", "1.2.1", list);
    EXPECT_EQ(list, Strings{"x"});
    EXPECT_EQ(tree.GetFrameCount("1.2", "7"), 0);
    tree.GetStudyDescription("7", text);
    EXPECT_EQ(text, "Other");

    platform::DebugCapture capture;
    EXPECT_EQ(tree.StudyUIDToIndex("1.3"), 1);
    // The index counts entries, not images: 9.1 fills entries 0 and 1, so 9.2 is entry 2.
    EXPECT_EQ(tree.ImageUIDToIndex("1.2", "1.2.1", "9.2"), 2);
    EXPECT_EQ(tree.ImageUIDToIndex("1.2", "1.2.1", "9.1"), 0);  // the first of its frames
    // The unknown study is looked up through StudyUIDToIndex, which logs its own warning, so the
    // first warning below names that function.
    EXPECT_EQ(tree.ImageUIDToIndex("7", "1.2.1", "9.1"), -1);
    EXPECT_EQ(tree.ImageUIDToIndex("1.2", "7", "9.1"), -1);
    EXPECT_EQ(tree.ImageUIDToIndex("1.2", "1.2.1", "9.4"), -1);
    std::vector<std::string> warnings;
    // Every captured line must carry the [WARNING] tag; otherwise find returns npos and substr
    // throws out_of_range.
    for (const auto& line : capture.Lines()) warnings.push_back(line.substr(line.find("[WARNING] ")));
    EXPECT_EQ(warnings, (Strings{"[WARNING] StudyUIDToIndex -> uid not found: 7",
                                 "[WARNING] ImageUIDToIndex -> serInstUID not found: 7",
                                 "[WARNING] ImageUIDToIndex -> Index not found: 9.4"}));

    EXPECT_FALSE(tree.IsSeriesLoaded("1.2", "1.2.2"));
    tree.SetSeriesLoaded("1.2", "1.2.2", true);
    EXPECT_TRUE(tree.IsSeriesLoaded("1.2", "1.2.2"));
    EXPECT_TRUE(tree.IsSeriesLoadedWithIndex(0, 1));
    EXPECT_FALSE(tree.IsSeriesLoaded("1.2", "7"));
}

TEST_F(MetaDataTest, IndexRuleClampsAndNeverReadsOutOfBounds) {
    TMetaData tree;
    tree.AddHostLists(Lists("1.1@#1.1@#1.2@#", "", "1.1.1@#1.1.2@#1.2.1@#", "A@#B@#C@#", "5.1@#5.2@#5.3@#",
                            "1@#1@#1@#", 3));
    // Tree here: study 1.1 holds series 1.1.1 (5.1) and 1.1.2 (5.2), and study 1.2 holds 1.2.1
    // (5.3).
    const struct {
        int32_t study, series;
        Strings requests;
    } cases[] = {
        {0, 0, {"/viewer.php?uid=5.1"}},
        {0, 1, {"/viewer.php?uid=5.2"}},
        {0, 9, {"/viewer.php?uid=5.2"}},  // past the series: the last series
        {5, 0, {"/viewer.php?uid=5.3"}},  // past the studies: the last study
        {-1, 0, {}},
        {0, -1, {}},
    };
    for (const auto& c : cases) {
        Strings list;
        // An index past the end clamps to the last study or series, while a negative index yields
        // nothing; study 5 becomes 1.2, and its only series gives 5.3.
        tree.GetImageRequestListWithIndex(c.study, c.series, list);
        EXPECT_EQ(list, c.requests) << c.study << "," << c.series;
    }
    // A negative study gives 0, but one past the end gives -1.
    EXPECT_EQ(tree.GetSeriesCount(-1), 0);
    EXPECT_EQ(tree.GetSeriesCount(0), 2);
    EXPECT_EQ(tree.GetSeriesCount(2), -1);

    Strings series;
    Strings studies;
    tree.GetStudyUIDs(studies);
    {
        platform::DebugCapture capture;
        // The index is checked against the UID list passed in: 7 clamps to the last study, 1.2,
        // whose only series is 1.2.1, and the clamp is logged as an error.
        tree.GetSeriesUIDsWithIndex(studies, 7, series);
        EXPECT_EQ(series, Strings{"1.2.1"});
        EXPECT_EQ(Errors(capture), Strings{"GetSeriesUIDsWithIndex -> StudyIndex to high - truncated!"});
    }
    series.clear();
    tree.GetSeriesUIDsWithIndex({}, 0, series);
    tree.GetSeriesUIDsWithIndex(studies, -1, series);
    EXPECT_TRUE(series.empty());

    Strings descriptions{"old"};
    // GetSeriesDescriptions does not clamp: an index outside the studies gives false and keeps the
    // list, while a valid one replaces its contents.
    EXPECT_FALSE(tree.GetSeriesDescriptions(-1, descriptions));
    EXPECT_FALSE(tree.GetSeriesDescriptions(2, descriptions));
    EXPECT_EQ(descriptions, Strings{"old"});
    EXPECT_TRUE(tree.GetSeriesDescriptions(0, descriptions));
    EXPECT_EQ(descriptions, (Strings{"A", "B"}));

    Strings images{"x"}, frames{"y"};
    {
        platform::DebugCapture capture;
        // Study 5 is clamped to the last study with a logged error, and both lists are replaced
        // rather than appended to.
        EXPECT_TRUE(tree.GetImageUIDAndFRMLists(5, 0, &images, &frames));
        EXPECT_EQ(images, Strings{"/viewer.php?uid=5.3"});
        EXPECT_EQ(frames, Strings{"1"});
        EXPECT_EQ(Errors(capture), Strings{"GetImageUIDAndFRMLists -> StudyIndex to high - truncated!"});
    }
    // Negative indexes are raised to the first study and series, so the request is for 5.1.
    EXPECT_TRUE(tree.GetImageUIDAndFRMLists(-3, -3, &images, &frames));
    EXPECT_EQ(images, Strings{"/viewer.php?uid=5.1"});
    platform::DebugCapture capture;
    // A null output pointer makes the call fail and log which list was missing.
    EXPECT_FALSE(tree.GetImageUIDAndFRMLists(0, 0, nullptr, &frames));
    EXPECT_FALSE(tree.GetImageUIDAndFRMLists(0, 0, &images, nullptr));
    EXPECT_EQ(Errors(capture), (Strings{"GetImageUIDAndFRMLists -> ImageList not assigned",
                                        "GetImageUIDAndFRMLists -> FrameList not assigned"}));
}

TEST_F(MetaDataTest, EmptyTreeAnswersWithoutFaults) {
    TMetaData tree;
    Strings list{"x"};
    tree.GetImageRequestListWithIndex(0, 0, list);
    tree.GetSeriesUIDsWithIndex({}, 3, list);
    EXPECT_EQ(list, Strings{"x"});
    EXPECT_EQ(tree.GetStudyCount(), 0);
    // With no studies, index 0 already counts as past the end.
    EXPECT_EQ(tree.GetSeriesCount(0), -1);
    EXPECT_FALSE(tree.GetSeriesDescriptions(0, list));
    // This succeeds on an empty tree and clears the x left by the calls above.
    EXPECT_TRUE(tree.GetStudyDescriptions(list));
    EXPECT_TRUE(list.empty());
    bool found = true;
    // When no series is reached, found is not written, so it keeps whatever value it had before
    // the call.
    EXPECT_EQ(tree.GetScrollPositionWithIndex(0, 0, 1, found), 0);
    EXPECT_TRUE(found);  // untouched
    tree.SetScrollPositionWithIndex(3, 3, 5, 1);
    tree.SetSeriesLoadedWithIndex(0, 0, true);
    EXPECT_FALSE(tree.IsSeriesLoadedWithIndex(0, 0));
    tree.ClearAllScrollPositions();
    Strings images{"a"}, frames{"b"};
    platform::DebugCapture capture;
    // On an empty tree the clamp still logs, then the failed study lookup is logged as an
    // exception, and the call returns false with the images list unchanged.
    EXPECT_FALSE(tree.GetImageUIDAndFRMLists(0, 0, &images, &frames));
    EXPECT_EQ(images, Strings{"a"});
    EXPECT_EQ(Errors(capture), (Strings{"GetImageUIDAndFRMLists -> StudyIndex to high - truncated!",
                                        "GetImageUIDAndFRMLists -> Exception: no study at index 0"}));
}

TEST_F(MetaDataTest, ScrollPositionsPerPane) {
    TMetaData tree;
    ASSERT_TRUE(tree.AddImage("1", "", "1.1", "", "1.1.1", "1"));
    ASSERT_TRUE(tree.AddImage("1", "", "1.2", "", "1.2.1", "1"));
    bool found = true;
    // Each pane keeps a line of the form pane=position; with no lines at all the answer is 0 and
    // found is false.
    EXPECT_EQ(tree.GetScrollPosition("1", "1.1", 1, found), 0);
    EXPECT_FALSE(found);
    tree.SetScrollPosition("1", "1.1", 7, 1);
    tree.SetScrollPosition("1", "1.1", 4, 2);
    // A pane without a line falls back on the oldest line.
    EXPECT_EQ(tree.GetScrollPosition("1", "1.1", 3, found), 7);
    EXPECT_FALSE(found);
    tree.SetScrollPosition("1", "1.1", 9, 1);
    EXPECT_EQ(tree.Studies.Object(0).Series.Object(0).ScrollPositions, (Strings{"2=4", "1=9"}));
    EXPECT_EQ(tree.GetScrollPosition("1", "1.1", 1, found), 9);
    EXPECT_TRUE(found);
    EXPECT_EQ(tree.GetScrollPosition("1", "1.1", 3, found), 4);

    tree.SetScrollPositionWithIndex(-1, 0, 5, 1);  // changes nothing
    // Series 8 clamps to the last series, 1.2, which is read back below as index 1.
    tree.SetScrollPositionWithIndex(0, 8, 3, 6);   // the last series
    EXPECT_EQ(tree.GetScrollPositionWithIndex(0, 1, 6, found), 3);
    EXPECT_TRUE(found);
    found = true;
    // A negative study reaches no series, so 0 is returned and found keeps true.
    EXPECT_EQ(tree.GetScrollPositionWithIndex(-1, 0, 6, found), 0);
    EXPECT_TRUE(found);
    tree.ClearAllScrollPositions();
    // Once the lines are cleared, the answer is 0 and found is false again.
    EXPECT_EQ(tree.GetScrollPosition("1", "1.1", 2, found), 0);
    EXPECT_FALSE(found);
}

}  // namespace
}  // namespace vex
