#include "framework/timer/MainTimer.h"

#include "framework/core/Executionner.h"
#include "framework/events/Delegate.h"
#include "framework/thread/UserInput.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Sunfold {

namespace {

// One pass at a time in the whole process: a callback that pumps (a modal loop) must not make
// the timer call an entry again while that entry is still running.
std::atomic<bool> passInProgress{false};

std::int64_t toNs(MainThread::TimePoint t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

const void* keyOf(const MainTimer::TimerDelegate& delegate)
{
    const auto* keyed = dynamic_cast<const DelegateKey*>(delegate.unwrap());
    return keyed ? keyed->delegateKey() : nullptr;
}

} // namespace

bool MainTimer::Later::operator()(const Slot& a, const Slot& b) const
{
    if (a.due != b.due)
        return a.due > b.due;
    if (a.firstDue != b.firstDue)
        return a.firstDue > b.firstDue;
    return a.id > b.id;
}

MainTimer::MainTimer() = default;

MainTimer::~MainTimer()
{
    std::lock_guard lock(mutex_);
    filterDeferredLocked([](DeferredEntry&) { return true; });
    order_.clear();
    added_.clear();
    onDemand_.clear();
    removed_.clear();
    byKey_.clear();
    entries_.clear();
}

MainTimer* MainTimer::instance(bool onlyLook)
{
    return Executionner<MainTimer>::instance(onlyLook);
}

void MainTimer::pumpIfAlive(MainThread::TimePoint now, Pass pass)
{
    if (MainTimer* timer = instance(true))
        timer->fire(now, pass);
}

MainTimer::Entry* MainTimer::addLocked(const TimerDelegate& delegate, std::uint32_t intervalMs,
                                       MainThread::TimePoint stamp, const std::string& name,
                                       std::shared_ptr<TimerTrigger> trigger)
{
    auto entry = std::make_unique<Entry>();
    entry->id = nextId_++;
    entry->delegate.reset(delegate.clone());
    entry->key = keyOf(delegate);
    entry->intervalMs = intervalMs;
    entry->lastFired = stamp;
    entry->name = name;
    entry->trigger = std::move(trigger);
    Entry* added = entry.get();
    added_.push_back(added);
    byKey_.emplace(added->key, added);
    entries_.emplace(added->id, std::move(entry));
    return added;
}

void MainTimer::addEntry(const TimerDelegate& delegate, std::uint32_t intervalMs, const std::string& name)
{
    addEntry(delegate, intervalMs, name, nullptr);
}

void MainTimer::addEntry(const TimerDelegate& delegate, std::uint32_t intervalMs, const std::string& name,
                         std::shared_ptr<TimerTrigger> trigger)
{
    const MainThread::TimePoint stamp = MainThread::now();
    {
        std::lock_guard lock(mutex_);
        addLocked(delegate, intervalMs, stamp, name, std::move(trigger));
    }
    MainThread::wake();
}

template <class Each>
void MainTimer::forEachOfDelegateLocked(const TimerDelegate& delegate, Each&& each) const
{
    const auto [first, last] = byKey_.equal_range(keyOf(delegate));
    for (auto at = first; at != last; ++at) {
        Entry& entry = *at->second;
        if (!entry.delegate)
            throw Poco::NullPointerException("main timer entry without a delegate");
        if (entry.delegate->equals(delegate))
            each(entry);
    }
}

void MainTimer::markRemovedLocked(Entry& entry)
{
    if (entry.removed.exchange(true, std::memory_order_acq_rel))
        return;
    removed_.push_back(&entry);
}

void MainTimer::removeEntry(const TimerDelegate& delegate)
{
    std::lock_guard lock(mutex_);
    forEachOfDelegateLocked(delegate, [&](Entry& entry) { markRemovedLocked(entry); });
    filterDeferredLocked([&](DeferredEntry& request) { return request.delegate_->equals(delegate); });
}

void MainTimer::removeEntries(const std::function<bool(const TimerDelegate&)>& pick)
{
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : entries_) {
        if (!entry->delegate)
            throw Poco::NullPointerException("main timer entry without a delegate");
        if (!entry->removed.load(std::memory_order_acquire) && pick(*entry->delegate))
            markRemovedLocked(*entry);
    }
    filterDeferredLocked([&](DeferredEntry& request) { return pick(*request.delegate_); });
}

