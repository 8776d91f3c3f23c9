#include "ScriptLimits.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include <malloc.h>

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

// Duktape's allocations in the fuzz build: a block above the cap, or one that would bring all that
// Duktape holds above the memory cap, is refused as if memory ran out.
namespace {

std::atomic<std::size_t> held{0};

bool fits(std::size_t more)
{
    return more <= KrvFuzz::kMaxScriptBlock && held.load(std::memory_order_relaxed) + more <= KrvFuzz::kMaxScriptMemory;
}

} // namespace

extern "C" void* krv_fuzz_script_malloc(std::size_t size)
{
    if (!fits(size))
        return nullptr;
    void* block = std::malloc(size);
    if (block)
        held.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    return block;
}

extern "C" void* krv_fuzz_script_realloc(void* block, std::size_t size)
{
    const std::size_t before = block ? malloc_usable_size(block) : 0;
    if (size > before && !fits(size - before))
        return nullptr;
    void* moved = std::realloc(block, size);
    if (moved || size == 0) {
        held.fetch_sub(before, std::memory_order_relaxed);
        if (moved)
            held.fetch_add(malloc_usable_size(moved), std::memory_order_relaxed);
    }
    return moved;
}

extern "C" void krv_fuzz_script_free(void* block)
{
    if (block)
        held.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
    std::free(block);
}
