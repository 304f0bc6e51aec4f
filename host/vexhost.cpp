// vexhost: stands in for the archive's web page. It loads the viewer control through its entry
// points, embeds it in a window and replays the page's property puts.
//
//   vexhost [options] <page URL or file>
//     --check              exit after a few seconds: 0 when the control kept its form open,
//                          2 when it closed it, 1 when it could not be loaded
//     --check-seconds N    how long --check waits (default 5)
//     --shots DIR          show each series in turn, write a PNG of the window per series and
//                          DIR/shots.json, then exit (2 when the control closed its form)
//     --settle-ms N        --shots: how long the window must stay unchanged (default 2000)
//     --series-timeout N   --shots: seconds per series before it is shot anyway (default 40)
//     --report             once an image shows, write a report from the user's first template
//                          in the report dialog, store it and have the archive create the
//                          Structured Report, then exit (0 created, 1 failed, 2 form closed)
//     --clsid GUID         the control's class (default: the viewer's)
//     --events GUID        the control's event interface (default: the viewer's)
//     --size WxH           window size (default 1304x760)

#include <QApplication>
#include <QTimer>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/ControlHost.h"
#include "host/HostIds.h"
#include "host/HostPage.h"
#include "host/HostSite.h"
#include "host/ReportRun.h"
#include "host/Shots.h"

namespace {

using namespace vex;

int Usage(const char* self, bool asked = false) {
    std::fprintf(asked ? stdout : stderr,
                 "usage: %s [--check [--check-seconds N]] [--shots DIR [--settle-ms N] [--series-timeout S]] [--report]\n"
                 "          [--clsid GUID] [--events GUID] [--size WxH] <page URL or file>\n",
                 self);
    if (asked)
        std::fputs(
            "Loads the viewer control, embeds it in a window and replays the page's property puts.\n"
            "  --check              exit after a few seconds: 0 when the control kept its form open,\n"
            "                       2 when it closed it, 1 when it could not be loaded\n"
            "  --check-seconds N    how long --check waits (default 5)\n"
            "  --shots DIR          show each series in turn, write a PNG of the window per series and\n"
            "                       DIR/shots.json, then exit (2 when the control closed its form)\n"
            "  --settle-ms N        --shots: how long the window must stay unchanged (default 2000)\n"
            "  --series-timeout N   --shots: seconds per series before it is shot anyway (default 40)\n"
            "  --report             once an image shows, write, store and complete a report in the\n"
            "                       report dialog, then exit (0 created, 1 failed, 2 form closed)\n"
            "  --clsid GUID         the control's class (default: the viewer's)\n"
            "  --events GUID        the control's event interface (default: the viewer's)\n"
            "  --size WxH           window size (default 1304x760)\n"
            "  --help               this text\n",
            stdout);
    return asked ? 0 : 1;
}

bool ToInt(const std::string& text, int& out, int low, int high) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    out = v;
    return true;
}

std::string ProgramDir(const char* argv0) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self.parent_path().string();
    return std::filesystem::absolute(argv0, ec).parent_path().string();
}

