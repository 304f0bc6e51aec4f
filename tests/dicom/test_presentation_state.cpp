// The in-memory presentation state: a fresh state from real images, every setting written and
// read back in both scopes, the private group, referenced images and the character set.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "ViewerPlugin/dicom/DatasetTree.h"
#include "ViewerPlugin/dicom/DicomHolder.h"
#include "ViewerPlugin/dicom/PresentationState.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

// Copying an image's patient and study texts converts them through the outside DICOM library.
class PresentationState : public ::testing::Test {
protected:
    // Same library setup as the container tests: the directory of VEX_DICOM_LIBRARY with a
    // trailing slash, and a hard failure when the build lacks it.
    void SetUp() override {
#ifdef VEX_DICOM_LIBRARY
        const std::filesystem::path library(VEX_DICOM_LIBRARY);
        ASSERT_TRUE(std::filesystem::exists(library)) << library;
        TDICOM::GetInstance(library.parent_path().string() + "/", "dicom.dll");
        ASSERT_NE(TDICOM::LibraryDir(), "");
#else
        FAIL() << "built without the outside DICOM library";
#endif
    }
};

constexpr TTag_Record kSeriesUID{0x0020, 0x000E};
constexpr TTag_Record kSopInstance{0x0008, 0x0018};

// Returns null when the sample cannot be found; callers assert before use.
std::unique_ptr<TdcmHdrObj> LoadImage(const std::string& relative) {
    const std::string path = test::PydicomFile(relative);
    if (path.empty()) return nullptr;
    auto image = std::make_unique<TdcmHdrObj>();
    image->LoadFromFile(path);
    return image;
}

// A state made as the container makes it.
std::unique_ptr<TdcmPRObj> MakeState(const TdcmHdrObj* image) {
    auto state = std::make_unique<TdcmPRObj>();
    // Arguments in order: series UID, instance UID, description, label, creator; the instance UID
    // also goes into the file meta.
    state->InitFromImage(image, "1.2.826.0.1.3680043.2.9471.0.1.2.77", "1.2.826.0.1.3680043.2.9471.111.3.99", "",
                         "UNNAMED", "Tester");
    return state;
}

// A small image of the series the tests share.
std::unique_ptr<TdcmHdrObj> MakeImage(const std::string& sopInstance, const std::string& series = "1.2.3.4") {
    auto image = std::make_unique<TdcmHdrObj>();
    // The SOP class set here is what reference items built from this image carry, as the later
    // (0008,1150) checks show.
    image->SetTagValue({0x0008, 0x0016}, "1.2.840.10008.5.1.4.1.1.2", "", "", "");
    image->SetTagValue(kSopInstance, sopInstance, "", "", "");
    image->SetTagValue(kSeriesUID, series, "", "", "");
    return image;
}

