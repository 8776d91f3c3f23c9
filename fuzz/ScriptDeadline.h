#pragma once
// The deadline of script runs in the fuzz build: Duktape there asks now and then whether the run
// is over it and, if so, ends the run with a RangeError (see script/CMakeLists.txt). No deadline
// is set until a target sets one.
#include <chrono>

namespace KrvFuzz {

// Every script run from now on ends once this much time has passed (until the next call).
void setScriptDeadline(std::chrono::milliseconds fromNow);

} // namespace KrvFuzz