// True when Qt would look for a display server that the environment does not name: Qt ends the
// program with an abort then, so the host says what to do instead.
bool NoDisplay(int argc, char** argv) {
    std::string platform;
    if (const char* env = std::getenv("QT_QPA_PLATFORM")) platform = env;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-platform") platform = argv[i + 1];
    const bool needsDisplay = platform.empty() || platform.rfind("xcb", 0) == 0 || platform.rfind("wayland", 0) == 0;
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return needsDisplay && !set("DISPLAY") && !set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    // The usage needs no window system: asked for, it is printed before Qt looks for a display.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(argv[0], true);
    }
    if (NoDisplay(argc, argv)) {
        std::fprintf(stderr,
                     "%s: no display to open the window on (DISPLAY is not set). Without one, save a picture\n"
                     "  of each series under Xvfb (xvfb-run -a %s --shots DIR <page>) or on Qt's offscreen\n"
                     "  platform (QT_QPA_PLATFORM=offscreen %s --shots DIR <page>).\n",
                     argv[0], argv[0], argv[0]);
        return 1;
    }
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();

    bool check = false, report = false;
    int checkSeconds = 5, width = 1304, height = 760;
    host::TShotOptions shots;
    component::GUID clsid = host::kVeXClsid, events = host::kIVeXEventsIid;
    std::string source;
    for (int i = 1; i < arguments.size(); ++i) {
        const std::string a = arguments[i].toStdString();
        auto next = [&](std::string& value) {
            if (i + 1 >= arguments.size()) return false;
            value = arguments[++i].toStdString();
            return true;
        };
        std::string value;
        if (a == "--check") {
            check = true;
        } else if (a == "--report") {
            report = true;
        } else if (a == "--check-seconds") {
            if (!next(value) || !ToInt(value, checkSeconds, 1, 3600)) return Usage(argv[0]);
        } else if (a == "--shots") {
            if (!next(shots.Folder) || shots.Folder.empty()) return Usage(argv[0]);
        } else if (a == "--settle-ms") {
            if (!next(value) || !ToInt(value, shots.SettleMs, 0, 600000)) return Usage(argv[0]);
        } else if (a == "--series-timeout") {
            int seconds = 0;
            if (!next(value) || !ToInt(value, seconds, 1, 3600)) return Usage(argv[0]);
            shots.SeriesTimeoutMs = seconds * 1000;
        } else if (a == "--clsid") {
            if (!next(value) || !component::GuidFromString(value, clsid)) return Usage(argv[0]);
        } else if (a == "--events") {
            if (!next(value) || !component::GuidFromString(value, events)) return Usage(argv[0]);
        } else if (a == "--size") {
            const size_t x = next(value) ? value.find('x') : std::string::npos;
            if (x == std::string::npos || !ToInt(value.substr(0, x), width, 200, 8000) ||
                !ToInt(value.substr(x + 1), height, 200, 8000))
                return Usage(argv[0]);
        } else if (!a.empty() && a[0] == '-') {
            return Usage(argv[0]);
        } else if (source.empty()) {
            source = a;
        } else {
            return Usage(argv[0]);
        }
    }
    if (source.empty() || int(check) + int(!shots.Folder.empty()) + int(report) > 1) return Usage(argv[0]);

    std::string text, error;
    if (!host::LoadPage(source, text, error)) {
        std::fprintf(stderr, "vexhost: %s\n", error.c_str());
        return 1;
    }
    const host::TPage page = host::ParsePage(text);
    for (const std::string& e : page.Errors) std::fprintf(stderr, "vexhost: %s, skipped\n", e.c_str());

    std::string how;
    const auto libraryPath = host::FindControlLibrary(clsid, ProgramDir(argv[0]), &how);
    if (!libraryPath) {
        std::fprintf(stderr, "vexhost: the control %s is neither registered nor in lib/vex/ beside this program\n",
                     component::GuidToString(clsid).c_str());
        return 1;
    }
    // The library stays loaded until the process ends: Qt may still hold its classes' data after
    // the control is gone.
    static auto* library = new component::TComponentLibrary();
    if (!library->Load(*libraryPath, &error)) {
        std::fprintf(stderr, "vexhost: cannot load %s: %s\n", libraryPath->c_str(), error.c_str());
        return 1;
    }

    const bool fromServer = source.rfind("http://", 0) == 0 || source.rfind("https://", 0) == 0;
    const std::string location = fromServer ? source : "file://" + std::filesystem::absolute(source).string();
    int status = 0;
    {
        host::TControlHost window;
        window.resize(width, height);
        window.show();
        if (!window.Open(*library, clsid, events, location, fromServer ? host::SessionCookiesFor(source) : host::Cookies{},
                         error)) {
            std::fprintf(stderr, "vexhost: %s (%s, %s)\n", error.c_str(), libraryPath->c_str(), how.c_str());
            return 1;
        }
        // The modes are in place before the puts: a control may close its form on one of them.
        std::unique_ptr<host::TDialogWatcher> dialogs;
        std::unique_ptr<host::TShotRunner> runner;
        std::unique_ptr<host::TReportRunner> reportRunner;
        if (check) {
            dialogs = std::make_unique<host::TDialogWatcher>();
            window.SetFormClosedHandler([] {
                std::fprintf(stderr, "vexhost: the control closed its form\n");
                QTimer::singleShot(0, [] { QApplication::exit(2); });  // also before the loop runs
            });
            QTimer::singleShot(checkSeconds * 1000, [] { QApplication::exit(0); });
        } else if (!shots.Folder.empty()) {
            dialogs = std::make_unique<host::TDialogWatcher>();
            runner = std::make_unique<host::TShotRunner>(window, *dialogs, shots, [](int s) { QApplication::exit(s); });
        } else if (report) {
            reportRunner = std::make_unique<host::TReportRunner>(window, host::TReportRunOptions{},
                                                                 [](int s) { QApplication::exit(s); });
        } else {
            window.SetFormClosedHandler([] { std::fprintf(stderr, "vexhost: the control closed its form\n"); });
        }
        window.Replay(page, [](const std::string& message) {
            std::fprintf(stderr, "vexhost: %s, skipped\n", message.c_str());
        });
        if (runner) runner->Start();
        if (reportRunner) reportRunner->Start();
        status = QApplication::exec();
        runner.reset();
        reportRunner.reset();
        window.ReleaseControl();  // before the window goes
    }
    return status;
}
