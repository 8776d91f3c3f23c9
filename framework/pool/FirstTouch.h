#pragma once
// The first write of fresh memory, made on a thread of its own while the caller waits. The first
// touch of a page is the kernel's work of giving the process its memory: a virtual machine that
// traps it takes several milliseconds a megabyte, and other processes faulting memory in at the
// same time stretch it several times over. Made elsewhere, it is not processor time of the
// caller's thread: an edit a script makes (lines of seconds for 96 voices, strings at 16 times
// the rate) is counted what the script's deadline counts, its own work, and a machine slow or busy
// elsewhere takes nothing of it. Where no thread can be made (the address space too short even
// for its small stack), the caller writes the memory itself.
//
// What a thread made for it spent of the processor is kept for the calling thread
// (spentElsewhere): the scripts' schedule still charges a package's run with the touch its edit
// caused, as it would if the run had made the touch itself.
//
// Threads: any thread but an audio thread (it makes a thread and waits for it).

#include <chrono>
#include <cstddef>

namespace Sunfold::FirstTouch {

// Blocks smaller than this are written on the caller's thread: a thread costs tens of
// microseconds, about what writing them does.
constexpr std::size_t kElsewhereFrom = std::size_t{256} << 10;

// Writes zero over the block (memory whose contents are unknown).
void zero(void* block, std::size_t bytes) noexcept;
// Writes one byte of each page of the block, zero (a fresh mapping, known to read zero).
void touch(void* block, std::size_t bytes) noexcept;

// The processor time the threads made for the calling thread's blocks have spent so far: what
// writing them would have cost the caller.
std::chrono::nanoseconds spentElsewhere() noexcept;

} // namespace Sunfold::FirstTouch