// Both sample images go through MakeState; CT_small has rescale values, MR_small has none.
TEST_F(PresentationState, FreshStateFromPydicomImagesCopiesPatientStudyAndRescale) {
    struct Case {
        const char* file;
        const char* patientName;
        const char* slope;      // "" when the image has none
        const char* intercept;
    };
    const Case cases[] = {
        {"CT_small.dcm", "CompressedSamples^CT1", "1", "-1024"},
        {"MR_small.dcm", "CompressedSamples^MR1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto image = LoadImage(c.file);
        ASSERT_TRUE(image);
        auto state = MakeState(image.get());
        const TdcmHdrObj& ds = *state->Dataset;
        // A freshly initialized state counts as neither modified nor loaded from a file.
        EXPECT_TRUE(state->Initialized);
        EXPECT_FALSE(state->Modified);
        EXPECT_FALSE(state->LoadedFromFile);

        // Copied from the image, equal to what the image holds.
        const TTag_Record copied[] = {{0x0020, 0x000D}, {0x0020, 0x0010}, {0x0008, 0x1030}, {0x0010, 0x0010},
                                      {0x0010, 0x0020}, {0x0010, 0x0030}, {0x0010, 0x0040}, {0x0008, 0x0050},
                                      {0x0008, 0x0020}, {0x0008, 0x0030}, {0x0008, 0x0090}, {0x0008, 0x0005}};
        // Each copied tag must exist and equal the image's text as GetTagValue returns it.
        for (const TTag_Record& tag : copied) {
            SCOPED_TRACE(testing::Message() << std::hex << tag.Group << "," << tag.Element);
            EXPECT_TRUE(ds.HasTag(tag));
            EXPECT_EQ(ds.GetTagValue(tag), image->GetTagValue(tag));
        }
        EXPECT_EQ(ds.GetTagValue({0x0010, 0x0010}), c.patientName);
        EXPECT_EQ(ds.GetTagValue({0x0028, 0x1053}), c.slope);
        EXPECT_EQ(ds.GetTagValue({0x0028, 0x1052}), c.intercept);
        // The slope tag exists only when the image has one, so MR_small yields no tag rather than
        // an empty one.
        EXPECT_EQ(ds.HasTag({0x0028, 0x1053}), c.slope[0] != '\0');
        // Rescale type "US" is written for both images, even MR_small without slope or intercept.
        EXPECT_EQ(ds.GetTagValue({0x0028, 0x1054}), "US");

        // The state's own elements.
        EXPECT_EQ(ds.GetTagRawValue({0x0002, 0x0001}), std::string("\x00\x01", 2));
        std::string name, vr, vm;
        // The version's VR is looked up through GetTagInfo and must be OB, matching its raw
        // two-byte value 00 01.
        ASSERT_TRUE(ds.GetTagInfo({0x0002, 0x0001}, name, vr, vm));
        EXPECT_EQ(vr, "OB");
        // The file meta and the dataset carry the same SOP class UID, as they do the instance UID
        // below.
        EXPECT_EQ(ds.GetTagValue({0x0002, 0x0002}), "1.2.840.10008.5.1.4.1.1.11.1");
        EXPECT_EQ(ds.GetTagValue({0x0008, 0x0016}), "1.2.840.10008.5.1.4.1.1.11.1");
        EXPECT_EQ(ds.GetTagValue({0x0002, 0x0003}), "1.2.826.0.1.3680043.2.9471.111.3.99");
        EXPECT_EQ(ds.GetTagValue(kSopInstance), "1.2.826.0.1.3680043.2.9471.111.3.99");
        EXPECT_EQ(ds.GetTagValue({0x0002, 0x0010}), "1.2.840.10008.1.2.1");
        EXPECT_EQ(ds.GetTagValue({0x0002, 0x0012}), "1.2.826.0.1.3680043.2.9471.111.111");
        EXPECT_EQ(ds.GetTagValue({0x0002, 0x0013}), "TAV_VE-VIEW");
        EXPECT_EQ(ds.GetTagValue(kSeriesUID), "1.2.826.0.1.3680043.2.9471.0.1.2.77");
        EXPECT_EQ(ds.GetTagValue({0x0008, 0x0060}), "PR");
        EXPECT_EQ(ds.GetTagValue({0x0008, 0x103E}), "TAV Presentation State");
        // Series number and instance number are fixed texts, not taken from the image.
        EXPECT_EQ(ds.GetTagValue({0x0020, 0x0011}), "99999");
        EXPECT_EQ(ds.GetTagValue({0x0020, 0x0013}), "1");
        EXPECT_EQ(ds.GetTagValue({0x2050, 0x0020}), "IDENTITY");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0080}), "UNNAMED");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0081}), "");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0084}), "Tester");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0042}), "0");
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0041}), "N");
        // The content date is eight characters; the creation date at (0008,0012) must match it.
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0082}).size(), 8u);
        EXPECT_EQ(ds.GetTagValue({0x0070, 0x0083}).size(), 13u);  // hhmmss.ff0000
        EXPECT_EQ(ds.GetTagValue({0x0008, 0x0012}), ds.GetTagValue({0x0070, 0x0082}));
        // The displayed area selection sequence exists from the start with no items.
        const TdcmHdrObj* area = ds.GetTagSequence({0x0070, 0x005A});
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->ItemCount(), 0);
    }
}

// A second InitFromImage on the same state drops earlier settings and image-derived tags; without
// an image the character set becomes ISO_IR 100 and the new texts apply.
TEST_F(PresentationState, InitFromImageStartsAfreshAndWorksWithoutImage) {
    auto image = LoadImage("CT_small.dcm");
    ASSERT_TRUE(image);
    auto state = MakeState(image.get());
    // Frame 0 and no file name; the reference is only needed to write one window.
    auto ref = TdcmPRObj::MakeImageReference(image.get(), 0, "");
    state->SetWindow(ref.get(), 400, 40);
    state->InitFromImage(nullptr, "9.8", "9.9", "desc", "LABEL", "Somebody");
    const TdcmHdrObj& ds = *state->Dataset;
    // The VOI LUT sequence that held the window is gone after re-initializing.
    EXPECT_FALSE(ds.HasTag({0x0028, 0x3110}));
    EXPECT_FALSE(ds.HasTag({0x0010, 0x0010}));
    EXPECT_FALSE(ds.HasTag({0x0028, 0x1054}));
    EXPECT_EQ(ds.GetTagValue({0x0008, 0x0005}), "ISO_IR 100");
    EXPECT_EQ(ds.GetTagValue({0x0070, 0x0081}), "desc");
    EXPECT_EQ(ds.GetTagValue({0x0070, 0x0084}), "Somebody");
}

