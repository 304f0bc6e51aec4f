#pragma once
// Many small runs of one python3 script in a single python3.

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace vex::test {

// Runs the python3 `script` once for each of `runs` (its arguments, as on a shell's command line),
// all in one python3 (whose start with numpy and pydicom costs far more than a small fixture's
// work), with scratch files in `dir`; the first line each run prints, in order. A run that fails
// ends the list there, with a line that says its error.
std::vector<std::string> PythonEach(const ScopedTempDir& dir, const std::string& script,
                                    const std::vector<std::string>& runs);

}  // namespace vex::test
