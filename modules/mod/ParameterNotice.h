#pragma once
// Tells the main side that the audio thread stored module parameters (MIDI learn, a pad position
// written back by a modulation link).
//
// post runs on the audio thread: it marks the parameter in a bit set and, when no notice is on
// its way yet, posts one deferred call through the instance's main-ward ring (it never waits:
// a full ring drops the call and counts it, and the next post tries again). It allocates
// nothing and takes no lock. The view is asked for its throttled refresh at once, which is
// lock-free too. On the main thread the call hands the marked parameters to the listener.
//
// A posted call names the notice, and the module may go before the ring is drained: the call goes
// through one process-wide delegate that delivers only to notices still alive (a main-thread list
// that notices enter and leave as they are made and destroyed, never touched by post).

#include "framework/events/Delegate.h"

#include <atomic>
#include <cstdint>

namespace Sunfold {
class InternalPlugin;
} // namespace Sunfold

namespace Krv {

class ParameterNotice {
public:
    // Main thread: hears which parameters the audio thread changed (bit i: parameter i).
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void parametersChangedOnAudioThread(std::uint64_t indices) = 0;
    };

    ParameterNotice(Sunfold::InternalPlugin* module, Listener* listener);
    ~ParameterNotice();
    ParameterNotice(const ParameterNotice&) = delete;
    ParameterNotice& operator=(const ParameterNotice&) = delete;

    // Any thread (meant for the audio thread). Indices from 64 on are not marked.
    void post(int index) noexcept;
    // Main thread: delivers what is marked now (what a posted call does when it runs).
    void deliver();
    // Notices the ring dropped because it was full.
    std::uint64_t getDropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    class Dispatcher;

    Sunfold::InternalPlugin* module_;
    Listener* listener_;
    std::atomic<std::uint64_t> pending_{0};
    std::atomic<bool> posted_{false};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace Krv