TEST_F(PresentationState, KeepsTheUnicodeCharacterSetOfItsImage) {
    auto image = LoadImage("../charset_files/chrX1.dcm");
    ASSERT_TRUE(image);
    // Guards the premise: if the sample did not declare ISO_IR 192 (UTF-8), the checks below would
    // prove nothing.
    ASSERT_EQ(image->GetTagValue({0x0008, 0x0005}), "ISO_IR 192");
    auto state = MakeState(image.get());
    const TdcmHdrObj& ds = *state->Dataset;
    EXPECT_EQ(ds.GetTagValue({0x0008, 0x0005}), "ISO_IR 192");
    EXPECT_EQ(ds.GetTagValue({0x0010, 0x0020}), "X1EXAMPLE");
    EXPECT_EQ(ds.GetTagValue({0x0010, 0x0010}), "Wang^XiaoDong=\u738B^\u5C0F\u6771=");
    EXPECT_EQ(ds.GetTagValue({0x0010, 0x0010}), image->GetTagValue({0x0010, 0x0010}));
    EXPECT_EQ(ds.GetTagValue({0x0070, 0x0084}), "Tester");
    EXPECT_EQ(ds.GetTagValue({0x0002, 0x0013}), "TAV_VE-VIEW");
}

// Every setting written for one image and read back, in both scopes.
TEST_F(PresentationState, SettingsRoundTripInBothScopes) {
    // Each case pairs a writer taking an image reference with a checker taking the image itself;
    // both use frame 2.
    struct Case {
        const char* what;
        std::function<void(TdcmPRObj&, const TdcmHdrObj*)> write;
        std::function<void(TdcmPRObj&, const TdcmHdrObj*)> check;
    };
    const Case cases[] = {
        {"window", [](TdcmPRObj& s, const TdcmHdrObj* r) { s.SetWindow(r, 400, -40, 1); },
         [](TdcmPRObj& s, const TdcmHdrObj* img) {
             // Seeded with other values so the getter must overwrite them.
             double w = 1, c = 2;
             EXPECT_TRUE(s.GetWindow(img, w, c, 2));
             EXPECT_EQ(w, 400);
             EXPECT_EQ(c, -40);
         }},
        {"filters", [](TdcmPRObj& s, const TdcmHdrObj* r) { for (uint8_t f = 0; f < 6; ++f) s.SetFilterLevel(r, f, 10 + f); },
         [](TdcmPRObj& s, const TdcmHdrObj* img) {
             for (uint8_t f = 0; f < 6; ++f) EXPECT_EQ(s.GetFilterLevel(img, f, 2), 10 + f) << int(f);
             // Filter number 6 lies outside the six written and reads as 0.
             EXPECT_EQ(s.GetFilterLevel(img, 6, 2), 0);
         }},
        {"colour scheme", [](TdcmPRObj& s, const TdcmHdrObj* r) { s.SetColorScheme(r, -7); },
         [](TdcmPRObj& s, const TdcmHdrObj* img) { EXPECT_EQ(s.GetColorScheme(img, 2), -7); }},
        {"rotation and flip",
         [](TdcmPRObj& s, const TdcmHdrObj* r) {
             s.AddReferencedImage(r, "1.2.3.4");
             s.SetImageRotation(r, 270);
             s.SetImageFlip(r, true);
         },
         [](TdcmPRObj& s, const TdcmHdrObj* img) {
             EXPECT_EQ(s.GetRotation(img, 2), 270);
             EXPECT_TRUE(s.GetFlip(img, 2));
         }},
        {"scale to fit", [](TdcmPRObj& s, const TdcmHdrObj* r) { s.SetDisplayedArea(r, {1, 2}, {511, 510}, 0, 3.0); },
         [](TdcmPRObj& s, const TdcmHdrObj* img) {
             uint8_t mode = 9;
             double mag = 7;
             TPRRect area;
             s.GetDisplayedArea(img, mode, mag, 2, area);
             EXPECT_EQ(mode, 0);
             // Scale to fit leaves the caller's magnification of 7 unchanged.
             EXPECT_EQ(mag, 7);
             EXPECT_EQ(area, (TPRRect{1, 2, 511, 510}));
         }},
        {"true size", [](TdcmPRObj& s, const TdcmHdrObj* r) { s.SetDisplayedArea(r, {-5, 0}, {100, 200}, 1, 0); },
         [](TdcmPRObj& s, const TdcmHdrObj* img) {
             uint8_t mode = 9;
             double mag = 7;
             TPRRect area;
             s.GetDisplayedArea(img, mode, mag, 2, area);
             // True size is mode 1; its magnification is not checked.
             EXPECT_EQ(mode, 1);
             EXPECT_EQ(area, (TPRRect{-5, 0, 100, 200}));
         }},
        {"magnify", [](TdcmPRObj& s, const TdcmHdrObj* r) { s.SetDisplayedArea(r, {0, 0}, {63, 31}, 2, 1.5); },
         [](TdcmPRObj& s, const TdcmHdrObj* img) {
             uint8_t mode = 9;
             double mag = 7;
             TPRRect area;
             s.GetDisplayedArea(img, mode, mag, 2, area);
             EXPECT_EQ(mode, 2);
             EXPECT_EQ(mag, 1.5);
             EXPECT_EQ(area, (TPRRect{0, 0, 63, 31}));
         }},
    };
    // Scope 0 shares settings across the series and scope 1 keeps them per image, as PerImage
    // echoes.
    for (int scope : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", scope " << scope);
            auto state = MakeState(nullptr);
            state->SetScope(scope);
            EXPECT_EQ(state->PerImage, scope);
            auto image = MakeImage("1.2.3.4.5");
            // Frame 2 with a cached file name, matching the frame the checkers read.
            auto ref = TdcmPRObj::MakeImageReference(image.get(), 2, "/cache/1.2.3.4.5");
            c.write(*state, ref.get());
            // Each case's writes leave the state modified.
            EXPECT_TRUE(state->Modified);
            c.check(*state, image.get());
            // Another frame of the same image has its own settings only per image; per series the
            // settings hold for every image of the series.
            auto other = MakeImage("1.2.3.4.6");
            auto fresh = MakeState(nullptr);
            fresh->SetScope(scope);
            auto otherRef = TdcmPRObj::MakeImageReference(other.get(), 2, "");
            // A second state written only through another image of the same series.
            c.write(*fresh, otherRef.get());
            // Per series, what was written for the other image holds for the first; per image, the
            // first image finds nothing and each getter returns its default.
            if (scope == 0) {
                c.check(*fresh, image.get());
            } else {
                // Seeded so that only the false return is checked, not what happens to the values.
                double w = 11, ctr = 12;
                EXPECT_FALSE(fresh->GetWindow(image.get(), w, ctr, 2));
                EXPECT_EQ(fresh->GetColorScheme(image.get(), 2), kNoColorScheme);
                EXPECT_EQ(fresh->GetRotation(image.get(), 2), 0);
                EXPECT_EQ(fresh->GetFilterLevel(image.get(), 0, 2), 0);
            }
        }
    }
}

