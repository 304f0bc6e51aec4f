// Compiled into every test program, so a test behaves the same under ctest and when run by hand.

#include <cstdlib>

// System libraries we do not own keep caches until exit (fontconfig under Qt's text layout; the
// flick-gesture registration Qt's scroll areas make once a second one has come and gone);
// LeakSanitizer would report them as leaks of the test.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:QScroller::grabGesture\n";
}

namespace {

// Widget tests run without a display.
[[maybe_unused]] const bool offscreen = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return true;
}();

}  // namespace
