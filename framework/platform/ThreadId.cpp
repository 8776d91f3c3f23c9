#include "framework/platform/ThreadId.h"

#include <pthread.h>
#include <unistd.h>

namespace Sunfold::Platform {

namespace {
thread_local pid_t cachedId = 0;

// A forked child's thread has a new id.
const int forkHandlerInstalled = pthread_atfork(nullptr, nullptr, [] { cachedId = 0; });
} // namespace

pid_t currentThreadId() noexcept
{
    (void)forkHandlerInstalled;
    if (cachedId == 0)
        cachedId = gettid();
    return cachedId;
}

} // namespace Sunfold::Platform
