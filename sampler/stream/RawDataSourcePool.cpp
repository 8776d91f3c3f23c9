#include "sampler/stream/RawDataSourcePool.h"

#include "framework/core/Executionner.h"
#include "sampler/stream/SampleStreamerThread.h"

namespace Krv {

namespace {

// The worker is made before the pool, so that the teardown (newest first) destroys it after.
std::size_t afterMakingWorker(std::size_t count)
{
    SampleStreamerThread::instance();
    return count;
}

} // namespace

RawDataSourcePool::RawDataSourcePool() : LockFreePtrVectorPool(afterMakingWorker(kInitialCount), true, "sample source")
{
}

RawDataSourcePool::~RawDataSourcePool()
{
    SampleStreamerThread::stopProcessWorker();
}

RawDataSourcePool& RawDataSourcePool::instance()
{
    return *Executionner<RawDataSourcePool>::instance(false);
}

RawDataSourcePool* RawDataSourcePool::existing()
{
    return Executionner<RawDataSourcePool>::instance(true);
}

} // namespace Krv
