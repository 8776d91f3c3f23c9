#pragma once
// What memory the process could still have, asked before memory is taken: a change that needs
// hundreds of megabytes more than there is (an oversampling, a host's rate) is decided from what it
// would need, instead of being found out by touching all there is until an allocation fails.
//
// Memory kept for reuse (a cache of blocks no one holds now) counts as memory the process could
// have: its keeper registers a function that lets it go, and the caller has it let go before it
// decides that something does not fit.
//
// Threads: any thread but an audio thread (a probe maps and unmaps).

#include <cstddef>

namespace Sunfold::MemoryHeadroom {

// Whether `bytes` more memory could be mapped now: a mapping of that size is made and undone at
// once, untouched, so that a limit on the address space (RLIMIT_AS) or the system's commit limit
// refuses it as it would refuse the memory itself. True for 0.
bool couldHave(std::size_t bytes) noexcept;

// A function that frees the memory a keeper holds for reuse and no one uses now.
using Release = void (*)() noexcept;
// Registers a keeper's release (once each; at most kMaxKeepers, more are ignored).
constexpr int kMaxKeepers = 8;
void addKeeper(Release release) noexcept;
// Runs every registered release.
void releaseKept() noexcept;

} // namespace Sunfold::MemoryHeadroom
