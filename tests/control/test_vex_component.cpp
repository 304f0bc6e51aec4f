// The control as a component: its dispatch table (every property by name and DISPID), the page's
// counted puts, bad input, the wrong thread, reference counts and the library's entry points.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTimer>

#include <thread>

#include "ViewerPlugin/control/VeXComponent.h"
#include "ViewerPlugin/transfer/ImportData.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/component/Component.h"
#include "tests/control/VeXTestEnv.h"
#include "tests/support/TestSupport.h"

namespace vex {
namespace {

using namespace vex::component;
using test::TVeXTestEnv;

// Fixture holding one control made through CreateVeXControl, its IDispatch and the TVeX form
// behind it, with a fresh test environment for each test.
class VeXComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TComPtr takes the reference the factory returned; SetUp fails the test if IDispatch or
        // the form cannot be reached, so the tests use dispatch_ and form_ without checks.
        control_ = TComPtr<IUnknown>(CreateVeXControl());
        ASSERT_TRUE(Succeeded(control_->QueryInterface(IID_IDispatch, dispatch_.put())));
        form_ = FormOfControl(control_.get());
        ASSERT_NE(form_, nullptr);
    }
    void TearDown() override {
        // Releases both references explicitly; env_, declared first, is destroyed after them in
        // any case.
        dispatch_.reset();
        control_.reset();
    }

    // Resolves the name, then puts a single argument; a name the control does not know returns its
    // lookup error, such as DISP_E_UNKNOWNNAME, without any Invoke.
    HRESULT Put(std::string_view name, const TVariant& value) {
        DISPID id = 0;
        const HRESULT hr = dispatch_->GetIDsOfNames(name, id);
        if (Failed(hr)) return hr;
        return dispatch_->Invoke(id, TInvokeKind::PropertyPut, std::span<const TVariant>(&value, 1), nullptr);
    }
    TVariant Get(DISPID id, HRESULT* hr = nullptr) {
        // Prefilled with "untouched" so that a getter that writes nothing can be told apart from
        // one that writes an empty string.
        TVariant result("untouched");
        const HRESULT r = dispatch_->Invoke(id, TInvokeKind::PropertyGet, {}, &result);
        if (hr) *hr = r;
        return result;
    }

    TVeXTestEnv env_;
    TComPtr<IUnknown> control_;
    TComPtr<IDispatch> dispatch_;
    TVeX* form_ = nullptr;
};

TEST_F(VeXComponentTest, EveryPropertyHasItsDispatchIdWithoutRegardToCase) {
    // Custom properties number from 201 upward in table order; the four negative ids belong to
    // Caption, Color, Font and Enabled.
    const std::pair<const char*, DISPID> table[] = {
        {"Visible", 201}, {"AutoScroll", 202}, {"AutoSize", 203}, {"AxBorderStyle", 204}, {"Caption", -518},
        {"Color", -501}, {"Font", -512}, {"KeyPreview", 205}, {"PixelsPerInch", 206}, {"PrintScale", 207},
        {"Scaled", 208}, {"Active", 209}, {"DropTarget", 210}, {"HelpFile", 211}, {"ScreenSnap", 212},
        {"SnapBuffer", 213}, {"DoubleBuffered", 214}, {"AlignDisabled", 215}, {"VisibleDockClientCount", 216},
        {"Enabled", -514}, {"Database", 217}, {"Compression", 218}, {"ServerURL", 219}, {"LoadLocalImage", 220},
        {"LoadDesc", 221}, {"NumFrames", 222}, {"LoadDescStudy", 223}, {"LoadStudy", 224}, {"SetImageCount", 225},
        {"LoadSeries", 226}, {"LoadImageUID", 227}, {"Alias", 228}, {"Username", 229}, {"CanCreateReports", 230},
        {"Fingerprint", 231}, {"ShowDebugLog", 232}, {"SID", 233}, {"Login", 234}};
    for (const auto& [name, expected] : table) {
        SCOPED_TRACE(name);
        DISPID id = 0;
        ASSERT_EQ(dispatch_->GetIDsOfNames(name, id), S_OK);
        EXPECT_EQ(id, expected);
        std::string lower(name);
        // The cast goes through unsigned char because std::tolower is undefined for negative char
        // values; the lowered name must map to the same id.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(dispatch_->GetIDsOfNames(lower, id), S_OK);
        EXPECT_EQ(id, expected);
    }
    DISPID id = 0;
    EXPECT_EQ(dispatch_->GetIDsOfNames("NoSuchProperty", id), DISP_E_UNKNOWNNAME);
}

