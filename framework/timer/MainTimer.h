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
// addEntry and removeEntry may be called from any thread. A callback may add and remove entries,
// its own included; an entry added during a pass is first considered in the next one.
//
// The entries wait in order of their due times, and those of one delegate's receiver are found
// together, so that the timer's own work stays small however many entries there are (a script
// can make tens of thousands of timers): a pass takes only the due entries, in the order they came
// due (those due at the same time in the order they were added), adding, removing, ending or
// changing one entry is a lookup, and the next due time is the first of the order. A pass stops
// taking entries, once it has called one, when a thread waits for the main lock (a host's call goes
// first; one entry at least, so that host calls one after another do not hold every pass back) or
// once its own work (the entries that only answered that they wait, deferRunningEntry, and the
// order's upkeep) has taken kPassUpkeep of the service's clock; what is still due runs in the next
// pass.
//
// While a block waits offline for the main thread's work (MainThread::ServedWait), an on-demand
// entry that serves waiting blocks and was asked for (TimerTrigger) runs at the next pass whatever
// its interval, and a pass of those entries alone (Pass::served) serves the block while the host's
// idle calls keep the other entries for themselves.
#include "framework/thread/MainThread.h"
#include "framework/timer/TimerTrigger.h"

#include <Poco/AbstractDelegate.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Sunfold {

class MainTimer {
public:
    using TimerDelegate = Poco::AbstractDelegate<void*>;

    // The most a pass spends on its own work before it leaves the entries still due to the next.
    static constexpr std::chrono::milliseconds kPassUpkeep{2};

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

    // What a pass runs: every entry due, or only the on-demand entries that serve waiting blocks.
    enum class Pass { all, served };

    // The process-wide timer, created on first use unless onlyLook is true.
    static MainTimer* instance(bool onlyLook = false);
    // One pass of the timer when it exists; creates nothing. Called by the main-thread service.
    static void pumpIfAlive(MainThread::TimePoint now, Pass pass = Pass::all);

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
    void fire(MainThread::TimePoint now, Pass pass = Pass::all);
    void fire() { fire(MainThread::now()); }

    // Called by an entry's delegate during its call in a pass: the entry did not do its work now
    // and waits for it (its delegate must answer true). It keeps its stamp, so it is due again as
    // soon as the pass at or after `until` comes (the next pass for a time up to the pass's own),
    // and its interval counts from its last real firing. Main thread, inside a pass.
    void deferRunningEntry(MainThread::TimePoint until);
    // The entries of the delegate that wait (deferRunningEntry) past `at` are due at `at` instead:
    // what they waited for comes sooner. A lookup, as removeEntry is. During a pass, a time that has
    // come is the pass's own: the entry is asked in that pass, after those due before it. Any
    // thread.
    void wakeEntry(const TimerDelegate& delegate, MainThread::TimePoint at);

    // Entries not marked removed whose delegate equals the given one.
    std::size_t countEntries(const TimerDelegate& delegate) const;
    // Entries in the list, removed ones not yet erased included.
    std::size_t entryCount() const;

private:
    // Where an entry waits.
    enum class Place {
        Added, // since the last pass began: the next pass orders it
        Ordered, // in the order of due times
        OnDemand, // among the on-demand entries, looked at by every pass
        Running, // taken by the pass that calls it
        None, // marked removed and out of every place: the pass erases it
    };

    struct Entry {
        std::uint64_t id = 0;
        std::unique_ptr<TimerDelegate> delegate;
        const void* key = nullptr; // the delegate's (Sunfold::DelegateKey)
        std::uint32_t intervalMs = 0;
        MainThread::TimePoint lastFired;
        // A deferred entry is not called before this.
        MainThread::TimePoint notBefore = MainThread::TimePoint::min();
        std::string name;
        std::shared_ptr<TimerTrigger> trigger; // on-demand entries only
        std::atomic<bool> removed{false};
        Place place = Place::Added;
        // Moves on each time the entry takes a new place in the order: older places are stale.
        std::uint64_t version = 0;
    };

    // A place in the order of due times; entries due at the same time go in the order they came
    // due (a deferred entry by the time it was first due), then in the order they were added.
    struct Slot {
        MainThread::TimePoint due;
        MainThread::TimePoint firstDue;
        std::uint64_t id;
        std::uint64_t version;
    };
    struct Later {
        bool operator()(const Slot& a, const Slot& b) const;
    };

    // ---- With mutex_ held ----
    void adoptDeferredLocked();
    template <class Drop>
    void filterDeferredLocked(Drop&& drop);
    Entry* addLocked(const TimerDelegate& delegate, std::uint32_t intervalMs, MainThread::TimePoint stamp,
                     const std::string& name, std::shared_ptr<TimerTrigger> trigger);
    void markRemovedLocked(Entry& entry);
    // The entries added since the last pass join the order (or the on-demand ones).
    void orderAddedLocked();
    // Gives the entry its place in the order, from its stamp, interval and deferral.
    void orderLocked(Entry& entry);
    // The first ordered entry that is not stale; null when none.
    Entry* firstOrderedLocked() const;
    // Erases the entries marked removed that no pass is calling, and drops stale places once they
    // outnumber the live ones.
    void eraseRemovedLocked();
    // The entries this pass called that wait on: in the order, after it.
    void orderAgainLocked();
    // A clock set back (an injected clock): every wait restarts from `now`.
    void restartWaitsLocked(MainThread::TimePoint now);
    template <class Each>
    void forEachOfDelegateLocked(const TimerDelegate& delegate, Each&& each) const;

    // ---- Main thread, during a pass ----
    // Calls the entry (taken from its place), outside the lock: false when it asks to go.
    bool invoke(Entry& entry);
    // Then, under the lock, gives it its next place. True when it only answered that it waits.
    bool settleLocked(Entry& entry, bool keep, MainThread::TimePoint now);

    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Entry>> entries_;
    // The entries by their delegate's key.
    std::unordered_multimap<const void*, Entry*> byKey_;
    // A binary heap on Later: the first due on top. Stale places are skipped when met.
    mutable std::vector<Slot> order_;
    mutable std::size_t staleSlots_ = 0;
    std::vector<Entry*> added_;
    std::vector<Entry*> onDemand_;
    std::vector<Entry*> removed_; // marked removed, erased by the end of the next pass
    // The time of the last pass, to tell a clock set back.
    MainThread::TimePoint lastPass_ = MainThread::TimePoint::min();
    // While a pass runs: its time.
    std::optional<MainThread::TimePoint> passing_;

    // ---- Main thread, during a pass ----
    std::vector<Entry*> walk_; // the on-demand entries this pass looks at
    std::vector<Entry*> again_; // called by this pass and due again by its time: ordered after it
    // What the running entry asked with deferRunningEntry.
    std::optional<MainThread::TimePoint> deferral_;

    std::atomic<DeferredEntry*> deferred_{nullptr};
};

} // namespace Sunfold
