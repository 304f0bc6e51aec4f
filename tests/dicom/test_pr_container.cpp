// The container of presentation states: one state per series, kept and freed by the container.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ViewerPlugin/core/DateTime.h"
#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/PRContainer.h"
#include "ViewerPlugin/dicom/Uid.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Series instance UID tag, the key by which the container finds and shares states.
constexpr TTag_Record kSeriesUID{0x0020, 0x000E};
// SOP instance UID tag; each state's value must also appear in the file meta at (0002,0003).
constexpr TTag_Record kSopInstance{0x0008, 0x0018};

// Copying an image's patient and study texts converts them through the outside DICOM library.
class PRContainer : public ::testing::Test {
protected:
    // Loads the library from the directory of the configured path, with a trailing slash added; a
    // build without VEX_DICOM_LIBRARY fails each test here rather than skipping it.
    void SetUp() override {
#ifdef VEX_DICOM_LIBRARY
        const std::filesystem::path library(VEX_DICOM_LIBRARY);
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        TDICOM::GetInstance(library.parent_path().string() + "/", "dicom.dll");
        // An empty LibraryDir after the call fails the test before any image is read.
        ASSERT_NE(TDICOM::LibraryDir(), "");
#else
        FAIL() << "built without the outside DICOM library";
#endif
    }

    // Returns null when the sample file cannot be found, so each test asserts on the pointer
    // before use.
    static std::unique_ptr<TdcmHdrObj> Load(const std::string& relative) {
        const std::string path = test::PydicomFile(relative);
        if (path.empty()) return nullptr;
        auto image = std::make_unique<TdcmHdrObj>();
        image->LoadFromFile(path);
        return image;
    }
};

TEST_F(PRContainer, OneStatePerSeriesSharingTheContainersSeriesUID) {
    // The constructor's arguments land in Reserved, UIDSeed and ContentCreator in that order;
    // UIDRoot is fixed and SeriesUID is built from it and the seed.
    TprivatePRContainer container("123.1234", "xyz", "Tester");
    EXPECT_EQ(container.Reserved, "123.1234");
    EXPECT_EQ(container.UIDSeed, "xyz");
    EXPECT_EQ(container.ContentCreator, "Tester");
    EXPECT_EQ(container.UIDRoot, "1.2.826.0.1.3680043.2.9471.0.1");
    // Root, kind 2, then the seed's character codes.
    EXPECT_EQ(container.SeriesUID.rfind("1.2.826.0.1.3680043.2.9471.0.1.2120121122", 0), 0u) << container.SeriesUID;
    // DICOM caps a UID at 64 characters, so the appended seed codes must keep it within that.
    EXPECT_LE(container.SeriesUID.size(), 64u);

    auto ct = Load("CT_small.dcm");
    auto mr = Load("MR_small.dcm");
    // A second object loaded from the same file shares the series UID but not the pointer, showing
    // that states are keyed by series.
    auto ctAgain = Load("CT_small.dcm");
    ASSERT_TRUE(ct && mr && ctAgain);

    // Find only looks up; it creates nothing.
    EXPECT_EQ(container.Find(ct.get()), nullptr);
    TdcmPRObj* ctState = container.GetOrCreate(ct.get());
    ASSERT_NE(ctState, nullptr);
    EXPECT_EQ(container.GetOrCreate(ct.get()), ctState);
    EXPECT_EQ(container.GetOrCreate(ctAgain.get()), ctState);  // another image of the series
    EXPECT_EQ(container.Find(ct.get()), ctState);
    EXPECT_EQ(container.FindBySeries(ct->GetTagValue(kSeriesUID)), ctState);
    TdcmPRObj* mrState = container.GetOrCreate(mr.get());
    ASSERT_NE(mrState, nullptr);
    EXPECT_NE(mrState, ctState);
    // The repeated calls above created nothing: one state per series, two in all.
    EXPECT_EQ(container.Count(), 2);

    // Both states carry the container's series UID rather than their image's, label UNNAMED, an
    // empty description and the constructor's creator.
    for (TdcmPRObj* state : {ctState, mrState}) {
        const TdcmHdrObj& ds = *state->Dataset;
        EXPECT_EQ(ds.GetTagValue(kSeriesUID), container.SeriesUID);
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0080}), "UNNAMED");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0081}), "");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0084}), "Tester");
        EXPECT_EQ(ds.GetTagValue({0x0002, 0x0003}), ds.GetTagValue(kSopInstance));
        // The state's own instance UID: the object root, kind 3, the seed's codes.
        EXPECT_EQ(ds.GetTagValue(kSopInstance).rfind("1.2.826.0.1.3680043.2.9471.111.3120121122", 0), 0u);
        EXPECT_TRUE(state->Initialized);
    }
    // Instance UIDs still differ although both share root, kind and seed.
    EXPECT_NE(ctState->Dataset->GetTagValue(kSopInstance), mrState->Dataset->GetTagValue(kSopInstance));
    // Patient names come from each state's own image.
    EXPECT_EQ(ctState->Dataset->GetTagValue({0x0010, 0x0010}), "CompressedSamples^CT1");
    EXPECT_EQ(mrState->Dataset->GetTagValue({0x0010, 0x0010}), "CompressedSamples^MR1");
}

