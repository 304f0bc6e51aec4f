#include "platform/qt/QtNotifier.h"
#include "platform/qt/QtUiDispatcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <thread>
#include <vector>

using namespace vex::platform;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_platform_qt";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the test input devices QTest makes must not outlive it at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace

TEST(QtUiDispatcher, WorkerTasksRunOnTheUiThreadInPostingOrderOnlyWhenTheLoopRuns) {
    App();
    QObject context;
    TQtUiDispatcher dispatcher(&context);
    std::vector<int> seen;
    const auto ui = std::this_thread::get_id();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            dispatcher.Post([&, i] {
                EXPECT_EQ(std::this_thread::get_id(), ui);
                seen.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(seen.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(QtUiDispatcher, TasksQueuedForADestroyedContextAreDropped) {
    App();
    int ran = 0;
    {
        QObject context;
        TQtUiDispatcher dispatcher(&context);
        dispatcher.Post([&] { ++ran; });
        std::thread([&] { dispatcher.Post([&] { ++ran; }); }).join();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
    // A dispatcher whose context is gone accepts posts and runs nothing.
    auto* context = new QObject;
    TQtUiDispatcher late(context);
    delete context;
    late.Post([&] { ++ran; });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
}

TEST(QtNotifier, ShowsAModalNoticeWithTheTitleAndText) {
    App();
    QString title, text;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                title = box->windowTitle();
                text = box->text();
                box->accept();
            }
    });
    TQtNotifier notifier;
    notifier.ShowNotice(TNotice{"", "Active View does not have data assigned!", TNoticeKind::Warning});
    EXPECT_EQ(title, "Notice");
    EXPECT_EQ(text, "Active View does not have data assigned!");
}

namespace vex::platform {
namespace {

// Runs `act` on the dialog named `name` once it is shown.
void WhenShown(const char* name, std::function<void(QDialog&)> act) {
    QTimer::singleShot(0, [name, act] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == name) act(*d);
    });
}

TEST(QtNotifier, NumberDialogTakesOnlyNumbers) {
    App();
    TQtNotifier notifier;
    WhenShown("vexAskNumber", [](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("value");
        QTest::keyClicks(edit, "1x2.5y");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    std::string value = "unchanged";
    EXPECT_TRUE(notifier.AskNumber({"Calibration", "Enter value in mm:", ""}, value));
    EXPECT_EQ(value, "12.5");

    WhenShown("vexAskNumber", [](QDialog& d) { QTest::keyClick(d.findChild<QLineEdit*>("value"), Qt::Key_Escape); });
    value = "unchanged";
    EXPECT_FALSE(notifier.AskNumber({"Calibration", "Enter value in mm:", ""}, value));
    EXPECT_EQ(value, "unchanged");
}

TEST(QtNotifier, TextDialogKeepsALongerOfferedTextButLimitsTyping) {
    App();
    TQtNotifier notifier;
    const std::string longText(70, 'a');
    QPoint at;
    WhenShown("vexAskText", [&at](QDialog& d) {
        at = d.pos();
        auto* edit = d.findChild<QLineEdit*>("value");
        EXPECT_EQ(edit->text().size(), 70);
        edit->end(false);
        QTest::keyClicks(edit, "bc");  // refused: already beyond the limit
        QTest::keyClick(edit, Qt::Key_Return);
    });
    std::string value = longText;
    TTextQuestion q{"Annotation", "", longText, 60, true, 40, 30};
    EXPECT_TRUE(notifier.AskText(q, value));
    EXPECT_EQ(value, longText);
    EXPECT_EQ(at, QPoint(40, 30));

    WhenShown("vexAskText", [](QDialog& d) {
        auto* edit = d.findChild<QLineEdit*>("value");
        QTest::keyClicks(edit, "Cyst");  // replaces the selected text
        QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
    EXPECT_TRUE(notifier.AskText({"Annotation", "", "old", 60}, value));
    EXPECT_EQ(value, "Cyst");
}

}  // namespace
}  // namespace vex::platform
