/*
 * Checks the pane's cache of loaded datasets and rendered presentations, both keyed by file name,
 * where a key's file part (CacheKeyFileName cuts a #FRM suffix) names the file the entry depends
 * on. Each test writes real DICOM files into a temporary folder, because the cache compares its
 * entries with the file on disk and drops them once that file changes or disappears. The byte
 * total counts each dataset's pixel value length plus each presentation's given length. Eviction
 * removes the oldest insertion first until the total fits the cap given to the constructor. The
 * cache marks datasets it holds through OwnerView and clears the mark when it evicts them.
 */
#include "ViewerPlugin/view/pane/CacheList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "tests/support/TestSupport.h"
#include "tests/view/image/HeaderBuilder.h"

namespace vex {
namespace {

// The sizes are exact multiples so totals can be compared with equality; three 4 MB pixel values
// are 12 MB, which overflows a 10 MB cap by one dataset.
constexpr int64_t kMB = 1024 * 1024;

class CacheListTest : public ::testing::Test {
protected:
    // A DICOM file whose pixel data value has `pixelBytes` bytes, read into a dataset.
    std::shared_ptr<TdcmHdrObj> Dataset(const std::string& name, uint32_t pixelBytes) {
        // The file is written before it is loaded, so the dataset and the file on disk agree;
        // calling this again with the same name rewrites the file, which later tests use to make a
        // cached entry out of date.
        test::DicomBytes b;
        b.Part10("1.2.840.10008.1.2.1");
        b.Image(16, 16);
        b.Pixels(pixelBytes);
        const std::string path = dir_.File(name);
        test::WriteFileBytes(path, b.bytes);
        auto hdr = std::make_shared<TdcmHdrObj>();
        // Pixel data is loaded so the pixel element has a value of the requested length, which the
        // eviction test reads back after the cache lets go.
        hdr->LoadPixelData = true;
        hdr->SetFilename(path);
        return hdr;
    }
    std::string Path(const std::string& name) const { return dir_.File(name); }

    // The zoom is set to 100 because a zoom of 0 never matches; width and center are the
    // parameters the tests vary most.
    static TCachePresParams Params(int width = 400, int center = 40) {
        TCachePresParams p;
        p.WindowWidth = width;
        p.WindowCenter = center;
        p.Zoom = 100;
        p.PictureWidth = 512;
        p.PictureHeight = 512;
        return p;
    }