TEST_F(PresentationState, PrivateGroupElementsCarryCreatorNamesAndUS) {
    auto state = MakeState(nullptr);
    // Per image, so the settings go into items naming this image.
    state->SetScope(1);
    auto image = MakeImage("1.2.3.4.5");
    auto ref = TdcmPRObj::MakeImageReference(image.get(), 1, "");
    state->SetFilterLevel(ref.get(), 2, 3);
    state->SetColorScheme(ref.get(), 5);
    state->SetImageRotation(ref.get(), 90);

    const TdcmHdrObj& ds = *state->Dataset;
    std::string name, vr, vm;
    // Filter number 2 lands in a (0028,3110) item as element 0x0102, the row the dictionary names
    // TAVPrivateFilterEdgeEnhance.
    const TdcmHdrObj* voi = ds.GetTagSequence({0x0028, 0x3110});
    ASSERT_NE(voi, nullptr);
    ASSERT_EQ(voi->ItemCount(), 1);
    const TdcmHdrObj* item = voi->GetItem(1);
    // The item carries its own private creator beside the private element.
    EXPECT_EQ(item->GetTagValue({0x0009, 0x0010}), "TAV_VE-VIEW");
    ASSERT_TRUE(item->GetTagInfo({0x0009, 0x0102}, name, vr, vm));
    // GetTagInfo gives a spaced name, not the dictionary keyword TAVPrivateFilterEdgeEnhance.
    EXPECT_EQ(name, "TAV Filter Edge Enhance");
    EXPECT_EQ(vr, "US");
    EXPECT_EQ(item->GetTagValue({0x0009, 0x0102}), "3");
    // The item names its image: SOP instance, class and frame, in this order.
    const TdcmHdrObj* refs = item->GetTagSequence({0x0008, 0x1140});
    ASSERT_NE(refs, nullptr);
    ASSERT_EQ(refs->ItemCount(), 1);
    EXPECT_EQ(refs->GetItem(1)->GetTagValue({0x0008, 0x1155}), "1.2.3.4.5");
    EXPECT_EQ(refs->GetItem(1)->GetTagValue({0x0008, 0x1150}), "1.2.840.10008.5.1.4.1.1.2");
    // Frame number 1 comes from the reference made with frame 1.
    EXPECT_EQ(refs->GetItem(1)->GetTagValue({0x0008, 0x1160}), "1");

    // Colour scheme in the private sequence's item and at dataset level beside the creator.
    const TdcmHdrObj* priv = ds.GetTagSequence({0x0009, 0x3000});
    ASSERT_NE(priv, nullptr);
    ASSERT_EQ(priv->ItemCount(), 1);  // rotation went into the same item as the colour scheme
    EXPECT_EQ(priv->GetItem(1)->GetTagValue({0x0009, 0x0200}), "5");
    // Rotation at (0070,0042) is stored inside the private item too, beside the colour scheme.
    EXPECT_EQ(priv->GetItem(1)->GetTagValue({0x0070, 0x0042}), "90");
    // Both values are also written at dataset level, where the private creator is set as well.
    ASSERT_TRUE(ds.GetTagInfo({0x0009, 0x0200}, name, vr, vm));
    EXPECT_EQ(name, "TAV Color Scheme");
    EXPECT_EQ(vr, "US");
    EXPECT_EQ(ds.GetTagValue({0x0009, 0x0010}), "TAV_VE-VIEW");
    EXPECT_EQ(ds.GetTagValue({0x0009, 0x0200}), "5");
    EXPECT_EQ(ds.GetTagValue({0x0070, 0x0042}), "90");

    // A filter number outside 0..5 writes only the creator, and still marks the state modified.
    auto other = MakeState(nullptr);
    // SetFilterLevel returns the item it wrote to; a null reference still yields one.
    TdcmHdrObj* written = other->SetFilterLevel(nullptr, 7, 4);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(other->Modified);
    EXPECT_EQ(written->ElementCount(), 1);
    EXPECT_EQ(written->GetTagValue({0x0009, 0x0010}), "TAV_VE-VIEW");
}

