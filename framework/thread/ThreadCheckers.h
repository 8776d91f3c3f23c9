#pragma once
// The thread tests that decide between calling at once and posting to another thread.
#include "framework/thread/MainThread.h"

namespace Sunfold {

// True on the main thread: the thread that holds the process-wide main lock.
struct UiThreadRunnableChecker {
    static bool isCurrentThread() { return MainThread::isMainThread(); }
};

// True on a thread that has run the audio process call.
struct AudioThreadRunnableChecker {
    static bool isCurrentThread() { return MainThread::isAudioThread(); }
};

} // namespace Sunfold
