#include "platform/qt/QtNotifier.h"
#include "platform/qt/QtUiDispatcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <thread>
#include <vector>

using namespace vex::platform;

namespace {

QApplication& App() {
    static int argc = 1;
    static char name[] = "test_platform_qt";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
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