TEST_F(PresentationState, GettersGiveDefaultsOnAnEmptyState) {
    auto state = MakeState(nullptr);
    auto image = MakeImage("1.2.3.4.5");
    double w = 255.5, c = 40.5;
    // With nothing stored, GetWindow returns false, yet it still rounds the caller's inputs in
    // place.
    EXPECT_FALSE(state->GetWindow(image.get(), w, c, 0));
    EXPECT_EQ(w, 256);  // halves to even
    EXPECT_EQ(c, 40);
    EXPECT_EQ(state->GetFilterLevel(image.get(), 0, 0), 0);
    EXPECT_EQ(state->GetColorScheme(image.get(), 0), kNoColorScheme);
    // Checked before GetRotation and GetFlip, which leave the private sequence behind, as the
    // lines below show.
    EXPECT_FALSE(state->Dataset->HasTag({0x0009, 0x3000}));
    EXPECT_EQ(state->GetRotation(image.get(), 0), 0);
    EXPECT_FALSE(state->GetFlip(image.get(), 0));
    // Reading left the private sequence behind, empty.
    const TdcmHdrObj* priv = state->Dataset->GetTagSequence({0x0009, 0x3000});
    ASSERT_NE(priv, nullptr);
    EXPECT_EQ(priv->ItemCount(), 0);
    uint8_t mode = 3;
    double mag = 4;
    TPRRect area{1, 1, 1, 1};
    // With no displayed area stored, mode becomes 0, the magnification keeps the caller's 4 and
    // the area is zeroed.
    state->GetDisplayedArea(image.get(), mode, mag, 0, area);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(mag, 4);
    EXPECT_EQ(area, TPRRect{});
    // None of the reads, not even the one that added a sequence, marks the state modified.
    EXPECT_FALSE(state->Modified);

    // A stored value that is no integer keeps the caller's rounded value; the other one is read.
    TdcmHdrObj* item = state->SetWindow(nullptr, 400, 40);
    // Overwrites the stored width with text that is not a number.
    item->SetTagValue({0x0028, 0x1051}, "wide", "", "", "");
    w = 99.5;
    c = 0;
    // True because an item exists, even though its width is unreadable.
    EXPECT_TRUE(state->GetWindow(image.get(), w, c, 0));
    EXPECT_EQ(w, 100);
    EXPECT_EQ(c, 40);

    // Rounding a caller value as large as 3e9 throws std::range_error.
    double huge = 3e9, fine = 0;
    EXPECT_THROW(state->GetWindow(image.get(), huge, fine, 0), std::range_error);
}