TEST_F(VeXComponentTest, ControlPropertiesStoreAndOnlySomeReadBack) {
    struct Case {
        const char* name;
        DISPID id;
        const char* value;
        const char* readBack;  // what the getter gives afterwards
    };
    // An empty readBack marks a property the getter does not report: ServerURL, Alias, Username
    // and Compression are stored but read back as an empty string.
    const Case cases[] = {
        {"ServerURL", 219, "http://127.0.0.1:1", ""}, {"Alias", 228, "/pacs", ""},
        {"Username", 229, "doc", ""},                  {"Fingerprint", 231, "fp-1", "fp-1"},
        {"Database", 217, "db1", "db1"},               {"SID", 233, "s3cr3t", "s3cr3t"},
        {"Login", 234, "log1n", "log1n"},              {"Compression", 218, "true", ""},
        {"CanCreateReports", 230, "true", "true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Put(c.name, TVariant(c.value)), S_OK);
        HRESULT hr = E_FAIL;
        const TVariant back = Get(c.id, &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(back, TVariant(c.readBack));
    }
    EXPECT_EQ(form_->ImportData->ServerURL, "http://127.0.0.1:1");
    EXPECT_EQ(form_->ImportData->BaseURL(), "http://127.0.0.1:1/pacs");
    EXPECT_EQ(form_->ImportData->Username, "doc");
    EXPECT_TRUE(form_->CompressionAllowed);
    // Reporting stays allowed once switched on.
    ASSERT_EQ(Put("CanCreateReports", TVariant("false")), S_OK);
    EXPECT_EQ(Get(230), TVariant("true"));
    // A "\" alias is no alias.
    ASSERT_EQ(Put("Alias", TVariant("\\")), S_OK);
    EXPECT_EQ(form_->ImportData->BaseURL(), "http://127.0.0.1:1");
    // Comparisons with "true" are exact.
    ASSERT_EQ(Put("Compression", TVariant("True")), S_OK);
    EXPECT_FALSE(form_->CompressionAllowed);
}

TEST_F(VeXComponentTest, SetImageCountConvertsTextAndRefusesNonNumbers) {
    // The text "12" is converted to a number and counts as one input.
    EXPECT_EQ(Put("SetImageCount", TVariant("12")), S_OK);
    EXPECT_EQ(form_->ImageCount, 12);
    EXPECT_EQ(form_->InputCount, 1);
    // Text that cannot be converted fails with DISP_E_TYPEMISMATCH and changes neither ImageCount
    // nor InputCount.
    EXPECT_EQ(Put("SetImageCount", TVariant("abc")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(form_->ImageCount, 12);
    EXPECT_EQ(form_->InputCount, 1);
    // An integer variant is taken as it is.
    EXPECT_EQ(Put("SetImageCount", TVariant(int32_t{3})), S_OK);
    EXPECT_EQ(form_->ImageCount, 3);
    // The getter succeeds and leaves the out value alone.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(Get(225, &hr), TVariant("untouched"));
    EXPECT_EQ(hr, S_OK);
}

TEST_F(VeXComponentTest, CountedPutsSplitTheListAndCountAgainWhenRepeated) {
    // Items are separated by "@#"; the second put replaces the list rather than appending to it,
    // yet each put raises InputCount.
    ASSERT_EQ(Put("LoadStudy", TVariant("1.2@#1.3@#")), S_OK);
    ASSERT_EQ(Put("LoadStudy", TVariant("1.4@#")), S_OK);
    ASSERT_EQ(Put("LoadDesc", TVariant("a@#@#b@")), S_OK);
    EXPECT_EQ(form_->LoadStudyList, (std::vector<std::string>{"1.4"}));
    // Back-to-back separators give an empty item, and a trailing "b@" that is not a full separator
    // stays part of the last item; a trailing "@#" adds no empty item.
    EXPECT_EQ(form_->LoadDescList, (std::vector<std::string>{"a", "", "b@"}));
    // Three puts give three counts, though two of them went to the same property.
    EXPECT_EQ(form_->InputCount, 3);
    // LoadStudy does not read back its list.
    EXPECT_EQ(Get(224), TVariant(""));
}

TEST_F(VeXComponentTest, StandardPropertiesActOnTheWidgetOrAreKept) {
    ASSERT_EQ(Put("Caption", TVariant("Viewer")), S_OK);
    EXPECT_EQ(form_->windowTitle(), "Viewer");
    EXPECT_EQ(Get(-518), TVariant("Viewer"));
    ASSERT_EQ(Put("Enabled", TVariant(false)), S_OK);
    EXPECT_FALSE(form_->isEnabled());
    ASSERT_EQ(Put("Color", TVariant(int32_t{0x0000FF})), S_OK);  // $BBGGRR: red
    EXPECT_EQ(Get(-501), TVariant(int32_t{0x0000FF}));
    // No widget effect of SnapBuffer is checked; the value is kept and returned as put.
    ASSERT_EQ(Put("SnapBuffer", TVariant(int32_t{7})), S_OK);
    EXPECT_EQ(Get(213), TVariant(int32_t{7}));
    // Read-only members refuse a put.
    EXPECT_EQ(Put("Active", TVariant(true)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Put("AlignDisabled", TVariant(true)), DISP_E_MEMBERNOTFOUND);
}

TEST_F(VeXComponentTest, CallsFromAnotherThreadAreRefused) {
    HRESULT hr = S_OK;
    std::thread other([&] {
        const TVariant value("http://elsewhere");
        // Invoke is called directly on a thread other than the one that made the control.
        hr = dispatch_->Invoke(219, TInvokeKind::PropertyPut, std::span<const TVariant>(&value, 1), nullptr);
    });
    // Joining before the checks makes the hr written on the other thread visible here.
    other.join();
    EXPECT_EQ(hr, RPC_E_WRONG_THREAD);
    // The refused put leaves ServerURL at its initial empty value.
    EXPECT_EQ(form_->ImportData->ServerURL, "");
}

TEST_F(VeXComponentTest, AThrowingPutFailsWithoutLeavingTheCall) {
    // A missing local file is an error of the pane, not of the call.
    EXPECT_EQ(Put("LoadLocalImage", TVariant(env_.Root() + "/missing.dcm")), S_OK);
    EXPECT_TRUE(form_->dView1->GetDCMfilename().empty());
}

TEST_F(VeXComponentTest, LoadLocalImageShowsTheFileInPaneOneAlone) {
    TdView& pane = *form_->dView1;
    pane.RegisterDicomLibrary(VEX_LIB_DIR);  // as start-up does
    // A frame grid left from before goes back to one frame; no sub-pane covers the picture.
    ASSERT_EQ(Put("LoadLocalImage", TVariant(test::PydicomFile("CT_small.dcm"))), S_OK);
    // A 2 by 2 frame grid is set up, which each following load must reset.
    pane.DCMSetMosaic(2, 2);
    ASSERT_EQ(pane.FFrameMosaicCols, 2);
    for (const char* name : {"MR_small.dcm", "CT_small.dcm"}) {
        SCOPED_TRACE(name);
        const std::string path = test::PydicomFile(name);
        ASSERT_EQ(Put("LoadLocalImage", TVariant(path)), S_OK);
        EXPECT_EQ(pane.GetDCMfilename(), path);
        EXPECT_TRUE(pane.FMosaicViews.empty());
        EXPECT_EQ(pane.FFrameMosaicRows, 1);
        EXPECT_EQ(pane.FFrameMosaicCols, 1);
        EXPECT_FALSE(pane.Image.Picture.Empty());
        EXPECT_EQ(pane.FBufferColumns, pane.DicomInfo().Columns);  // the frame alone, not a grid
        EXPECT_EQ(pane.DCMtool, 11);
    }
}

TEST_F(VeXComponentTest, InterfacesAndReferenceCounts) {
    TComPtr<IOleObject> ole;
    ASSERT_EQ(control_->QueryInterface(IID_IOleObject, ole.put()), S_OK);
    TComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, container.put()), S_OK);
    TComPtr<IDispatch> viaIVeX;
    ASSERT_EQ(control_->QueryInterface(component_ids::IID_IVeX, viaIVeX.put()), S_OK);
    TComPtr<IUnknown> none;
    // A refused QueryInterface adds no reference.
    EXPECT_EQ(control_->QueryInterface(IID_IClassFactory, none.put()), E_NOINTERFACE);
    EXPECT_EQ(control_->AddRef(), 6u);  // control_, dispatch_, ole, container, viaIVeX, this call
    EXPECT_EQ(control_->Release(), 5u);
    void* widget = nullptr;
    // GetWidget hands out the form itself as the control's widget.
    ASSERT_EQ(ole->GetWidget(&widget), S_OK);
    EXPECT_EQ(widget, static_cast<QWidget*>(form_));
    // While references are held, the module reports that it cannot unload.
    EXPECT_FALSE(ModuleCanUnload());
}

}  // namespace
}  // namespace vex
