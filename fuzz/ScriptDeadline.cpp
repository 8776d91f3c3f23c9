#include "ScriptDeadline.h"

#include <atomic>
#include <cstdint>

namespace {

// Nanoseconds of the steady clock; 0 while no deadline is set.
std::atomic<std::int64_t> deadline{0};

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace KrvFuzz {

void setScriptDeadline(std::chrono::milliseconds fromNow)
{
    deadline.store(now() + std::chrono::duration_cast<std::chrono::nanoseconds>(fromNow).count(),
                   std::memory_order_relaxed);
}

} // namespace KrvFuzz

// Duktape's execution timeout check in the fuzz build (any heap, any thread).
extern "C" int krv_fuzz_script_timed_out(void*)
{
    const std::int64_t end = deadline.load(std::memory_order_relaxed);
    return end != 0 && now() > end ? 1 : 0;
}