TEST_F(PresentationState, PerSeriesRotationHoldsOnlyForTheReferencedSeries) {
    auto state = MakeState(nullptr);
    auto image = MakeImage("1.2.3.4.5", "1.2.3.4");
    auto ref = TdcmPRObj::MakeImageReference(image.get(), 0, "");
    // Written in the state's initial scope, with no referenced series yet.
    state->SetImageRotation(ref.get(), 90);
    state->SetImageFlip(ref.get(), true);
    EXPECT_EQ(state->GetRotation(image.get(), 0), 0);  // no referenced series yet
    EXPECT_FALSE(state->GetFlip(image.get(), 0));
    state->AddReferencedImage(ref.get(), "1.2.3.4");
    EXPECT_EQ(state->GetRotation(image.get(), 0), 90);
    EXPECT_TRUE(state->GetFlip(image.get(), 0));
    // An image of a series the state does not reference gets the default 0.
    auto stranger = MakeImage("5.6.7.8", "5.6.7");
    EXPECT_EQ(state->GetRotation(stranger.get(), 0), 0);

    // Plain SetRotation and SetFlip write only the dataset level.
    state->SetRotation(180);
    state->SetFlip(false);
    EXPECT_EQ(state->GetRotation(image.get(), 0), 180);
    EXPECT_FALSE(state->GetFlip(image.get(), 0));
    // The private item still says 90, so the dataset-level 180 is what the getter prefers.
    EXPECT_EQ(state->Dataset->GetTagSequence({0x0009, 0x3000})->GetItem(1)->GetTagValue({0x0070, 0x0042}), "90");
}

TEST_F(PresentationState, DisplayedAreaTextsAndLocale) {
    auto image = MakeImage("1.2.3.4.5");
    auto ref = TdcmPRObj::MakeImageReference(image.get(), 0, "");
    {
        // Under a locale that writes a decimal comma, 1.5 must still come out with a point.
        test::ScopedLocale german("de_DE.UTF-8");
        auto state = MakeState(nullptr);
        TdcmHdrObj* item = state->SetDisplayedArea(ref.get(), {0, 0}, {100, 50}, 2, 1.5);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetTagValue({0x0070, 0x0100}), "MAGNIFY");
        EXPECT_EQ(item->GetTagValue({0x0070, 0x0103}), "1.5");
        EXPECT_EQ(item->GetTagValue({0x0070, 0x0052}), "0\\0");
        EXPECT_EQ(item->GetTagValue({0x0070, 0x0053}), "100\\50");
        // (0070,0102) is written as 1\1 although no aspect was passed.
        EXPECT_EQ(item->GetTagValue({0x0070, 0x0102}), "1\\1");
        EXPECT_EQ(state->SetDisplayedArea(ref.get(), {0, 0}, {1, 1}, 1, 0), item);  // per series: one item
        EXPECT_EQ(item->GetTagValue({0x0070, 0x0100}), "TRUE SIZE");
    }
    // Size modes as other viewers spell them, and corners that are not two numbers.
    struct Case {
        const char* sizeMode;
        const char* topLeft;
        const char* bottomRight;
        uint8_t mode;
        TPRRect area;
    };
    // Size mode text matches ignoring case, anything else reads as mode 0, and the magnification
    // is read only in mode 2. A corner needs exactly two values: "3.5\4.5" rounds ties to even,
    // giving 4 and 4; "1\2\3", "" and "7" read as 0,0; in "x\4" the unreadable part is 0.
    const Case cases[] = {
        {"True SIZE", "1\\2", "3.5\\4.5", 1, {1, 2, 4, 4}},
        {"magnify", "1\\2", "3\\4", 2, {1, 2, 3, 4}},
        {"scale to fit", "1\\2\\3", "x\\4", 0, {0, 0, 0, 4}},
        {"SOMETHING", "", "7", 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeMode);
        auto state = MakeState(nullptr);
        TdcmHdrObj* item = state->SetDisplayedArea(ref.get(), {0, 0}, {0, 0}, 5, 0);
        EXPECT_FALSE(item->HasTag({0x0070, 0x0100}));  // an unknown mode writes no size mode
        item->SetTagValue({0x0070, 0x0100}, c.sizeMode, "", "", "");
        item->SetTagValue({0x0070, 0x0052}, c.topLeft, "", "", "");
        item->SetTagValue({0x0070, 0x0053}, c.bottomRight, "", "", "");
        item->SetTagValue({0x0070, 0x0103}, "2.25", "", "", "");
        uint8_t mode = 9;
        double mag = 0;
        TPRRect area;
        state->GetDisplayedArea(image.get(), mode, mag, 0, area);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(mag, c.mode == 2 ? 2.25 : 0);
        EXPECT_EQ(area, c.area);
    }
}

