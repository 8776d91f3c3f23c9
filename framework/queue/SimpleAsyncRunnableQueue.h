#pragma once
// Deferred delegate calls between the two threads of a plug-in instance.
//
// Each instance owns two rings of messages {delegate, sender, argument}:
// - toward the main thread (10240 slots), filled from the audio thread. A poster never waits:
//   when the ring is full the message is dropped and counted (a parameter notification loses
//   nothing, the main side re-reads the value);
// - toward the audio thread (256 slots), filled from the main thread. A poster that finds the
//   ring full waits in 1 ms steps for a bounded time, then hands the message to the ring's
//   full-ring hook (by default: a report through the message sink, and the call is dropped).
//
// One consumer at a time. Producers are meant to be one thread at a time too; a producer that
// finds another one appending right now treats the ring as full for that moment, so a host that
// moves its audio callbacks between threads cannot corrupt the ring.
#include "framework/queue/LockFreeQueue.h"
#include "framework/thread/ThreadCheckers.h"
#include "framework/timer/TimerTrigger.h"

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace Sunfold {
void reportDroppedAudioThreadCall();
}

// One deferred call. The delegate is borrowed: the poster keeps it alive until the call has run.
struct SimpleAsyncRunnableQueueMessage {
    Poco::AbstractDelegate<void*>* delegate = nullptr;
    const void* sender = nullptr;
    void* argument = nullptr;
};
static_assert(sizeof(SimpleAsyncRunnableQueueMessage) == 3 * sizeof(void*));

template <class Ring, class Checker>
class SimpleAsyncRunnableQueue {
public:
    using Message = SimpleAsyncRunnableQueueMessage;
    using FullHook = std::function<void(const Message&)>;

    // What a poster does when the ring is full.
    struct FullPolicy {
        bool wait = false;                  // false: drop and count at once
        std::chrono::milliseconds maxWait{0}; // with wait: how long to retry in 1 ms steps
        FullHook hook;                       // with wait: called with the message after that
    };

    SimpleAsyncRunnableQueue(std::uint32_t capacity, FullPolicy policy)
        : ring_(capacity), policy_(std::move(policy))
    {
    }
    SimpleAsyncRunnableQueue(const SimpleAsyncRunnableQueue&) = delete;
    SimpleAsyncRunnableQueue& operator=(const SimpleAsyncRunnableQueue&) = delete;

    // The owner installs its own full-ring hook before posting starts.
    void setFullHook(FullHook hook) { policy_.hook = std::move(hook); }
    // The owner's on-demand timer entry that drains the ring: every post arms it (lock-free).
    // Installed before posting starts.
    void setDrainTrigger(std::shared_ptr<Sunfold::TimerTrigger> trigger) { drainTrigger_ = std::move(trigger); }

    // On the consumer's thread, calls the delegate at once; otherwise posts the call.
    void runOrPost(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument)
    {
        if (Checker::isCurrentThread())
            call({delegate, sender, argument});
        else
            post(delegate, sender, argument);
    }

    // Appends the call; true when it was queued.
    bool post(Poco::AbstractDelegate<void*>* delegate, const void* sender, void* argument)
    {
        const bool queued = append({delegate, sender, argument});
        if (drainTrigger_)
            drainTrigger_->arm();
        return queued;
    }

    // Consumer: runs the oldest call; false when the ring was empty. Exceptions are swallowed.
    bool runOne()
    {
        Message message;
        if (!ring_.tryPop(message))
            return false;
        call(message);
        return true;
    }

    // Consumer: runs calls until the ring is empty; returns how many ran.
    std::size_t runAll()
    {
        std::size_t count = 0;
        while (runOne())
            ++count;
        return count;
    }

    bool isEmpty() const { return ring_.isEmpty(); }
    std::uint32_t size() const { return ring_.size(); }
    std::uint32_t capacity() const { return ring_.capacity(); }
    // Calls dropped because the ring stayed full (or was being appended to by another thread).
    std::uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
    bool append(const Message& message)
    {
        if (!policy_.wait) {
            if (tryAppend(message))
                return true;
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        if (tryAppend(message))
            return true;
        const auto deadline = std::chrono::steady_clock::now() + policy_.maxWait;
        while (!tryAppend(message)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                if (policy_.hook)
                    policy_.hook(message);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    bool tryAppend(const Message& message)
    {
        if (appending_.test_and_set(std::memory_order_acquire))
            return false;
        const bool ok = ring_.tryPush(message);
        appending_.clear(std::memory_order_release);
        return ok;
    }

    static void call(const Message& message)
    {
        if (!message.delegate)
            return;
        try {
            void* argument = message.argument;
            message.delegate->notify(message.sender, argument);
        } catch (...) {
            // A deferred call never takes its consumer down; the next one runs.
        }
    }

    Ring ring_;
    FullPolicy policy_;
    std::atomic_flag appending_ = ATOMIC_FLAG_INIT;
    std::atomic<std::uint64_t> dropped_{0};
    std::shared_ptr<Sunfold::TimerTrigger> drainTrigger_;
};

namespace Sunfold {

using RunnableRing = ::LockFreeQueue<SimpleAsyncRunnableQueueMessage>;

// The instance's ring toward the main thread: filled from the audio thread, never waits.
class MainThreadRunnableQueue : public SimpleAsyncRunnableQueue<RunnableRing, UiThreadRunnableChecker> {
public:
    static constexpr std::uint32_t kDefaultCapacity = 10240;

    explicit MainThreadRunnableQueue(std::uint32_t capacity = kDefaultCapacity)
        : SimpleAsyncRunnableQueue(capacity, FullPolicy{})
    {
    }
};

// The instance's ring toward the audio thread: filled from the main thread, waits a bounded
// time when full, then calls the full-ring hook.
class AudioThreadRunnableQueue
    : public SimpleAsyncRunnableQueue<RunnableRing, AudioThreadRunnableChecker> {
public:
    static constexpr std::uint32_t kDefaultCapacity = 256;
    static constexpr std::chrono::milliseconds kDefaultMaxWait{500};

    explicit AudioThreadRunnableQueue(std::uint32_t capacity = kDefaultCapacity,
                                      std::chrono::milliseconds maxWait = kDefaultMaxWait)
        : SimpleAsyncRunnableQueue(capacity,
                                   FullPolicy{true, maxWait, [](const Message&) { reportDroppedAudioThreadCall(); }})
    {
    }
};

} // namespace Sunfold
