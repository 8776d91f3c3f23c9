#pragma once

// The process-wide worker pool: every worker thread of the system comes from it or
// from a POCO activity started on it. At least 2 and at most 16 threads; a thread
// idle for 60 s is given back.

#include <Poco/ThreadPool.h>

namespace Sunfold
{

class ThreadPool : public Poco::ThreadPool
{
public:
    static constexpr int kMinThreads = 2;
    static constexpr int kMaxThreads = 16;
    static constexpr int kIdleSeconds = 60;

    ThreadPool();

    // The pool, created on first use unless onlyLook is true. It goes with the other
    // process-wide services; services that start work on it are made after it and so
    // are torn down before it.
    static ThreadPool* instance(bool onlyLook = false);
};

} // namespace Sunfold