TEST_F(PresentationState, LutShapeLeavesModifiedAlone) {
    auto state = MakeState(nullptr);
    state->SetPresentationLUTShape(true);
    EXPECT_EQ(state->Dataset->GetTagValue({0x2050, 0x0020}), "INVERSE");
    state->SetPresentationLUTShape(false);
    EXPECT_EQ(state->Dataset->GetTagValue({0x2050, 0x0020}), "IDENTITY");
    EXPECT_FALSE(state->Modified);
}

TEST_F(PresentationState, PerImageWindowIsKeptPerFrame) {
    auto state = MakeState(nullptr);
    state->SetScope(1);
    auto image = MakeImage("1.2.3.4.5");
    // Two references to different frames of one image, in per-image scope.
    auto frame2 = TdcmPRObj::MakeImageReference(image.get(), 2, "");
    auto frame3 = TdcmPRObj::MakeImageReference(image.get(), 3, "");
    state->SetWindow(frame2.get(), 100, 50);
    double w = 0, c = 0;
    // Per image, frame 2's item does not serve frame 3.
    EXPECT_FALSE(state->GetWindow(image.get(), w, c, 3));
    state->SetWindow(frame3.get(), 300, 150);
    state->SetWindow(frame2.get(), 110, 55);  // rewrites frame 2's own item
    // One item per frame, so two in all after three writes.
    EXPECT_EQ(state->Dataset->GetTagSequence({0x0028, 0x3110})->ItemCount(), 2);
    EXPECT_TRUE(state->GetWindow(image.get(), w, c, 2));
    EXPECT_EQ(w, 110);
    EXPECT_EQ(c, 55);
    EXPECT_TRUE(state->GetWindow(image.get(), w, c, 3));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(c, 150);
}

TEST_F(PresentationState, ScopeFollowsTheDesktopViewersGroup) {
    struct Case {
        const char* creator;
        const char* flag90;
        const char* flag130;
        bool perImage;
    };
    // Per image when the creator at (0071,0010) is TAV_VE-VIEW and either (0071,0090) or
    // (0071,0130) reads 1; "0", "x" and empty do not count, and another creator turns both flags
    // off.
    const Case cases[] = {
        {"TAV_VE-VIEW", "1", "", true},   {"TAV_VE-VIEW", "0", "1", true}, {"TAV_VE-VIEW", "0", "x", false},
        {"OTHER", "1", "1", false},       {"TAV_VE-VIEW", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.creator << " " << c.flag90 << " " << c.flag130);
        auto state = MakeState(nullptr);
        state->Dataset->SetTagValue({0x0071, 0x0010}, c.creator, "LO", "", "1");
        state->Dataset->SetTagValue({0x0071, 0x0090}, c.flag90, "IS", "", "1");
        state->Dataset->SetTagValue({0x0071, 0x0130}, c.flag130, "IS", "", "1");
        EXPECT_EQ(state->IsPerImageInFile(), c.perImage);
        // SetScope(0) yields to the file's flags and can end up per image; SetScope(1) gives per
        // image in every case here.
        state->SetScope(0);
        EXPECT_EQ(state->PerImage, c.perImage ? 1 : 0);
        state->SetScope(1);
        EXPECT_EQ(state->PerImage, 1);
    }
}

TEST_F(PresentationState, SequencesByKind) {
    auto state = MakeState(nullptr);
    TTag_Record tag;
    // A kind with no sequence of its own gives tag (-1,-1) and no sequence.
    TdcmPRObj::GetSequenceTag(static_cast<TPRSequenceKind>(7), tag);
    EXPECT_EQ(tag.Group, -1);
    EXPECT_EQ(tag.Element, -1);
    EXPECT_EQ(TdcmPRObj::GetSequence(state->Dataset.get(), static_cast<TPRSequenceKind>(7)), nullptr);

    state->SetWindow(nullptr, 1, 2);
    // Clearing removes the sequence tag rather than leaving it empty.
    state->ClearSequence(TPRSequenceKind::SoftcopyVOILUT);
    EXPECT_FALSE(state->Dataset->HasTag({0x0028, 0x3110}));
    state->CreateSequence(TPRSequenceKind::GraphicLayer);
    ASSERT_NE(state->Dataset->GetTagSequence({0x0070, 0x0060}), nullptr);
    state->CreateSequence(TPRSequenceKind::ReferencedImage);  // not a dataset-level sequence
    EXPECT_FALSE(state->Dataset->HasTag({0x0008, 0x1140}));
    // Also removes the displayed area selection sequence that initialization created.
    state->ClearSequence(TPRSequenceKind::DisplayedAreaSelection);
    EXPECT_FALSE(state->Dataset->HasTag({0x0070, 0x005A}));
}

