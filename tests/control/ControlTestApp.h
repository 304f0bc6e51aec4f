#pragma once
// One QApplication for the control's widget tests (offscreen platform, set by the build).

#include <QApplication>

namespace vex::test {

inline QApplication& EnsureApp() {
    static int argc = 1;
    static char name[] = "test_control";
    static char* argv[] = {name, nullptr};
    static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
    return app ? *app : *static_cast<QApplication*>(QApplication::instance());
}

}  // namespace vex::test
