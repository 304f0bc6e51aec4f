#pragma once
// One QApplication for the whole test program (offscreen platform, set by CMake).

#include <QApplication>

namespace vex::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "test_view_widget";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own objects must not be torn down by static destructors.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace vex::test
