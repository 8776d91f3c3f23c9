#pragma once
// The streaming worker: one thread for the whole process that keeps the rings of all region
// players filled. Audio threads of every plug-in instance post refill requests into one queue of
// 1024 entries (at most 1023 waiting), serialised by a producer mutex held for one push (a plain
// std::mutex, which fails only on misuse, so posting cannot throw), and wake the worker with an
// event; the worker drains the queue without a lock. Players that finish with their data file open
// are handed back through a list that never fills (a link in each streamer), so that the file is
// closed on the worker and never on the audio thread.
//
// The worker runs on the framework's thread pool and asks for the highest priority POCO offers
// (best effort: under Linux's normal scheduler that changes nothing). It runs until stop(), which
// the pools call before they go, so that it never touches a ring that has been freed. Its loop is
// an activity of its own (stop flag, end signal under a mutex) rather than Poco::Activity, whose
// end signal is still being set when its waiter returns, so it could not be destroyed at once.
#include "framework/queue/LockFreeQueue.h"

#include <Poco/Event.h>
#include <Poco/Runnable.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Krv {

class SampleStreamer;

class SampleStreamerThread {
public:
    static constexpr uint32_t kQueueSize = 1024;
    // The thread's name while it runs the worker (at most 15 characters).
    static constexpr const char* kThreadName = "Sampler stream";

    // Starts the worker.
    SampleStreamerThread();
    // Stops and joins the worker.
    ~SampleStreamerThread();
    SampleStreamerThread(const SampleStreamerThread&) = delete;
    SampleStreamerThread& operator=(const SampleStreamerThread&) = delete;

    // The process-wide worker, made on first use.
    static SampleStreamerThread& instance();
    // Stops and joins the process-wide worker when it exists; makes none. For teardown.
    static void stopProcessWorker();

    // ---- Any audio thread ----

    // Queues a refill of frames frames for the streamer and wakes the worker. False, and nothing
    // queued, when the queue is full or the worker has stopped.
    bool post(SampleStreamer* streamer, uint64_t frames) noexcept;
    // Hands a finished streamer to the worker, which closes its data and calls its completion
    // callback. Never fails.
    void postHandBack(SampleStreamer* streamer) noexcept;

    // ---- Main thread ----

    // Stops and joins the worker; requests are refused afterwards. Idempotent.
    void stop();
    bool isRunning() const { return running_.load(std::memory_order_acquire); }

    // Test hook: while held the worker takes nothing from the queue.
    void hold(bool held);

    // ---- Any thread: figures ----

    uint32_t queued() const { return queue_.size(); }
    // Refill requests the worker has served.
    uint64_t served() const { return served_.load(std::memory_order_acquire); }
    // Wake-ups that failed to signal the event ("cannot signal event"; the next one signals again).
    uint64_t signalFailures() const { return signalFailures_.load(std::memory_order_relaxed); }

private:
    struct Request {
        SampleStreamer* streamer = nullptr;
        uint64_t frames = 0;
    };

    class Loop : public Poco::Runnable {
    public:
        explicit Loop(SampleStreamerThread& owner) : owner_(owner) {}
        void run() override { owner_.run(); }

    private:
        SampleStreamerThread& owner_;
    };

    void run();
    void drain();
    void handBackFinished();
    void wake() noexcept;

    LockFreeQueue<Request> queue_{kQueueSize};
    std::mutex producerMutex_;
    Poco::Event event_{Poco::Event::EVENT_AUTORESET};
    std::atomic<SampleStreamer*> handBacks_{nullptr};
    std::atomic<bool> held_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> served_{0};
    std::atomic<uint64_t> signalFailures_{0};
    std::atomic<bool> stopping_{false};
    std::mutex loopMutex_;
    std::condition_variable loopEnded_;
    bool loopRunning_ = false; // under loopMutex_
    Loop loop_{*this};
};

} // namespace Krv
