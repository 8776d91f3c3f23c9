#pragma once
// The bounds of script runs in the fuzz build (see script/CMakeLists.txt): Duktape there asks now
// and then whether the run is over its deadline and, if so, ends it with a RangeError; and an
// allocation of Duktape fails (the script sees an allocation error) when it asks for more than
// kMaxScriptBlock or would bring all Duktape holds above kMaxScriptMemory. Built-ins that loop
// over a huge length without allocating (an indexOf over a length of 2^32 - 1) are not bounded:
// such an input can still take longer than the fuzzer's time-out. No deadline is set until a
// target sets one.
#include <chrono>
#include <cstddef>

namespace KrvFuzz {

inline constexpr std::size_t kMaxScriptBlock = std::size_t(64) << 20;
inline constexpr std::size_t kMaxScriptMemory = std::size_t(256) << 20;

// Every script run from now on ends once this much time has passed (until the next call).
void setScriptDeadline(std::chrono::milliseconds fromNow);

} // namespace KrvFuzz