void MainTimer::setInterval(const TimerDelegate& delegate, std::uint32_t intervalMs)
{
    {
        std::lock_guard lock(mutex_);
        forEachOfDelegateLocked(delegate, [&](Entry& entry) {
            if (entry.removed.load(std::memory_order_acquire))
                return;
            entry.intervalMs = intervalMs;
            if (entry.place == Place::Ordered)
                orderLocked(entry);
        });
    }
    MainThread::wake();
}

void MainTimer::wakeEntry(const TimerDelegate& delegate, MainThread::TimePoint at)
{
    {
        std::lock_guard lock(mutex_);
        if (passing_ && at > *passing_ && at <= MainThread::now())
            at = *passing_;
        forEachOfDelegateLocked(delegate, [&](Entry& entry) {
            if (entry.removed.load(std::memory_order_acquire) || entry.notBefore <= at)
                return;
            entry.notBefore = at;
            // One called in this pass takes its place at the pass's end, from notBefore.
            if (entry.place == Place::Ordered)
                orderLocked(entry);
        });
    }
    MainThread::wake();
}

void MainTimer::addEntryDeferred(DeferredEntry& request)
{
    if (request.queued_.exchange(true, std::memory_order_acq_rel))
        return;
    request.stampNs_.store(toNs(MainThread::now()), std::memory_order_relaxed);
    DeferredEntry* head = deferred_.load(std::memory_order_relaxed);
    do {
        request.next_ = head;
    } while (!deferred_.compare_exchange_weak(head, &request, std::memory_order_release,
                                              std::memory_order_relaxed));
    MainThread::wake();
}

void MainTimer::cancelDeferred(DeferredEntry& request)
{
    std::lock_guard lock(mutex_);
    filterDeferredLocked([&](DeferredEntry& queued) { return &queued == &request; });
}

template <class Drop>
void MainTimer::filterDeferredLocked(Drop&& drop)
{
    // Producers only push; the consumers (the pass, removal, cancel) hold mutex_, so taking the
    // whole stack and pushing back what stays is safe against concurrent pushes.
    DeferredEntry* list = deferred_.exchange(nullptr, std::memory_order_acquire);
    while (list) {
        DeferredEntry* request = list;
        list = list->next_;
        if (drop(*request)) {
            request->queued_.store(false, std::memory_order_release);
            continue;
        }
        DeferredEntry* head = deferred_.load(std::memory_order_relaxed);
        do {
            request->next_ = head;
        } while (!deferred_.compare_exchange_weak(head, request, std::memory_order_release,
                                                  std::memory_order_relaxed));
    }
}

void MainTimer::adoptDeferredLocked()
{
    DeferredEntry* list = deferred_.exchange(nullptr, std::memory_order_acquire);
    // The stack is newest first; entries keep request order.
    DeferredEntry* ordered = nullptr;
    while (list) {
        DeferredEntry* next = list->next_;
        list->next_ = ordered;
        ordered = list;
        list = next;
    }
    while (ordered) {
        DeferredEntry* request = ordered;
        ordered = ordered->next_;
        addLocked(*request->delegate_,
                  request->intervalMs_.load(std::memory_order_relaxed),
                  MainThread::TimePoint(std::chrono::nanoseconds(request->stampNs_.load(std::memory_order_relaxed))),
                  std::string(),
                  nullptr);
        request->queued_.store(false, std::memory_order_release);
    }
}

void MainTimer::orderLocked(Entry& entry)
{
    if (entry.place == Place::Ordered)
        ++staleSlots_;
    const MainThread::TimePoint firstDue = entry.lastFired + std::chrono::milliseconds(entry.intervalMs);
    order_.push_back(Slot{std::max(entry.notBefore, firstDue), firstDue, entry.id, ++entry.version});
    std::push_heap(order_.begin(), order_.end(), Later());
    entry.place = Place::Ordered;
}

void MainTimer::orderAddedLocked()
{
    for (Entry* entry : added_) {
        if (entry->removed.load(std::memory_order_acquire)) {
            entry->place = Place::None;
            continue;
        }
        // Stamped ahead of the pass (a clock set back before any pass): the wait starts now.
        if (entry->lastFired > lastPass_)
            entry->lastFired = lastPass_;
        if (entry->trigger) {
            entry->place = Place::OnDemand;
            onDemand_.push_back(entry);
        } else {
            orderLocked(*entry);
        }
    }
    added_.clear();
}