TEST_F(PresentationState, ReferencedImagesPerSeries) {
    auto state = MakeState(nullptr);
    // Arguments are SOP class, SOP instance, frame and file name.
    auto a = TdcmPRObj::CreateImageReference("1.2.840.10008.5.1.4.1.1.2", "1.2.3.4.5", 0, "/cache/1.2.3.4.5");
    auto b = TdcmPRObj::CreateImageReference("1.2.840.10008.5.1.4.1.1.2", "1.2.3.4.6", -1,
                                             "/home/j\u00FCrgen/\u738B/1.2.3.4.6");
    auto c = TdcmPRObj::CreateImageReference("1.2.840.10008.5.1.4.1.1.4", "5.6.7.1", 1, "/cache/5.6.7.1");
    EXPECT_FALSE(b->HasTag({0x0008, 0x1160}));  // no frame below 0

    // The first reference also creates the series item and returns the new reference item, private
    // creator included.
    TdcmHdrObj* first = state->AddReferencedImage(a.get(), "1.2.3.4");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetTagValue({0x0008, 0x1150}), "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_EQ(first->GetTagValue({0x0008, 0x1155}), "1.2.3.4.5");
    EXPECT_EQ(first->GetTagValue({0x0008, 0x1160}), "0");
    EXPECT_EQ(first->GetTagValue({0x0009, 0x0010}), "TAV_VE-VIEW");
    state->AddReferencedImage(b.get(), "1.2.3.4");
    state->AddReferencedImage(c.get(), "5.6.7");
    state->AddReferencedImage(a.get(), "1.2.3.4");  // the same image twice: two references
    // Adding references does not mark the state modified.
    EXPECT_FALSE(state->Modified);

    const TdcmHdrObj* series = state->Dataset->GetTagSequence({0x0008, 0x1115});
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->ItemCount(), 2);
    EXPECT_EQ(series->GetItem(1)->GetTagValue({0x0020, 0x000E}), "1.2.3.4");

    EXPECT_EQ(state->GetReferencedImageCount("1.2.3.4"), 3);
    EXPECT_EQ(state->GetReferencedImageCount("5.6.7"), 1);
    EXPECT_EQ(state->GetReferencedImageCount(""), 3);  // the first series
    EXPECT_EQ(state->GetReferencedImageCount("9.9"), 0);
    // Indexes count from 1 within a series and need an exact file name; the image added twice
    // resolves to its first reference, 1, not 3.
    EXPECT_EQ(state->GetReferencedImageIndex("1.2.3.4", "/cache/1.2.3.4.5"), 1);
    EXPECT_EQ(state->GetReferencedImageIndex("1.2.3.4", "/home/j\u00FCrgen/\u738B/1.2.3.4.6"), 2);
    // A file name referenced under another series is not found here.
    EXPECT_EQ(state->GetReferencedImageIndex("1.2.3.4", "/cache/5.6.7.1"), -1);
    EXPECT_EQ(state->GetReferencedImageIndex("5.6.7", "/cache/5.6.7.1"), 1);
    EXPECT_EQ(state->GetReferencedImageIndex("9.9", "/cache/5.6.7.1"), -1);
    EXPECT_EQ(state->GetReferencedFileName("1.2.3.4", 2), "/home/j\u00FCrgen/\u738B/1.2.3.4.6");
    EXPECT_EQ(state->GetReferencedFileName("1.2.3.4", 3), "/cache/1.2.3.4.5");
    // Index 0 and an index past the count both give an empty name.
    EXPECT_EQ(state->GetReferencedFileName("1.2.3.4", 0), "");
    EXPECT_EQ(state->GetReferencedFileName("1.2.3.4", 4), "");
    EXPECT_EQ(state->GetReferencedFileName("9.9", 1), "");
    // A null reference adds nothing and returns null.
    EXPECT_EQ(state->AddReferencedImage(nullptr, "1.2.3.4"), nullptr);
}

}  // namespace
}  // namespace vex
