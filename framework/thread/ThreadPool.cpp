/*
 * Sets the pool's limits at construction and leaves its creation and lookup to Executionner.
 */
#include "framework/thread/ThreadPool.h"

#include "framework/core/Executionner.h"

namespace Sunfold
{

ThreadPool::ThreadPool()
    : Poco::ThreadPool("Sunfold", kMinThreads, kMaxThreads, kIdleSeconds)
{
}

ThreadPool* ThreadPool::instance(bool onlyLook)
{
    return Executionner<ThreadPool>::instance(onlyLook);
}

} // namespace Sunfold