MainTimer::Entry* MainTimer::firstOrderedLocked() const
{
    while (!order_.empty()) {
        const Slot& first = order_.front();
        const auto found = entries_.find(first.id);
        Entry* entry = found == entries_.end() ? nullptr : found->second.get();
        const bool live = entry && entry->version == first.version && entry->place == Place::Ordered;
        if (live && !entry->removed.load(std::memory_order_acquire))
            return entry;
        // A removed entry's place (the pass erases it; it needs none), or a stale one.
        if (live)
            entry->place = Place::None;
        else if (staleSlots_ > 0)
            --staleSlots_;
        std::pop_heap(order_.begin(), order_.end(), Later());
        order_.pop_back();
    }
    return nullptr;
}

void MainTimer::eraseRemovedLocked()
{
    const auto isRemoved = [](const Entry* entry) { return entry->removed.load(std::memory_order_acquire); };
    added_.erase(std::remove_if(added_.begin(), added_.end(), isRemoved), added_.end());
    onDemand_.erase(std::remove_if(onDemand_.begin(), onDemand_.end(), isRemoved), onDemand_.end());
    for (Entry* entry : removed_) {
        if (entry->place == Place::Ordered)
            ++staleSlots_;
        const auto [first, last] = byKey_.equal_range(entry->key);
        for (auto at = first; at != last; ++at)
            if (at->second == entry) {
                byKey_.erase(at);
                break;
            }
        entries_.erase(entry->id);
    }
    removed_.clear();
    // The places of erased and moved entries: dropped once they are most of the order.
    if (staleSlots_ > 64 && staleSlots_ > order_.size() / 2) {
        order_.clear();
        staleSlots_ = 0;
        for (auto& [id, entry] : entries_)
            if (entry->place == Place::Ordered) {
                entry->place = Place::None;
                orderLocked(*entry);
            }
    }
}

void MainTimer::orderAgainLocked()
{
    for (Entry* entry : again_) {
        if (entry->removed.load(std::memory_order_acquire))
            entry->place = Place::None;
        else
            orderLocked(*entry);
    }
    again_.clear();
}

void MainTimer::restartWaitsLocked(MainThread::TimePoint now)
{
    order_.clear();
    staleSlots_ = 0;
    for (auto& [id, entry] : entries_) {
        if (entry->lastFired > now) {
            entry->lastFired = now;
            entry->notBefore = MainThread::TimePoint::min();
        }
        if (entry->place == Place::Ordered) {
            entry->place = Place::None;
            orderLocked(*entry);
        }
    }
}

bool MainTimer::invoke(Entry& entry)
{
    // Lowered before the call: an arming while the entry runs makes it run again.
    if (entry.trigger)
        entry.trigger->take();
    deferral_.reset();
    try {
        void* argument = nullptr;
        return entry.delegate->notify(this, argument);
    } catch (...) {
        // A failing entry stays and waits its interval again (armed again when on demand: its
        // work is still there); the entries after it run.
        if (entry.trigger)
            entry.trigger->armed_.store(true, std::memory_order_release);
        return true;
    }
}

bool MainTimer::settleLocked(Entry& entry, bool keep, MainThread::TimePoint now)
{
    const bool waits = keep && deferral_.has_value();
    if (!keep)
        markRemovedLocked(entry);
    if (waits) {
        entry.notBefore = *deferral_;
    } else {
        entry.lastFired = now;
        entry.notBefore = MainThread::TimePoint::min();
    }
    if (entry.trigger)
        entry.place = Place::OnDemand;
    else if (entry.removed.load(std::memory_order_acquire))
        entry.place = Place::None;
    else
        again_.push_back(&entry);
    return waits;
}

