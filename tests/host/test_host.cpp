// The host: reading the page, the client site and event sink, finding and embedding a control,
// replaying the puts, releasing, the screenshot run and its judge.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/ControlHost.h"
#include "host/HostPage.h"
#include "host/HostSite.h"
#include "host/ShotCheck.h"
#include "host/Shots.h"
#include "tests/host/FakeControlIds.h"
#include "tests/support/TestSupport.h"

namespace vex::host {
namespace {

using namespace component;

// Creates one QApplication the first time it is needed and shares it with every test. argc and
// argv are static because QApplication keeps referring to them for as long as it exists.
QApplication& App() {
    static int argc = 1;
    static char name[] = "test_host";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices do not survive the exit handlers otherwise.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// ---- the page ----

TEST(HostPage, PutsKeepTheirOrderAndBadLinesAreNamedWithoutTheirValue) {
    const std::string text =
        "\xEF\xBB\xBF" "ServerURL\thttp://127.0.0.1:8080\r\n"
        "\n"
        "SID secret-session-value\n"          // a blank instead of the TAB
        "Alias\t\n"                            // an empty value
        "bad name\tx\n"
        "LoadDesc\tCT\tthorax@#\n"             // the value keeps its own TAB
        "=\tsecret\n"
        "SetImageCount\t12";                   // no line end at the end
    const TPage page = ParsePage(text);
    ASSERT_EQ(page.Puts.size(), 4u);
    EXPECT_EQ(page.Puts[0].Name, "ServerURL");
    EXPECT_EQ(page.Puts[0].Value, "http://127.0.0.1:8080");
    EXPECT_EQ(page.Puts[0].Line, 1);
    EXPECT_EQ(page.Puts[1].Name, "Alias");
    EXPECT_EQ(page.Puts[1].Value, "");
    // Only the first TAB separates name from value; any later TABs stay in the value.
    EXPECT_EQ(page.Puts[2].Value, "CT\tthorax@#");
    EXPECT_EQ(page.Puts[3].Name, "SetImageCount");
    EXPECT_EQ(page.Puts[3].Line, 8);
    ASSERT_EQ(page.Errors.size(), 3u);
    EXPECT_NE(page.Errors[0].find("page line 3"), std::string::npos);
    EXPECT_NE(page.Errors[0].find("\"SID\""), std::string::npos);
    EXPECT_NE(page.Errors[1].find("page line 5"), std::string::npos);
    EXPECT_NE(page.Errors[2].find("page line 7"), std::string::npos);
    for (const std::string& e : page.Errors) EXPECT_EQ(e.find("secret"), std::string::npos) << e;
}

// Only the name SetImageCount, in any letter case, becomes an int32, and only when the whole text
// is a number within int32 range. A trailing blank, an overflow or an empty value stays text, and
// so does a number under any other name.
TEST(HostPage, TheImageCountGoesAsANumberWhenItIsOne) {
    struct Case {
        const char* name;
        const char* value;
        TVariant expected;
    } cases[] = {
        {"SetImageCount", "12", TVariant(int32_t{12})},
        {"setimagecount", "7", TVariant(int32_t{7})},
        {"SetImageCount", "abc", TVariant("abc")},
        {"SetImageCount", "12 ", TVariant("12 ")},
        {"SetImageCount", "99999999999", TVariant("99999999999")},
        {"SetImageCount", "", TVariant("")},
        {"NumFrames", "12", TVariant("12")},
    };
    for (const Case& c : cases) EXPECT_EQ(PutValue({c.name, c.value, 1}), c.expected) << c.name << " " << c.value;
}

TEST(HostPage, LocalPagesAreReadAndMissingOnesFail) {
    test::ScopedTempDir dir;
    std::ofstream(dir.File("page.txt")) << "ServerURL\thttp://x\n";
    std::string text, error;
    ASSERT_TRUE(LoadPage(dir.File("page.txt"), text, error)) << error;
    EXPECT_EQ(text, "ServerURL\thttp://x\n");
    EXPECT_FALSE(LoadPage(dir.File("none.txt"), text, error));
    EXPECT_FALSE(LoadPage("http://", text, error));
}

// ---- site and sink ----

TEST(HostSite, TheSiteAnswersForThePageAndTheSinkGivesTheKeyBack) {
    // The site answers from the location and cookies it was built with and reports itself never
    // busy. It is not a dispatch object, so asking it for IDispatch gets E_NOINTERFACE.
    TComPtr<TClientSite> site(new TClientSite("http://127.0.0.1:1/vex.page", {{"PHPSESSID", "abc"}}));
    bool busy = true;
    std::string url;
    Cookies cookies;
    EXPECT_EQ(site->GetBusy(busy), S_OK);
    EXPECT_FALSE(busy);
    EXPECT_EQ(site->GetLocationURL(url), S_OK);
    EXPECT_EQ(url, "http://127.0.0.1:1/vex.page");
    EXPECT_EQ(site->GetSessionCookies(cookies), S_OK);
    EXPECT_EQ(cookies, (Cookies{{"PHPSESSID", "abc"}}));
    void* out = nullptr;
    EXPECT_EQ(site->QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);

    std::vector<std::string> heard;
    // The sink turns dispatch numbers into event names for its callback. 207 (OnKeyPress) needs
    // exactly one argument and hands it back as the result, while 202 is OnClick. The unknown 999
    // is refused without reaching the callback, and GetIDsOfNames ignores case, so "onpaint" is
    // 208.
    TComPtr<TEventSink> sink(new TEventSink([&](DISPID, const std::string& name) { heard.push_back(name); }));
    const TVariant key(int32_t{'a'});
    TVariant back;
    EXPECT_EQ(sink->Invoke(207, TInvokeKind::Method, std::span<const TVariant>(&key, 1), &back), S_OK);
    EXPECT_EQ(back, key);
    EXPECT_EQ(sink->Invoke(207, TInvokeKind::Method, {}, &back), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(sink->Invoke(202, TInvokeKind::Method, {}, nullptr), S_OK);
    EXPECT_EQ(sink->Invoke(999, TInvokeKind::Method, {}, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(heard, (std::vector<std::string>{"OnKeyPress", "OnClick"}));
    DISPID id = 0;
    EXPECT_EQ(sink->GetIDsOfNames("onpaint", id), S_OK);
    EXPECT_EQ(id, 208);
}

// XDG_DATA_HOME points into the temporary folder so the registrations made here stay out of the
// user's own. With no registration, the library is looked for at lib/vex/VeProj1.ocx beside the
// bin folder. A registered file wins only while it exists, and `how` names the source that was
// used.
TEST(HostSite, TheRegisteredLibraryComesFirstThenTheOneBesideTheHost) {
    test::ScopedTempDir dir;
    test::ScopedEnv data("XDG_DATA_HOME", dir.File("data"));
    const GUID clsid = kFakeClsid;
    std::filesystem::create_directories(dir.File("install/bin"));
    std::filesystem::create_directories(dir.File("install/lib/vex"));
    const std::string beside = dir.File("install/lib/vex/VeProj1.ocx");
    std::string how;
    EXPECT_FALSE(FindControlLibrary(clsid, dir.File("install/bin"), &how));
    std::ofstream(beside) << "x";
    EXPECT_EQ(FindControlLibrary(clsid, dir.File("install/bin"), &how), beside);
    EXPECT_EQ(how, "beside the host");

    // A registration whose file is gone does not hide the library beside the host.
    ASSERT_TRUE(RegisterComponent(clsid, "VeX", dir.File("moved/VeProj1.ocx")));
    EXPECT_EQ(FindControlLibrary(clsid, dir.File("install/bin")), beside);
    ASSERT_TRUE(RegisterComponent(clsid, "VeX", VEX_FAKE_CONTROL));
    EXPECT_EQ(FindControlLibrary(clsid, dir.File("install/bin"), &how), VEX_FAKE_CONTROL);
    EXPECT_NE(how.find("components.ini"), std::string::npos);
}

// ---- embedding ----

class ControlHostTest : public ::testing::Test {
protected:
    // The fake library is loaded by the first test and reused by the rest.
    void SetUp() override {
        App();
        std::string error;
        ASSERT_TRUE(Library().Loaded() || Library().Load(VEX_FAKE_CONTROL, &error)) << error;
    }
    static TComponentLibrary& Library() {
        static auto* library = new TComponentLibrary();  // stays loaded: Qt keeps the widgets' classes
        return *library;
    }
    // Reads a property by name; a failed lookup or call is recorded without stopping the test, and
    // an empty variant comes back.
    static TVariant Get(IDispatch* control, const char* name) {
        DISPID id = 0;
        TVariant value;
        EXPECT_EQ(control->GetIDsOfNames(name, id), S_OK);
        EXPECT_EQ(control->Invoke(id, TInvokeKind::PropertyGet, {}, &value), S_OK);
        return value;
    }
};

// Open creates the control, gives it the site and the sink, and puts its widget into the window.
// Of the five page lines, NoSuchThing and the non-numeric count are refused, so Replay returns 2.
// The later "3" still succeeds, and Click reaches the sink as OnClick. The library can only unload
// once the single live control has been released.
TEST_F(ControlHostTest, TheControlGetsSiteSinkAndPutsAndGoesBeforeTheWindow) {
    auto window = std::make_unique<TControlHost>();
    std::string error;
    ASSERT_TRUE(window->Open(Library(), kFakeClsid, kFakeEventsIid, "http://127.0.0.1:9/vex.page",
                             {{"PHPSESSID", "s1"}}, error))
        << error;
    window->show();
    QPointer<QWidget> widget = window->ControlWidget();
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->parentWidget(), window.get());
    EXPECT_EQ(Get(window->Control(), "Site"), TVariant("busy=0 url=http://127.0.0.1:9/vex.page cookies=PHPSESSID=s1;"));

    std::vector<std::string> reports;
    const TPage page = ParsePage("LoadDesc\tCT@#MR@#CT@#\nNoSuchThing\t1\nSetImageCount\tabc\nClick\t\nSetImageCount\t3\n");
    EXPECT_EQ(window->Replay(page, [&](const std::string& r) { reports.push_back(r); }), 2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "page line 2: the control refused NoSuchThing (DISP_E_UNKNOWNNAME)");
    EXPECT_EQ(reports[1], "page line 3: the control refused SetImageCount (DISP_E_TYPEMISMATCH)");
    ASSERT_NE(window->Sink(), nullptr);
    EXPECT_EQ(window->Sink()->Received(), (std::vector<std::string>{"OnClick"}));
    EXPECT_EQ(Get(window->Control(), "Live"), TVariant(int32_t{1}));

    EXPECT_EQ(Library().CanUnloadNow(), S_FALSE);
    window->ReleaseControl();
    EXPECT_EQ(window->Control(), nullptr);
    EXPECT_FALSE(widget);  // the control took its widget with it
    EXPECT_EQ(Library().CanUnloadNow(), S_OK);
    window->ReleaseControl();  // twice is harmless
    window.reset();
}

// Hiding and showing the window does not count as the form closing; only the control hiding its
// widget through CloseForm does. The handler runs exactly once, and closing the window releases
// the control.
TEST_F(ControlHostTest, ClosingTheWindowReleasesTheControlAndAClosedFormIsNoticed) {
    TControlHost window;
    std::string error;
    ASSERT_TRUE(window.Open(Library(), kFakeClsid, kFakeEventsIid, "file:///page", {}, error)) << error;
    window.show();
    int closedCalls = 0;
    window.SetFormClosedHandler([&] { ++closedCalls; });
    window.hide();  // the window going away is not the control closing its form
    window.show();
    EXPECT_FALSE(window.FormClosed());
    window.Replay(ParsePage("CloseForm\ttrue\n"), {});
    EXPECT_TRUE(window.FormClosed());
    EXPECT_EQ(closedCalls, 1);
    window.close();
    EXPECT_EQ(window.Control(), nullptr);
    EXPECT_EQ(Library().CanUnloadNow(), S_OK);
}

// A wrong class fails with the HRESULT's name in the error. A wrong event interface still opens,
// only without a sink, so Click is accepted and nothing is refused.
TEST_F(ControlHostTest, AWrongClassOrEventInterfaceIsHandled) {
    TControlHost window;
    std::string error;
    const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_FALSE(window.Open(Library(), other, kFakeEventsIid, "file:///page", {}, error));
    EXPECT_NE(error.find("CLASS_E_CLASSNOTAVAILABLE"), std::string::npos) << error;
    // Without a matching event interface the control still works, without a sink.
    ASSERT_TRUE(window.Open(Library(), kFakeClsid, other, "file:///page", {}, error)) << error;
    EXPECT_EQ(window.Sink(), nullptr);
    EXPECT_EQ(window.Replay(ParsePage("Click\t\n"), {}), 0);
}

// ---- the program ----

int RunHost(const std::string& arguments, const std::string& errFile) {
    // The command goes through the shell, and stderr overwrites errFile on every run. A run ended
    // by a signal is returned as -1 so it can't be mistaken for an exit code.
    const std::string command = std::string(VEX_HOST_PROGRAM) + " --clsid " + GuidToString(kFakeClsid) + " --events " +
                                GuidToString(kFakeEventsIid) + " " + arguments + " 2>" + errFile;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With no display variables and the xcb platform forced, --help must still print its usage and
// exit 0. timeout ends a run that waits for a window system, and that run then fails on its exit
// status.
TEST(HostProgram, HelpPrintsTheUsageWithoutAWindowSystem) {
    test::ScopedTempDir dir;
    const std::string out = dir.File("out.txt");
    // No display and a platform that needs one: the usage must not wait for a window system.
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 10 " +
                                std::string(VEX_HOST_PROGRAM) + " --help >" + out + " 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    const std::string usage((std::istreambuf_iterator<char>(in)), {});
    for (const char* part : {"usage:", "--check", "--shots DIR", "--report", "--size WxH"})
        EXPECT_NE(usage.find(part), std::string::npos) << part << "\n" << usage;
}

// Tries the default, xcb and wayland platforms with no display at all. Each must exit 1 and
// suggest both xvfb-run and the offscreen platform, not abort; timeout turns a hang into a
// failure.
TEST(HostProgram, WithoutADisplayItSaysHowToRunHeadlessInsteadOfAborting) {
    test::ScopedTempDir dir;
    const std::string err = dir.File("err.txt");
    for (const char* platform : {"", "QT_QPA_PLATFORM=xcb ", "QT_QPA_PLATFORM=wayland "}) {
        const std::string command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + platform +
                                    "timeout 10 " + VEX_HOST_PROGRAM + " " + dir.File("some.page") + " 2>" + err;
        const int status = std::system(command.c_str());
        SCOPED_TRACE(platform);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::ifstream in(err);
        const std::string message((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(message.find("no display"), std::string::npos) << message;
        EXPECT_NE(message.find("xvfb-run"), std::string::npos) << message;
        EXPECT_NE(message.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << message;
    }
}

// A page whose control keeps its form exits 0, and the bad line is named by name only. A page that
// closes the form exits 2 well within its 20 seconds. A missing page exits 1, and so does asking
// for check and shots together, since only one mode may run.
TEST(HostProgram, CheckModeTellsAClosedFormAndNamesBadLines) {
    test::ScopedTempDir dir;
    test::ScopedEnv data("XDG_DATA_HOME", dir.File("data"));
    test::ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache"));
    ASSERT_TRUE(RegisterComponent(kFakeClsid, "Fake", VEX_FAKE_CONTROL));
    std::ofstream(dir.File("good.page")) << "LoadDesc\tCT@#\nSID secret\nSetImageCount\t1\n";
    std::ofstream(dir.File("closing.page")) << "LoadDesc\tCT@#\nCloseForm\ttrue\n";
    const std::string err = dir.File("err.txt");

    EXPECT_EQ(RunHost("--check --check-seconds 1 " + dir.File("good.page"), err), 0);
    std::ifstream in(err);
    const std::string messages((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(messages.find("page line 2 (\"SID\") has no TAB between name and value, skipped"), std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("secret"), std::string::npos) << messages;

    EXPECT_EQ(RunHost("--check --check-seconds 20 " + dir.File("closing.page"), err), 2);
    EXPECT_EQ(RunHost("--check " + dir.File("missing.page"), err), 1);
    EXPECT_EQ(RunHost("--check --shots " + dir.File("shots") + " " + dir.File("good.page"), err), 1);  // one mode
}

// ---- screenshots and their judge ----

std::string Manifest(const test::ScopedTempDir& dir, int entries) {
    QJsonArray series;
    for (const char* name : {"CT", "MR"})
        series.append(QJsonObject{{"description", name}, {"kind", "image"}, {"entries", entries}});
    const std::string path = dir.File("study.json");
    std::ofstream(path) << QJsonDocument(QJsonObject{{"series", series}}).toJson().toStdString();
    return path;
}

// Runs the event loop until the runner reports, storing its status. The 30-second timer ends a run
// that never finishes; status then stays -1 and the caller's check fails.
int RunShots(TControlHost& window, const std::string& folder) {
    TDialogWatcher dialogs;
    int status = -1;
    TShotOptions options;
    options.Folder = folder;
    options.SettleMs = 250;
    options.SeriesTimeoutMs = 5000;
    options.StartTimeoutMs = 5000;
    TShotRunner runner(window, dialogs, options, [&](int s) {
        status = s;
        QApplication::exit(0);
    });
    runner.Start();
    QTimer::singleShot(30000, [] { QApplication::exit(1); });
    QApplication::exec();
    return status;
}

// Runs once with no blank pane and once with pane 5 blank. BlankPane is put before LoadDesc so the
// first painting already honours it, and "CT@#CT@#MR@#" collapses to two series, hence two shots.
// The judge must pass the first run and, for the second, name pane 5 in its first failure.
TEST_F(ControlHostTest, EverySeriesIsShotAndTheJudgeFindsABlankPane) {
    test::ScopedTempDir dir;
    for (const int blank : {0, 5}) {
        TControlHost window;
        window.resize(700, 600);
        window.show();
        std::string error;
        ASSERT_TRUE(window.Open(Library(), kFakeClsid, kFakeEventsIid, "file:///page", {}, error)) << error;
        window.Replay(ParsePage("BlankPane\t" + std::to_string(blank) + "\nLoadDesc\tCT@#CT@#MR@#\n"), {});
        const std::string folder = dir.File("shots" + std::to_string(blank));
        ASSERT_EQ(RunShots(window, folder), 0);
        window.ReleaseControl();

        QFile file(QString::fromStdString(folder + "/shots.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject run = QJsonDocument::fromJson(file.readAll()).object();
        const QJsonArray shots = run["shots"].toArray();
        ASSERT_EQ(shots.size(), 2);
        EXPECT_EQ(shots[0].toObject()["series_text"].toString(), "CT");
        EXPECT_EQ(shots[1].toObject()["series_text"].toString(), "MR");
        EXPECT_EQ(shots[1].toObject()["panes"].toArray().size(), 9);
        EXPECT_EQ(shots[0].toObject()["thumbnails"].toArray().size(), 3);
        EXPECT_EQ(shots[0].toObject()["status"].toString(), "Status: idle");

        const TCheckResult verdict = CheckShots(QString::fromStdString(folder + "/shots.json"),
                                                QString::fromStdString(Manifest(dir, 20)));
        if (blank == 0) {
            EXPECT_TRUE(verdict.Passed()) << (verdict.Failures.empty() ? "" : verdict.Failures[0]);
        } else {
            ASSERT_FALSE(verdict.Passed());
            EXPECT_NE(verdict.Failures[0].find("pane 5 is blank"), std::string::npos) << verdict.Failures[0];
        }
    }
}

// The left half holds a black-to-white gradient and the right half stays black. Spread is high on
// the left, zero on the flat right and zero for a rectangle outside the image. The two halves
// differ almost everywhere. The gradient runs horizontally, so the top and bottom quarters in the
// same columns match exactly.
TEST(ShotCheck, SpreadAndDifferenceMeasureWhatTheEyeSees) {
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    QLinearGradient g(0, 0, 100, 0);
    g.setColorAt(0, Qt::black);
    g.setColorAt(1, Qt::white);
    p.fillRect(QRect(0, 0, 100, 100), g);
    p.end();
    EXPECT_GT(LuminanceSpread(image, QRect(0, 0, 100, 100)), 200);
    EXPECT_EQ(LuminanceSpread(image, QRect(100, 0, 100, 100)), 0);
    EXPECT_EQ(LuminanceSpread(image, QRect(500, 500, 10, 10)), 0);
    EXPECT_GT(DifferentShare(image, QRect(0, 0, 100, 100), QRect(100, 0, 100, 100)), 0.9);
    EXPECT_EQ(DifferentShare(image, QRect(0, 0, 50, 50), QRect(0, 50, 50, 50)), 0.0);
}

// A run file that doesn't exist fails. So does a run with a host error, a message box, a closed
// form, status 2 and no shots; each of these must show up among the failures.
TEST(ShotCheck, AMissingRunAndHostErrorsFail) {
    test::ScopedTempDir dir;
    EXPECT_FALSE(CheckShots(QString::fromStdString(dir.File("none.json")), {}).Passed());
    std::ofstream(dir.File("shots.json")) << R"({"shots": [], "errors": ["the control closed its form"],
        "dialogs": ["Notice: resources"], "form_closed": true, "status": 2})";
    const TCheckResult r = CheckShots(QString::fromStdString(dir.File("shots.json")), {});
    ASSERT_FALSE(r.Passed());
    const std::string all = [&] {
        std::string s;
        for (const auto& f : r.Failures) s += f + "\n";
        return s;
    }();
    EXPECT_NE(all.find("status 2"), std::string::npos) << all;
    EXPECT_NE(all.find("closed its form"), std::string::npos) << all;
    EXPECT_NE(all.find("message box"), std::string::npos) << all;
    EXPECT_NE(all.find("no screenshot"), std::string::npos) << all;
}

}  // namespace
}  // namespace vex::host
