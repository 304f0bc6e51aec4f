// Loaded by the dynamic-loading tests.
extern "C" __attribute__((visibility("default"))) int StubAnswer() { return 42; }
