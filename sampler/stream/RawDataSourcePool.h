#pragma once
// The process-wide pool of sample sources that region players take at note-on: 128 at first,
// topped up on the main thread. Every sampler module of every plug-in instance shares it.
// Any pool of objects the worker may touch (sources, players with their rings) stops the worker
// in its destructor, as this one does, before its objects go.
#include "sampler/sample/RawDataSource.h"
#include "sampler/stream/LockFreePtrVectorPool.h"

#include <mutex>

namespace Krv {

class RawDataSourcePool : public LockFreePtrVectorPool<RawDataSource, std::mutex> {
public:
    static constexpr std::size_t kInitialCount = 128;

    // Makes the streaming worker first, so that the worker outlives the pool in the teardown.
    RawDataSourcePool();
    // Stops the worker before the sources go: it may still be reading one.
    ~RawDataSourcePool() override;

    // The process-wide pool, made on first use.
    static RawDataSourcePool& instance();
    // The pool when it exists; makes none (for give-backs that may come during teardown).
    static RawDataSourcePool* existing();
};

} // namespace Krv
