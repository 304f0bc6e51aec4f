#pragma once
// A private world for one control test: its own data, cache and machine folders (log, cookies,
// "config.ini", day cache), the support libraries of the build's lib/vex/, and the form's log
// captured.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ViewerPlugin/control/VeX.h"
#include "archive/ArchiveServer.h"
#include "ViewerPlugin/core/Log.h"
#include "platform/DebugOutput.h"
#include "tests/control/ControlTestApp.h"
#include "tests/support/Deadlines.h"
#include "tests/support/TestSupport.h"

namespace vex::test {

class TVeXTestEnv {
public:
    TVeXTestEnv()
        : data_("XDG_DATA_HOME", temp_.Path() + "/data"),
          cache_("XDG_CACHE_HOME", temp_.Path() + "/cache"),
          machine_("VEX_COMMON_APPDATA", temp_.Path() + "/machine") {
        EnsureApp();
        TVeX::SetSupportLibraryFolder(VEX_LIB_DIR);
        TLog::GetInstance().SetDebugEnabled(true);
    }
    ~TVeXTestEnv() {
        TLog::GetInstance().SetDebugEnabled(false);
        TVeX::SetSupportLibraryFolder("");
    }
    TVeXTestEnv(const TVeXTestEnv&) = delete;
    TVeXTestEnv& operator=(const TVeXTestEnv&) = delete;

    // Every debug line so far, one per line.
    std::string Log() const {
        std::string text;
        for (const auto& line : capture_.Lines()) text.append(line).append("\n");
        return text;
    }
    void ClearLog() { capture_.Clear(); }
    std::string Root() const { return temp_.Path(); }

    // A folder for the archive stand-in holding pydicom's CT and MR images (one study each);
    // fails the test when pydicom's data is missing.
    std::string PydicomArchive() const {
        const std::string folder = Root() + "/archive";
        std::filesystem::create_directories(folder);
        for (const char* name : {"CT_small.dcm", "MR_small.dcm"}) {
            const std::string source = PydicomFile(name);
            if (source.empty()) {
                ADD_FAILURE() << name << " is missing";
                continue;
            }
            std::filesystem::copy_file(source, folder + "/" + name);
        }
        return folder;
    }

    // How many times longer than on a quiet machine a state may take to come (TestSupport.h).
    static constexpr int kLoadMargin = test::kLoadMargin;

    // Runs the event loop until `done`, or until kLoadMargin times `ms` milliseconds (what a quiet
    // machine needs at most) passed; true when done. A wait for something not to happen is a
    // wait for the turns of the timer that would make it happen (WaitForTurns), never a time.
    static bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        const qint64 deadline = static_cast<qint64>(ms) * kLoadMargin;
        while (!done()) {
            if (clock.elapsed() > deadline) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(2);
        }
        return true;
    }

    // Runs the event loop until `timer` has had `turns` more turns (its handler has run that many
    // times), calling `watch` on every pass; true when it has. What the timer would have started
    // again by then has started.
    static bool WaitForTurns(QTimer* timer, int turns, const std::function<void()>& watch = {}) {
        int fired = 0;
        // Connected after the owner's handler, so a counted turn is one the handler has finished.
        const QMetaObject::Connection counting = QObject::connect(timer, &QTimer::timeout, [&fired] { ++fired; });
        const bool done = WaitFor(
            [&] {
                if (watch) watch();
                return fired >= turns;
            },
            timer->interval() * (turns + 1) + 1000);
        QObject::disconnect(counting);
        return done;
    }

    // The seven counted puts and the connection puts of the archive's page, as the host replays
    // them; `studyList` in place of the study list when given.
    static void PutPage(TVeX& form, const archive::TArchiveServer& server, const std::string& studyList = {}) {
        std::string study, studyDesc, series, desc, uids, frames;
        for (const auto& image : server.Images()) {
            study += image.StudyUid + "@#";
            studyDesc += image.StudyDescription + "@#";
            series += image.SeriesUid + "@#";
            desc += image.SeriesDescription + "@#";
            uids += image.SopUid + "@#";
            frames += std::to_string(image.Frames) + "@#";
        }
        form.SetServerURL(server.BaseUrl());
        form.SetAlias("");
        form.SetSID("sid-SECRET-1");
        form.SetLogin("login-SECRET-2");
        form.SetFingerprint("fp-SECRET-3");
        form.SetShowDebugLog("true");
        form.PutCountedList(form.LoadStudyList, studyList.empty() ? study : studyList);
        form.PutCountedList(form.LoadDescStudyList, studyDesc);
        form.PutCountedList(form.LoadSeriesList, series);
        form.PutCountedList(form.LoadDescList, desc);
        form.PutCountedList(form.LoadImageUIDList, uids);
        form.PutCountedList(form.NumFramesList, frames);
        form.SetImageCountValue(static_cast<int32_t>(server.Images().size()));
    }

private:
    ScopedTempDir temp_;
    ScopedEnv data_, cache_, machine_;
    platform::DebugCapture capture_;
};

}  // namespace vex::test
