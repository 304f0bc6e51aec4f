#pragma once
// How long a test lets a state take to come.

namespace vex::test {

// How many times longer than on a quiet machine a state may take to come in a test: the tests run
// under the sanitizers (or ThreadSanitizer), three a core, beside other builds on the same cores.
// A wait ends as soon as its state comes, so the margin costs only a failing test its time.
inline constexpr int kLoadMargin = 10;

}  // namespace vex::test