void MainTimer::fire(MainThread::TimePoint now, Pass pass)
{
    if (passInProgress.exchange(true, std::memory_order_acq_rel))
        return;
    // What the entries do is not the user's, also when a pop-up's loop runs them inside a click.
    const UserInput::Aside aside;
    // What the entries arm meanwhile is the pass's own, not a waiting block's ask.
    struct Passing {
        Passing() { TimerTrigger::tlsPassing_ = true; }
        ~Passing() { TimerTrigger::tlsPassing_ = false; }
    } passing;
    const bool served = MainThread::isServeAwaited();
    try {
        {
            std::lock_guard lock(mutex_);
            adoptDeferredLocked();
            // A clock set back (an injected clock) restarts the waits instead of stopping entries.
            if (now < lastPass_)
                restartWaitsLocked(now);
            lastPass_ = now;
            passing_ = now;
            orderAddedLocked();
            walk_ = onDemand_;
        }

        // The pass's own work: the calls that only answered that they wait, and what it does
        // between calls (the clock read once a call: what comes after a call that did its work
        // counts as that work). Of the service's clock, the one every main-timer decision reads.
        MainThread::TimePoint mark = MainThread::now();
        MainThread::Clock::duration upkeep{0};
        // A pass calls one entry at least: host calls that take the main lock one after another
        // (a host polling texts without a pause) would otherwise hold every pass back, and what
        // the entries drain (the event queue a host thread's changes fill) would never be drained.
        bool calledOne = false;
        const auto mustStop = [&] { return calledOne && (MainThread::isLockAwaited() || upkeep > kPassUpkeep); };
        // After a call: its entry's next place (under the lock), and the time it took.
        const auto settle = [&](Entry& entry, bool keep) {
            calledOne = true;
            const bool waited = settleLocked(entry, keep, now);
            const auto end = MainThread::now();
            if (waited)
                upkeep += end - mark;
            mark = end;
        };

        for (Entry* entry : walk_) {
            if (mustStop())
                break;
            const TimerTrigger& trigger = *entry->trigger;
            if (pass == Pass::served && !trigger.servesWaitingBlocks())
                continue;
            {
                std::lock_guard lock(mutex_);
                // A waiting block's ask runs now.
                const bool asked = served && trigger.isAsked();
                if (entry->removed.load(std::memory_order_acquire) || !trigger.isArmed() || now < entry->notBefore ||
                    (!asked && now < entry->lastFired + std::chrono::milliseconds(entry->intervalMs)))
                    continue;
            }
            const bool keep = invoke(*entry);
            {
                std::lock_guard lock(mutex_);
                settle(*entry, keep);
            }
            if (trigger.servesWaitingBlocks())
                MainThread::servedProgressMade();
        }
        // The due entries in order, one lock a call (the last call's settling and the next one's
        // taking); none in a pass that only serves waiting blocks.
        Entry* called = nullptr;
        bool keep = true;
        while (pass == Pass::all) {
            Entry* next = nullptr;
            {
                std::lock_guard lock(mutex_);
                if (called)
                    settle(*called, keep);
                if (!mustStop() && (next = firstOrderedLocked()) != nullptr) {
                    if (order_.front().due > now) {
                        next = nullptr;
                    } else {
                        std::pop_heap(order_.begin(), order_.end(), Later());
                        order_.pop_back();
                        next->place = Place::Running;
                    }
                }
            }
            if (!next)
                break;
            called = next;
            keep = invoke(*next);
        }

        std::lock_guard lock(mutex_);
        orderAgainLocked();
        walk_.clear();
        eraseRemovedLocked();
        passing_.reset();
    } catch (...) {
        // Only allocation can fail here; the pass ends and the next one starts afresh.
        std::lock_guard lock(mutex_);
        orderAgainLocked();
        passing_.reset();
    }
    passInProgress.store(false, std::memory_order_release);
}

void MainTimer::deferRunningEntry(MainThread::TimePoint until)
{
    deferral_ = until;
}

std::optional<MainThread::TimePoint> MainTimer::nextDue() const
{
    std::lock_guard lock(mutex_);
    if (deferred_.load(std::memory_order_acquire) != nullptr)
        return MainThread::now();
    std::optional<MainThread::TimePoint> earliest;
    const bool served = MainThread::isServeAwaited();
    const auto consider = [&](const Entry& entry) {
        if (entry.removed.load(std::memory_order_acquire) || (entry.trigger && !entry.trigger->isArmed()))
            return;
        // A waiting block's ask is due now.
        const auto since = served && entry.trigger && entry.trigger->isAsked()
                               ? MainThread::TimePoint::min()
                               : entry.lastFired + std::chrono::milliseconds(entry.intervalMs);
        const auto due = std::max(entry.notBefore, since);
        if (!earliest || due < *earliest)
            earliest = due;
    };
    for (const Entry* entry : added_)
        consider(*entry);
    for (const Entry* entry : onDemand_)
        consider(*entry);
    if (firstOrderedLocked() != nullptr && (!earliest || order_.front().due < *earliest))
        earliest = order_.front().due;
    return earliest;
}

std::optional<MainThread::TimePoint> MainTimer::nextDueIfAlive()
{
    if (MainTimer* timer = instance(true))
        return timer->nextDue();
    return std::nullopt;
}

std::size_t MainTimer::countEntries(const TimerDelegate& delegate) const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    forEachOfDelegateLocked(delegate, [&](const Entry& entry) {
        if (!entry.removed.load(std::memory_order_acquire))
            ++count;
    });
    return count;
}

std::size_t MainTimer::entryCount() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace Sunfold
