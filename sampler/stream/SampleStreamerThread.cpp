#include "sampler/stream/SampleStreamerThread.h"

#include "framework/core/Executionner.h"
#include "framework/thread/ThreadPool.h"
#include "sampler/sample/SampleMetaDataRegistry.h"
#include "sampler/stream/SampleStreamer.h"

#include <Poco/Thread.h>

#include <pthread.h>

namespace Krv {

SampleStreamerThread::SampleStreamerThread()
{
    // The services the worker uses are made (and registered for teardown) before it, so that
    // they go after it: the sample descriptions it reads through and the thread pool it runs on.
    SampleMetaDataRegistry::instance();
    Sunfold::ThreadPool* pool = Sunfold::ThreadPool::instance();
    loopRunning_ = true;
    try {
        pool->start(loop_);
    } catch (...) {
        loopRunning_ = false;
        throw;
    }
    running_.store(true, std::memory_order_release);
}

SampleStreamerThread::~SampleStreamerThread()
{
    stop();
}

SampleStreamerThread& SampleStreamerThread::instance()
{
    return *Executionner<SampleStreamerThread>::instance(false);
}

void SampleStreamerThread::stopProcessWorker()
{
    if (SampleStreamerThread* worker = Executionner<SampleStreamerThread>::instance(true))
        worker->stop();
}

void SampleStreamerThread::stop()
{
    {
        // Producers check running_ under this mutex, so no request is queued after the stop.
        std::lock_guard<std::mutex> lock(producerMutex_);
        if (!running_.exchange(false, std::memory_order_acq_rel))
            return;
    }
    stopping_.store(true, std::memory_order_release);
    held_.store(false, std::memory_order_release);
    wake();
    std::unique_lock lock(loopMutex_);
    loopEnded_.wait(lock, [this] { return !loopRunning_; });
}

void SampleStreamerThread::wake() noexcept
{
    try {
        event_.set();
    } catch (...) {
        // "cannot signal event": the next request or stop signals again.
        signalFailures_.fetch_add(1, std::memory_order_relaxed);
    }
}

bool SampleStreamerThread::post(SampleStreamer* streamer, uint64_t frames) noexcept
{
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(producerMutex_);
        if (running_.load(std::memory_order_acquire))
            queued = queue_.tryPush(Request{streamer, frames});
    }
    if (queued)
        wake();
    return queued;
}

void SampleStreamerThread::postHandBack(SampleStreamer* streamer) noexcept
{
    SampleStreamer* head = handBacks_.load(std::memory_order_relaxed);
    do {
        streamer->nextHandBack_ = head;
    } while (!handBacks_.compare_exchange_weak(head, streamer, std::memory_order_acq_rel, std::memory_order_relaxed));
    wake();
}

void SampleStreamerThread::hold(bool held)
{
    held_.store(held, std::memory_order_release);
    if (!held)
        wake();
}

void SampleStreamerThread::run()
{
    // Named while it streams, so that a look at the process's threads finds it; the pooled thread
    // gets its name back as it goes back to the pool.
    char pooledName[16] = {};
    const bool named = pthread_getname_np(pthread_self(), pooledName, sizeof pooledName) == 0;
    pthread_setname_np(pthread_self(), kThreadName);
    try {
        if (Poco::Thread* thread = Poco::Thread::current())
            thread->setPriority(Poco::Thread::PRIO_HIGHEST);
    } catch (...) {
        // Best effort: the normal scheduler may refuse; the worker runs at normal priority then.
    }
    while (!stopping_.load(std::memory_order_acquire)) {
        event_.wait();
        if (stopping_.load(std::memory_order_acquire))
            break;
        if (held_.load(std::memory_order_acquire))
            continue; // hold(false) wakes the worker again
        drain();
        handBackFinished();
    }
    try {
        // The pooled thread goes back to the pool as it came.
        if (Poco::Thread* thread = Poco::Thread::current())
            thread->setPriority(Poco::Thread::PRIO_NORMAL);
    } catch (...) {
    }
    if (named)
        pthread_setname_np(pthread_self(), pooledName);
    std::lock_guard lock(loopMutex_);
    loopRunning_ = false;
    loopEnded_.notify_all(); // the last touch of this object by the worker
}

void SampleStreamerThread::drain()
{
    Request request;
    while (queue_.tryPop(request)) {
        if (!request.streamer)
            break;
        request.streamer->serviceRefill(request.frames);
        served_.fetch_add(1, std::memory_order_acq_rel);
        // No yield between entries: under Linux's normal scheduler a yield hands the core to every
        // other runnable thread, so on a busy machine each refill waited a whole round of them and
        // a full queue took seconds to drain, while players ran dry.
        if (held_.load(std::memory_order_acquire))
            break;
    }
}

void SampleStreamerThread::handBackFinished()
{
    SampleStreamer* streamer = handBacks_.exchange(nullptr, std::memory_order_acq_rel);
    while (streamer) {
        // The callback may give the player back and a new note reuse it: read the link first.
        SampleStreamer* next = streamer->nextHandBack_;
        streamer->handBack();
        streamer = next;
    }
}

} // namespace Krv