    test::ScopedTempDir dir_;
};

// Eviction follows insertion order, not use: the lookup of A does not refresh it, so adding C (4 +
// 4 + 4 = 12 MB over 10) drops A and the total falls back to 8 MB.
TEST_F(CacheListTest, EvictsOldestFirstByTimeOfMaking) {
    TdcmCacheList cache(10 * kMB);
    auto a = Dataset("a", 4 * kMB), b = Dataset("b", 4 * kMB), c = Dataset("c", 4 * kMB);
    cache.AddImageData(Path("a"), a);
    cache.AddImageData(Path("b"), b);
    EXPECT_EQ(cache.TotalBytes(), 8 * kMB);
    // Finding A does not make it younger.
    std::shared_ptr<TdcmHdrObj> found;
    ASSERT_TRUE(cache.GetImageData(Path("a"), found));
    EXPECT_EQ(found, a);
    cache.AddImageData(Path("c"), c);
    EXPECT_FALSE(cache.Contains(Path("a")));
    EXPECT_TRUE(cache.Contains(Path("b")));
    EXPECT_TRUE(cache.Contains(Path("c")));
    EXPECT_EQ(cache.TotalBytes(), 8 * kMB);
    // The evicted dataset is no longer the cache's.
    EXPECT_EQ(a->OwnerView, nullptr);
    EXPECT_EQ(c->OwnerView, cache.OwnerMark());
}

// With a 5 MB cap, B's 4 MB pushes A out, yet the shared pointer handed out by GetImageData keeps
// the dataset alive with its pixel value and its rows still readable.
TEST_F(CacheListTest, EvictingAShownDatasetLeavesItToItsPane) {
    TdcmCacheList cache(5 * kMB);
    cache.AddImageData(Path("a"), Dataset("a", 4 * kMB));
    std::shared_ptr<TdcmHdrObj> shown;
    ASSERT_TRUE(cache.GetImageData(Path("a"), shown));
    cache.AddImageData(Path("b"), Dataset("b", 4 * kMB));
    ASSERT_FALSE(cache.Contains(Path("a")));
    // The pane still draws from it (AddressSanitizer would catch a freed dataset here).
    ASSERT_NE(shown->GetTagObject({0x7FE0, 0x0010}), nullptr);
    EXPECT_EQ(shown->GetTagObject({0x7FE0, 0x0010})->GetValueLength(), 4 * kMB);
    EXPECT_EQ(shown->GetTagValue({0x0028, 0x0010}), "16");
}

TEST_F(CacheListTest, SecondDatasetUnderAKeyLeavesBothAlone) {
    TdcmCacheList cache(100 * kMB);
    auto first = Dataset("a", 1024);
    auto second = Dataset("b", 2048);
    // The second dataset already carries an owner of its own before it is added; the cache keeps
    // the first dataset under the key, leaves the second's owner as it was and counts only the
    // first's 1024 bytes.
    const void* secondOwner = &second;
    second->OwnerView = const_cast<void*>(secondOwner);
    cache.AddImageData(Path("a"), first);
    cache.AddImageData(Path("a"), second);
    std::shared_ptr<TdcmHdrObj> found;
    ASSERT_TRUE(cache.GetImageData(Path("a"), found));
    EXPECT_EQ(found, first);
    EXPECT_EQ(second->OwnerView, secondOwner);
    EXPECT_EQ(cache.TotalBytes(), 1024);
}

TEST_F(CacheListTest, RewrittenFileDropsItsEntry) {
    TdcmCacheList cache(100 * kMB);
    cache.AddImageData(Path("a"), Dataset("a", 1024));
    // The presentation's key carries a frame suffix but depends on file a, so the total is 1024
    // pixel bytes plus 3 presentation bytes, 1027.
    cache.AddPresentation(Path("a") + "#FRM2", "xyz", Params(), 3);
    ASSERT_EQ(cache.TotalBytes(), 1027);
    // Same file name, other content (size differs).
    Dataset("a", 4096);
    std::shared_ptr<TdcmHdrObj> found;
    // File a was just rewritten with 4096 pixel bytes, so its size differs; the lookup drops the
    // dataset and the frame's presentation together, leaving no entries and no bytes.
    EXPECT_FALSE(cache.GetImageData(Path("a"), found));
    EXPECT_FALSE(cache.HasPresentation(Path("a") + "#FRM2", Params()));
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.TotalBytes(), 0);
    // Another object of the same size under the name, its times kept: written over in place or
    // renamed into place, it is another file all the same.
    for (const test::TReplaceKind kind : {test::TReplaceKind::WrittenOverStamp, test::TReplaceKind::RenamedInto}) {
        SCOPED_TRACE(test::ReplaceKindName(kind));
        auto held = Dataset("same", 1024);
        cache.AddImageData(Path("same"), held);
        cache.AddPresentation(Path("same") + "#FRM2", "xyz", Params(), 3);
        std::vector<unsigned char> other = test::ReadFileBytes(Path("same"));
        // Flipping the last byte keeps the file's size, and the replacement kinds keep its times,
        // yet both lookups must still miss and drop the entries.
        other.back() ^= 0xFF;  // the last pixel byte
        ASSERT_TRUE(test::ReplaceFile(Path("same"), other, kind));
        EXPECT_FALSE(cache.GetImageData(Path("same"), found));
        EXPECT_FALSE(cache.HasPresentation(Path("same") + "#FRM2", Params()));
        EXPECT_EQ(cache.Count(), 0u);
    }
    // A removed file drops the entry too.
    Dataset("gone", 16);
    // A presentation can be added with no dataset under its key; once its file is removed the next
    // check misses.
    cache.AddPresentation(Path("gone"), "x", Params(), 1);
    ASSERT_TRUE(cache.HasPresentation(Path("gone"), Params()));
    std::filesystem::remove(Path("gone"));
    EXPECT_FALSE(cache.HasPresentation(Path("gone"), Params()));
}

TEST_F(CacheListTest, PresentationMatchesOnlyItsParameters) {
    Dataset("a", 16);
    TdcmCacheList cache(kMB);
    const std::string key = Path("a");
    cache.AddPresentation(key, "abcd", Params(), 4);
    std::vector<uint8_t> out;
    ASSERT_TRUE(cache.GetPresentation(key, Params(), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abcd");

    TCachePresParams other = Params();
    // Smoothing, picture width and window width each take part in the match: changing any single
    // one of them misses.
    other.Smooth = 1;
    EXPECT_FALSE(cache.HasPresentation(key, other));
    other = Params();
    other.PictureWidth = 256;
    EXPECT_FALSE(cache.HasPresentation(key, other));
    other = Params(401);
    EXPECT_FALSE(cache.HasPresentation(key, other));

    // Replacing keeps one presentation counted.
    cache.AddPresentation(key, "efghij", Params(80), 6);
    // Adding under the same key replaces the old presentation: the total goes from 4 to 6, not 10,
    // and only the new parameters match.
    EXPECT_EQ(cache.TotalBytes(), 6);
    EXPECT_FALSE(cache.HasPresentation(key, Params()));
    EXPECT_TRUE(cache.HasPresentation(key, Params(80)));

    // A zoom of 0 never matches.
    TCachePresParams zero = Params();
    // A presentation with zoom 0 is stored but no query matches it, so a missing zoom can never
    // return a picture.
    zero.Zoom = 0;
    cache.AddPresentation(key, "x", zero, 1);
    EXPECT_FALSE(cache.HasPresentation(key, zero));
}

TEST_F(CacheListTest, DeletedPresentationNeverMatchesButStaysCounted) {
    Dataset("a", 16);
    TdcmCacheList cache(kMB);
    const std::string key = Path("a");
    TCachePresParams zeroWidth = Params(0, 40);
    cache.AddPresentation(key, "abcd", Params(), 4);
    // After deletion no parameters match, not even a zero window width, but its 4 bytes stay in
    // the total until a new presentation under the key replaces it, which brings the total to that
    // one's 2 bytes.
    cache.DeletePresentation(key);
    EXPECT_FALSE(cache.HasPresentation(key, Params()));
    EXPECT_FALSE(cache.HasPresentation(key, zeroWidth));
    EXPECT_EQ(cache.TotalBytes(), 4);
    // A fresh presentation is usable again.
    cache.AddPresentation(key, "ab", zeroWidth, 2);
    EXPECT_TRUE(cache.HasPresentation(key, zeroWidth));
    EXPECT_EQ(cache.TotalBytes(), 2);
}

TEST_F(CacheListTest, KeysAreExactAndEmptyKeysFindNothing) {
    Dataset("a", 16);
    TdcmCacheList cache(kMB);
    cache.AddImageData(Path("a"), Dataset("a", 16));
    std::shared_ptr<TdcmHdrObj> found;
    // Keys are compared exactly: a name differing only in case misses, and an empty key finds
    // nothing.
    EXPECT_FALSE(cache.GetImageData(Path("A"), found));
    EXPECT_FALSE(cache.GetImageData("", found));
    EXPECT_TRUE(cache.GetImageData(Path("a"), found));
}

TEST(CacheKey, FileNameWithoutFrameSuffix) {
    // Everything from the #FRM suffix on is cut; a name without one comes back unchanged.
    EXPECT_EQ(CacheKeyFileName("/c/1.2.3#FRM4"), "/c/1.2.3");
    EXPECT_EQ(CacheKeyFileName("/c/1.2.3"), "/c/1.2.3");
}

}  // namespace
}  // namespace vex
