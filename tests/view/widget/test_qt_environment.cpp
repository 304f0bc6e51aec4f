// Process-wide settings of this Qt test program.

// fontconfig keeps its caches until the process ends; under LeakSanitizer those blocks show as
// leaks that are neither ours nor Qt's to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
