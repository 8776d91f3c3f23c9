#include "framework/timer/MainTimer.h"

#include "framework/core/Executionner.h"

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

} // namespace

MainTimer::MainTimer() = default;

MainTimer::~MainTimer()
{
    std::lock_guard lock(mutex_);
    filterDeferredLocked([](DeferredEntry&) { return true; });
    entries_.clear();
}

MainTimer* MainTimer::instance(bool onlyLook)
{
    return Executionner<MainTimer>::instance(onlyLook);
}

void MainTimer::pumpIfAlive(MainThread::TimePoint now)
{
    if (MainTimer* timer = instance(true))
        timer->fire(now);
}

void MainTimer::addEntry(const TimerDelegate& delegate, std::uint32_t intervalMs, const std::string& name)
{
    addEntry(delegate, intervalMs, name, nullptr);
}

void MainTimer::addEntry(const TimerDelegate& delegate, std::uint32_t intervalMs, const std::string& name,
                         std::shared_ptr<TimerTrigger> trigger)
{
    auto entry = std::make_unique<Entry>();
    entry->delegate.reset(delegate.clone());
    entry->intervalMs = intervalMs;
    entry->lastFired = MainThread::now();
    entry->name = name;
    entry->trigger = std::move(trigger);
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    MainThread::wake();
}

void MainTimer::removeEntry(const TimerDelegate& delegate)
{
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (!entry->delegate)
            throw Poco::NullPointerException("main timer entry without a delegate");
        if (entry->delegate->equals(delegate))
            entry->removed.store(true, std::memory_order_release);
    }
    filterDeferredLocked([&](DeferredEntry& request) { return request.delegate_->equals(delegate); });
}

void MainTimer::removeEntries(const std::function<bool(const TimerDelegate&)>& pick)
{
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_) {
        if (!entry->delegate)
            throw Poco::NullPointerException("main timer entry without a delegate");
        if (pick(*entry->delegate))
            entry->removed.store(true, std::memory_order_release);
    }
    filterDeferredLocked([&](DeferredEntry& request) { return pick(*request.delegate_); });
}

void MainTimer::setInterval(const TimerDelegate& delegate, std::uint32_t intervalMs)
{
    std::lock_guard lock(mutex_);
    for (auto& entry : entries_)
        if (!entry->removed.load(std::memory_order_acquire) && entry->delegate->equals(delegate))
            entry->intervalMs.store(intervalMs, std::memory_order_relaxed);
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
        auto entry = std::make_unique<Entry>();
        entry->delegate.reset(request->delegate_->clone());
        entry->intervalMs = request->intervalMs_.load(std::memory_order_relaxed);
        entry->lastFired = MainThread::TimePoint(
            std::chrono::nanoseconds(request->stampNs_.load(std::memory_order_relaxed)));
        entries_.push_back(std::move(entry));
        request->queued_.store(false, std::memory_order_release);
    }
}

void MainTimer::fire(MainThread::TimePoint now)
{
    if (passInProgress.exchange(true, std::memory_order_acq_rel))
        return;
    try {
        {
            std::lock_guard lock(mutex_);
            adoptDeferredLocked();
            walk_.clear();
            for (auto& entry : entries_)
                walk_.push_back(entry.get());
        }

        for (Entry* entry : walk_) {
            if (entry->removed.load(std::memory_order_acquire))
                continue;
            // A clock set back (an injected clock) restarts the wait instead of stopping the entry.
            if (now < entry->lastFired) {
                entry->lastFired = now;
                entry->notBefore = MainThread::TimePoint::min();
            }
            const auto elapsedUs =
                std::chrono::duration_cast<std::chrono::microseconds>(now - entry->lastFired).count();
            if (entry->trigger && !entry->trigger->isArmed())
                continue;
            if (now < entry->notBefore)
                continue;
            if (elapsedUs / 1000 < static_cast<std::int64_t>(entry->intervalMs.load(std::memory_order_relaxed)))
                continue;
            // Lowered before the call: an arming while the entry runs makes it run again.
            if (entry->trigger)
                entry->trigger->take();
            bool keep = true;
            deferral_.reset();
            try {
                void* argument = nullptr;
                keep = entry->delegate->notify(this, argument);
            } catch (...) {
                // A failing entry stays and waits its interval again (armed again when on demand:
                // its work is still there); the entries after it run.
                if (entry->trigger)
                    entry->trigger->armed_.store(true, std::memory_order_release);
            }
            if (keep && deferral_)
                entry->notBefore = *deferral_;
            else if (keep)
                entry->lastFired = now;
            else
                entry->removed.store(true, std::memory_order_release);
        }

        std::lock_guard lock(mutex_);
        walk_.clear();
        entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                      [](const std::unique_ptr<Entry>& e) {
                                          return e->removed.load(std::memory_order_acquire);
                                      }),
                       entries_.end());
    } catch (...) {
        // Only allocation can fail here; the pass ends and the next one starts afresh.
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
    for (const auto& entry : entries_) {
        if (entry->removed.load(std::memory_order_acquire))
            continue;
        if (entry->trigger && !entry->trigger->isArmed())
            continue;
        const auto due =
            std::max(entry->notBefore,
                     entry->lastFired + std::chrono::milliseconds(entry->intervalMs.load(std::memory_order_relaxed)));
        if (!earliest || due < *earliest)
            earliest = due;
    }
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
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
        return !e->removed.load(std::memory_order_acquire) && e->delegate->equals(delegate);
    }));
}

std::size_t MainTimer::entryCount() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace Sunfold
