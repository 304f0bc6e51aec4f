// The control's form: its components under their layout names, the creation defaults, the pane
// accessors, the status states and the start-up's waiting for the page's input.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

#include "ViewerPlugin/StructuredReport/forms/ReportEntry.h"
#include "ViewerPlugin/control/ToolButton.h"
#include "ViewerPlugin/control/VeX.h"
#include "ViewerPlugin/control/VeXText.h"
#include "ViewerPlugin/view/pane/TdView.h"
#include "platform/Notifier.h"
#include "tests/control/VeXTestEnv.h"

namespace vex {
namespace {

using test::TVeXTestEnv;

TEST(VeXForm, ComponentsCarryTheirLayoutNames) {
    TVeXTestEnv env;
    TVeX form;
    for (const char* name : {"Panel1", "Panel2", "Panel3", "Panel4", "Panel5", "ProgressBar1", "ProgressBar2",
                             "StudyComboBox", "SeriesComboBox", "CompressionCheckBox", "TileCheckBox", "ImageNoLabel",
                             "GoBackButton", "RetrieveButton", "StatusLabel", "FoldPanel1", "ThumbBar1",
                             "StudyTabControl", "MotherPanel", "MenuePanel", "Buttonpanel", "AddOnPanel", "ScrollBar1",
                             "StaticText1", "NoPreview", "BitBtn1", "BitBtn7", "BitBtn11", "ReportButton",
                             "ResetViewButton", "SBitBtn1", "sBitBtn10", "PNdView1", "PNdView9", "dView1", "dView9"}) {
        // Looks each component up by object name through findChild, so a renamed or missing widget
        // fails here.
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    }
    // Creation defaults: compression on, tiling off, image counter "0|0".
    EXPECT_TRUE(form.CompressionCheckBox->isChecked());
    EXPECT_EQ(form.CompressionCheckBox->text(), "Compression");
    EXPECT_FALSE(form.TileCheckBox->isChecked());
    EXPECT_EQ(form.ImageNoLabel->text(), "0|0");
    EXPECT_EQ(form.MenuePanel->height(), 1);  // the tool panel starts folded
    EXPECT_EQ(form.ProgressBar1->width(), 212);
}

TEST(VeXForm, TimersHaveTheirIntervalsAndStartStates) {
    TVeXTestEnv env;
    TVeX form;
    struct Row {
        QTimer* timer;
        int interval;
        bool active;
    };
    // Intervals are QTimer milliseconds; the first four timers run from construction, while the
    // idle, state, cine and thumbnail timers wait to be started.
    const Row rows[] = {{form.InitializationTimer, 10, true}, {form.MenuShowTimer, 10, true},
                        {form.ViewUpdatePoll, 10, true},      {form.ThreadRequestPollTimer, 1000, true},
                        {form.IdleTimer, 1000, false},        {form.StateTimer, 10, false},
                        {form.CineTimer, 33, false},          {form.ThumbUpdateTimer, 5, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.timer->objectName().toStdString());
        EXPECT_EQ(r.timer->interval(), r.interval);
        EXPECT_EQ(r.timer->isActive(), r.active);
    }
}

TEST(VeXForm, CreationDefaultsAndIdleStatus) {
    TVeXTestEnv env;
    TVeX form;
    EXPECT_FALSE(form.Started);
    // A new form is in state 0 and shows idle in green (#008000).
    EXPECT_EQ(form.GetState(), 0);
    EXPECT_EQ(form.StatusLabel->text(), "Status: idle");
    EXPECT_TRUE(form.StatusLabel->styleSheet().contains("#008000"));
    EXPECT_EQ(form.LastMeasurementTool, 5);
    EXPECT_EQ(form.CineInterval, 83);
    EXPECT_TRUE(form.ScrollUpdatesView);
    EXPECT_EQ(form.VisibleViewCount, 1);
}

TEST(VeXForm, PaneAccessorsFollowTheBlueFrame) {
    TVeXTestEnv env;
    TVeX form;
    // GetView maps 1 to 9 onto dView1 to dView9; 0 and 10, outside that range, fall back to
    // dView1.
    EXPECT_EQ(form.GetView(1), form.dView1);
    EXPECT_EQ(form.GetView(9), form.dView9);
    EXPECT_EQ(form.GetView(0), form.dView1);
    EXPECT_EQ(form.GetView(10), form.dView1);
    EXPECT_EQ(form.GetActiveViewNo(), 1);
    // ActivatePane moves the active pane, which GetActiveViewNo and GetActiveView then report.
    form.ActivatePane(4);
    EXPECT_EQ(form.GetActiveViewNo(), 4);
    EXPECT_EQ(form.GetActiveView(), form.dView4);
}

TEST(VeXForm, StatusStatesShowTextAndSomeFallBackToIdle) {
    TVeXTestEnv env;
    TVeX form;
    struct Row {
        int state;
        const char* text;
        int stored;
    };
    // stored is what GetState returns afterwards: states 5 and 9 show their text but store 0,
    // while the others store themselves.
    const Row rows[] = {{1, "Status: requesting...", 1},   {2, "Status: downloading...", 2},
                        {6, "Status: SESSION TIMED OUT!", 6}, {5, "Status: finished job", 0},
                        {10, "Status: jobs waiting", 10},    {9, "Status: preloading finished", 0}};
    for (const Row& r : rows) {
        form.SetState(r.state);
        EXPECT_EQ(form.StatusLabel->text().toStdString(), r.text);
        EXPECT_EQ(form.GetState(), r.stored);
    }
    // "finished job" stays on the label through a following idle (state 0 is already stored).
    form.SetState(5);
    form.SetState(0);
    EXPECT_EQ(form.StatusLabel->text(), "Status: finished job");
    // Silent: stored, not shown.
    form.SetState(2, true);
    EXPECT_EQ(form.GetState(), 2);
    EXPECT_EQ(form.StatusLabel->text(), "Status: finished job");
    env.ClearLog();
    // An unknown state leaves only the "Status: " prefix on the label and logs the not-implemented
    // message.
    form.SetState(42);
    EXPECT_EQ(form.StatusLabel->text(), "Status: ");
    EXPECT_NE(env.Log().find("Default switch called which is not implemented!"), std::string::npos);
}

TEST(VeXForm, SixCountedPutsLeaveTheControlWaiting) {
    TVeXTestEnv env;
    TVeX form;
    for (auto* list : {&form.LoadStudyList, &form.LoadSeriesList, &form.LoadImageUIDList, &form.LoadDescList,
                       &form.LoadDescStudyList, &form.NumFramesList})
        form.PutCountedList(*list, "1.2@#");
    EXPECT_EQ(form.InputCount, 6);
    env.ClearLog();
    // Two ticks of the timer slot, called directly: six list puts alone do not start the form,
    // each tick logs a wait, and the timer stays active.
    form.InitializationTimerTimer();
    form.InitializationTimerTimer();
    EXPECT_FALSE(form.Started);
    EXPECT_TRUE(form.InitializationTimer->isActive());
    const std::string log = env.Log();
    const size_t first = log.find("Waiting for input...");
    ASSERT_NE(first, std::string::npos);
    // Searching again from first + 1 shows that the message was logged twice, once per tick.
    EXPECT_NE(log.find("Waiting for input...", first + 1), std::string::npos);
}

TEST(VeXForm, AServerUrlThatIsNotHttpIsOneErrorAndRequestsFailCleanly) {
    TVeXTestEnv env;
    TVeX form;
    struct Case {
        const char* url;
        size_t errors;
    };
    // file and ftp URLs each log one error, while an upper-case HTTPS scheme and an empty URL are
    // accepted without one; the query's SECRET never reaches the log.
    for (const Case& c : {Case{"file:///etc/passwd?sid=SECRET", 1}, Case{"ftp://host/x", 1}, Case{"http://host:1", 0},
                          Case{"HTTPS://host", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.url);
        env.ClearLog();
        form.SetServerURL(c.url);
        const std::string log = env.Log();
        size_t errors = 0;
        // Counts every occurrence of the error text, so a message logged twice would fail the
        // case.
        for (size_t at = log.find("not an http or https URL"); at != std::string::npos;
             at = log.find("not an http or https URL", at + 1))
            ++errors;
        EXPECT_EQ(errors, c.errors) << log;
        EXPECT_EQ(log.find("SECRET"), std::string::npos);
    }
    // A request built on such a URL fails without reaching anything.
    form.SetServerURL("file:///etc/passwd");
    // The overlay script download returns false at once for a file URL.
    EXPECT_FALSE(form.DownloadAndApplyOverlayScript());
}

TEST(VeXForm, UrlsLoseUserInfoAndQueryInLogs) {
    // UrlForLog drops user info, query and fragment but keeps the port and path.
    EXPECT_EQ(UrlForLog("http://user:pw@host:8080/a/b?sid=1#x"), "http://host:8080/a/b");
    EXPECT_EQ(UrlForLog("https://host/p"), "https://host/p");
    // DecodeURL keeps only the scheme and host, dropping port, path and user info.
    EXPECT_EQ(TVeX::DecodeURL("http://host:8080/x"), "http://host");
    EXPECT_EQ(TVeX::DecodeURL("https://host/path"), "https://host");
    EXPECT_EQ(TVeX::DecodeURL("http://host"), "http://host");
    EXPECT_EQ(TVeX::DecodeURL("http://me:pw@host:1/x"), "http://host");
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

// The report button is wired: with an empty active pane it refuses with a notice and makes no dialog.
TEST(VeXForm, ReportButtonRefusesAnEmptyPane) {
    test::TVeXTestEnv env;
    TVeX form;
    platform::TRecordingNotifier notices;
    platform::TScopedNotifier scoped(notices);
    // The button's OnClick is set at construction and is called directly, without any mouse event.
    ASSERT_TRUE(form.ReportButton->OnClick);
    form.ReportButton->OnClick(form.ReportButton);
    ASSERT_EQ(notices.Notices.size(), 1u);
    EXPECT_EQ(notices.Notices[0].Text, "Active selected view is empty. Select a valid view first");
    EXPECT_EQ(notices.Notices.size(), 1u);
    // The report entry object exists, but no report form was made.
    ASSERT_TRUE(form.ReportEntry_);
    EXPECT_EQ(form.ReportEntry_->ReportForm(), nullptr);
}

// The dictation bridge is looked for in the machine-wide product folder, where the dictation
// software installs it, and nowhere else.
TEST(VeXForm, DictationLooksForItsBridgeInTheMachineProductFolder) {
    test::TVeXTestEnv env;
    TVeX form;
    platform::TRecordingNotifier notices;
    platform::TScopedNotifier scoped(notices);
    const std::string image = test::PydicomFile("CT_small.dcm");
    ASSERT_FALSE(image.empty());
    // The DICOM library is registered and a local file is loaded so that the active pane is not
    // empty and the report click does not stop at the empty-pane notice.
    form.dView1->RegisterDicomLibrary(VEX_LIB_DIR);
    form.LoadLocalImage(image);
    ASSERT_EQ(form.GetActiveView()->GetDCMfilename(), image);
    // Dictation is started before the report click; the log then names the machine folder under
    // env.Root() as the only place where the library was tried.
    form.StartDictation1Click();
    form.ReportButtonClick();
    const std::string log = env.Log();
    EXPECT_NE(log.find("TNCH - Failed loading library (" + env.Root() + "/machine/VeVODI/nch.dll)"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("lib/vex/nch.dll"), std::string::npos) << log;
    EXPECT_NE(log.find("NCH seems not to be installed."), std::string::npos) << log;
}

}  // namespace
}  // namespace vex
