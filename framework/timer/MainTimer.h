#pragma once
// The process-wide main-thread timer service.
//
// Entries {delegate copy, interval in ms, name} run on the main thread when their interval has
// elapsed and go when their delegate answers false. An on-demand entry (added with a trigger) runs
// only once its trigger is armed (see TimerTrigger.h). The main-thread service drives the passes
// (its pump thread when the earliest entry is due, the host's idle calls, or a test by hand);
// elapsed time comes from the service's steady clock. Adding an entry, changing an interval and a
// deferred request wake the pump thread, so that it never sleeps past a due time.
//
// addEntry and removeEntry may be called from any thread. A pass walks a snapshot of the entries
// taken under the lock; only the pass erases entries, so the snapshot stays valid while callbacks
// (or other threads) add and remove entries. A callback may add and remove entries, its own
// included; an entry added during a pass is first considered in the next one.
#include "framework/thread/MainThread.h"
#include "framework/timer/TimerTrigger.h"

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Sunfold {

class MainTimer {
public:
    using TimerDelegate = Poco::AbstractDelegate<void*>;

    // A request for an entry that any thread, the audio thread included, can make without
    // locking or allocating. The requester owns the node and keeps it alive while it may be
    // queued; the next pass turns it into an ordinary entry stamped with the request time.
    class DeferredEntry {
    public:
        DeferredEntry(TimerDelegate& delegate, std::uint32_t intervalMs)
            : delegate_(&delegate), intervalMs_(intervalMs) {}
        DeferredEntry(const DeferredEntry&) = delete;
        DeferredEntry& operator=(const DeferredEntry&) = delete;

        void setInterval(std::uint32_t intervalMs) { intervalMs_.store(intervalMs, std::memory_order_relaxed); }
        bool isQueued() const { return queued_.load(std::memory_order_acquire); }

    private:
        friend class MainTimer;
        TimerDelegate* delegate_;
        std::atomic<std::uint32_t> intervalMs_;
        std::atomic<std::int64_t> stampNs_{0};
        std::atomic<bool> queued_{false};
        DeferredEntry* next_ = nullptr;
    };

    MainTimer();
    ~MainTimer();
    MainTimer(const MainTimer&) = delete;
    MainTimer& operator=(const MainTimer&) = delete;

    // The process-wide timer, created on first use unless onlyLook is true.
    static MainTimer* instance(bool onlyLook = false);
    // One pass of the timer when it exists; creates nothing. Called by the main-thread service.
    static void pumpIfAlive(MainThread::TimePoint now);

    // Appends an entry (a clone of the delegate) stamped now. The same delegate may be added
    // several times; each addition is a separate entry.
    void addEntry(const TimerDelegate& delegate, std::uint32_t intervalMs, const std::string& name = {});
    // The same, on demand: the entry runs only after the trigger is armed, once per arming.
    void addEntry(const TimerDelegate& delegate, std::uint32_t intervalMs, const std::string& name,
                  std::shared_ptr<TimerTrigger> trigger);
    // Marks removed every entry (and drops every queued request) whose delegate equals the given
    // one. Removed entries are never called again and are erased by the next pass.
    void removeEntry(const TimerDelegate& delegate);
    // Marks removed every entry (and drops every queued request) whose delegate the pick answers
    // true for, in one walk: ending many entries at once costs the same as ending one.
    void removeEntries(const std::function<bool(const TimerDelegate&)>& pick);
    // Sets the interval of every entry not marked removed whose delegate equals the given one.
    // The entries' stamps stay, so the new interval counts from the last firing (or creation).
    void setInterval(const TimerDelegate& delegate, std::uint32_t intervalMs);

    // Lock-free, allocation-free entry request; nothing happens while the node is already queued.
    void addEntryDeferred(DeferredEntry& request);
    // Drops the request when it is still queued. Call before the node dies.
    void cancelDeferred(DeferredEntry& request);

    // The earliest time an entry is due (a queued request: at once); none while no entry can run
    // before something arms or adds one. Call where no pass runs at the same time (under the main
    // lock, as the pump thread does).
    std::optional<MainThread::TimePoint> nextDue() const;
    // The same for the process-wide timer when it exists; none without one. Creates nothing.
    static std::optional<MainThread::TimePoint> nextDueIfAlive();

    // One firing pass at the given time. A pass that starts while another is in progress anywhere in
    // the process (a callback that pumps) returns at once.
    void fire(MainThread::TimePoint now);
    void fire() { fire(MainThread::now()); }

    // Called by an entry's delegate during its call in a pass: the entry did not do its work now
    // and waits for it (its delegate must answer true). It keeps its stamp, so it is due again as
    // soon as the pass at or after `until` comes (the next pass for a time up to the pass's own),
    // and its interval counts from its last real firing. Main thread, inside a pass.
    void deferRunningEntry(MainThread::TimePoint until);

    // Entries not marked removed whose delegate equals the given one.
    std::size_t countEntries(const TimerDelegate& delegate) const;
    // Entries in the list, removed ones not yet erased included.
    std::size_t entryCount() const;

private:
    struct Entry {
        std::unique_ptr<TimerDelegate> delegate;
        std::atomic<std::uint32_t> intervalMs{0}; // setInterval may change it during a pass
        MainThread::TimePoint lastFired;
        // A deferred entry is not called before this (main thread: the pass and nextDue).
        MainThread::TimePoint notBefore = MainThread::TimePoint::min();
        std::string name;
        std::shared_ptr<TimerTrigger> trigger; // on-demand entries only
        std::atomic<bool> removed{false};
    };

    // With mutex_ held.
    void adoptDeferredLocked();
    template <class Drop>
    void filterDeferredLocked(Drop&& drop);

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<Entry*> walk_; // the pass's snapshot, kept to reuse its storage
    // What the running entry asked with deferRunningEntry (main thread, during a pass).
    std::optional<MainThread::TimePoint> deferral_;
    std::atomic<DeferredEntry*> deferred_{nullptr};
};

} // namespace Sunfold