TEST_F(PRContainer, BySeriesAndByImageMeetInOneState) {
    TprivatePRContainer container("123.1234", "xyz", "Tester");
    auto ct = Load("CT_small.dcm");
    ASSERT_TRUE(ct);
    const std::string series = ct->GetTagValue(kSeriesUID);
    EXPECT_EQ(container.FindBySeries(series), nullptr);
    TdcmPRObj* bySeries = container.GetOrCreateBySeries(series);
    ASSERT_NE(bySeries, nullptr);
    EXPECT_EQ(container.GetOrCreateBySeries(series), bySeries);
    // A state made from the series UID alone is the one later returned for an image of that
    // series.
    EXPECT_EQ(container.GetOrCreate(ct.get()), bySeries);
    EXPECT_FALSE(bySeries->Dataset->HasTag({0x0010, 0x0010}));  // made without an image
    // With no image to copy from, the character set falls back to ISO_IR 100.
    EXPECT_EQ(bySeries->Dataset->GetTagValue({0x0008, 0x0005}), "ISO_IR 100");

    // Keys are compared exactly; images without a series UID share the state under "".
    EXPECT_EQ(container.FindBySeries(series + " "), nullptr);
    // Empty objects have no series UID, so both map to the key "".
    auto bare = std::make_unique<TdcmHdrObj>();
    auto bare2 = std::make_unique<TdcmHdrObj>();
    TdcmPRObj* unnamed = container.GetOrCreate(bare.get());
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(container.GetOrCreate(bare2.get()), unnamed);
    EXPECT_EQ(container.FindBySeries(""), unnamed);

    // A null image neither matches nor creates; the count shows just the CT series state and the
    // "" state.
    EXPECT_EQ(container.Find(nullptr), nullptr);
    EXPECT_EQ(container.GetOrCreate(nullptr), nullptr);
    EXPECT_EQ(container.Count(), 2);
}

TEST_F(PRContainer, ContainersMadeAtOnceHaveDistinctSeriesUIDs) {
    // Even at one frozen instant, each container's series is its own, and so is each state.
    const ClockFunction previous = SetClock([] { return LocalDateTime{2026, 12, 12, 10, 0, 0, 0}; });
    {
        // Two containers with identical arguments under the frozen clock set above; their series
        // UIDs must still differ.
        auto first = std::make_unique<TprivatePRContainer>("123.1234", "xyz", "Tester");
        auto second = std::make_unique<TprivatePRContainer>("123.1234", "xyz", "Tester");
        EXPECT_NE(first->SeriesUID, second->SeriesUID);
        for (TprivatePRContainer* container : {first.get(), second.get()}) {
            TdcmPRObj* a = container->GetOrCreateBySeries("1.2.3");
            TdcmPRObj* b = container->GetOrCreateBySeries("1.2.4");
            EXPECT_NE(a->Dataset->GetTagValue(kSopInstance), b->Dataset->GetTagValue(kSopInstance));
            EXPECT_EQ(a->Dataset->GetTagValue(kSeriesUID), container->SeriesUID);
        }
        // The same series key in two containers maps to two separate states.
        EXPECT_NE(first->FindBySeries("1.2.3"), second->FindBySeries("1.2.3"));
    }  // the containers free their states here (the sanitizer build reports any leak)
    // Restores the clock SetClock returned, after both containers are gone.
    SetClock(previous);
}

}  // namespace
}  // namespace vex
