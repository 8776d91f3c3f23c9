#include "sampler/engine/SamplerVoicePool.h"

#include "framework/core/Executionner.h"
#include "sampler/stream/RawDataSourcePool.h"
#include "sampler/stream/SampleStreamerThread.h"

namespace Krv {

namespace {

std::size_t afterMakingSources(std::size_t count)
{
    RawDataSourcePool::instance();
    return count;
}

} // namespace

SamplerVoicePool::SamplerVoicePool() : LockFreePtrVectorPool(afterMakingSources(kInitialCount), true, "player") {}

SamplerVoicePool::~SamplerVoicePool()
{
    // The worker may still be filling a ring of a player given back here.
    SampleStreamerThread::stopProcessWorker();
}

SamplerVoicePool& SamplerVoicePool::instance()
{
    return *Executionner<SamplerVoicePool>::instance(false);
}

SamplerVoicePool* SamplerVoicePool::existing()
{
    return Executionner<SamplerVoicePool>::instance(true);
}

} // namespace Krv
