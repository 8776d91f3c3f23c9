#pragma once
// Kernel thread ids: threads are told apart by comparing ids.

#include <sys/types.h>

namespace Sunfold::Platform {

// The kernel id of the calling thread (gettid), cached per thread. Never 0.
pid_t currentThreadId() noexcept;

} // namespace Sunfold::Platform
