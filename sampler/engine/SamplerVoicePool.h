#pragma once
// The process-wide pool of region players that every sampler module of every plug-in instance
// takes from at note-on: 256 at first (each with its 1 MiB ring), topped up by 16 on the main
// thread whenever fewer than 16 are free; a take from an empty pool gives none, or offline waits
// for one (LockFreePtrVectorPool.h).
#include "sampler/engine/SamplerVoice.h"
#include "sampler/stream/LockFreePtrVectorPool.h"

#include <mutex>

namespace Krv {

class SamplerVoicePool : public LockFreePtrVectorPool<SamplerVoice, std::mutex> {
public:
    static constexpr std::size_t kInitialCount = 256;

    // Makes the source pool (and with it the streaming worker) first, so that the teardown, newest
    // first, destroys the players before the sources and stops the worker before either goes.
    SamplerVoicePool();
    ~SamplerVoicePool() override;

    // The process-wide pool, made on first use.
    static SamplerVoicePool& instance();
    // The pool when it exists; makes none (for give-backs that may come during teardown).
    static SamplerVoicePool* existing();
};

} // namespace Krv
