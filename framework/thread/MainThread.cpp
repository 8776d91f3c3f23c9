#include "framework/thread/MainThread.h"

#include "framework/core/Immortal.h"
#include "framework/timer/MainTimer.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Sunfold {

namespace {

using namespace std::chrono;

thread_local int tlsMainLockDepth = 0;
thread_local bool tlsAudioThread = false;
thread_local bool tlsServingWhileHostIdles = false;

// Control block of one pump thread; shared with the thread so that a thread told to stop can
// finish on its own (for example when the last user goes from inside a pass on the pump thread).
struct PumpControl {
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct ServiceState {
    std::recursive_mutex mainLock;

    std::mutex control; // guards users, pump, manual
    int users = 0;
    bool manual = false;
    std::shared_ptr<PumpControl> pump;

    std::atomic<bool> manualClock{false};
    std::atomic<std::int64_t> manualTimeNs{0};
    std::atomic<std::int64_t> lastHostIdleNs{INT64_MIN / 2};
    std::atomic<std::uint64_t> pumpPasses{0};
    std::atomic<std::uint64_t> pumpWakeups{0};
    // The pump thread's futex word: every wake moves it on, so a sleep that starts after a wake
    // (the pump read the word before the wake) returns at once.
    std::atomic<std::uint32_t> wakeWord{0};
    // Threads blocked in lock() (the host's calls): while one waits, the pump thread starts no
    // pass and scripts start no scheduled work, so the call waits for what runs now at most.
    std::atomic<int> lockWaiters{0};
    // Blocks waiting offline for the main thread's work (ServedWait), and the word they sleep on:
    // it moves on each time an entry that serves them has run.
    std::atomic<int> servedWaits{0};
    std::atomic<std::uint32_t> servedWord{0};
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Never destroyed: the main lock must outlive every static destructor that might take it.
ServiceState& state()
{
    static Immortal<ServiceState> s;
    return s.get();
}

std::int64_t realNowNs()
{
    return duration_cast<nanoseconds>(MainThread::Clock::now().time_since_epoch()).count();
}

std::uint32_t* futexWord(std::atomic<std::uint32_t>& word)
{
    return reinterpret_cast<std::uint32_t*>(&word);
}

std::uint32_t* futexWord(ServiceState& s)
{
    return futexWord(s.wakeWord);
}

void wakeAll(ServiceState& s) noexcept
{
    s.wakeWord.fetch_add(1, std::memory_order_acq_rel);
    syscall(SYS_futex, futexWord(s), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Sleeps until the word moves on from `seen` or the steady clock reaches `until` (none: no
// deadline). The steady clock is CLOCK_MONOTONIC, the clock of an absolute futex wait.
void sleepUntil(ServiceState& s, std::uint32_t seen, std::optional<MainThread::TimePoint> until)
{
    timespec deadline{};
    if (until) {
        const auto ns = duration_cast<nanoseconds>(until->time_since_epoch()).count();
        if (ns <= realNowNs())
            return;
        deadline.tv_sec = static_cast<time_t>(ns / 1000000000);
        deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    syscall(SYS_futex, futexWord(s), FUTEX_WAIT_BITSET_PRIVATE, seen, until ? &deadline : nullptr, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void runPass(MainTimer::Pass pass = MainTimer::Pass::all)
{
    try {
        MainTimer::pumpIfAlive(MainThread::now(), pass);
    } catch (...) {
        // A pass never lets anything escape into the pump thread or the host's idle call.
    }
}

// The time of the next pass the pump thread owes: the timer's earliest due entry, never sooner
// than kPassPeriod after the pass that just ran ended (a long pass leaves the host's threads that
// much room too) unless a block waits for it; none while nothing is due (a wake comes first).
std::optional<MainThread::TimePoint> nextPass(MainThread::TimePoint passEnd)
{
    std::optional<MainThread::TimePoint> due;
    try {
        due = MainTimer::nextDueIfAlive();
    } catch (...) {
        due = passEnd; // cannot tell: poll as before
    }
    if (due && *due < passEnd + MainThread::kPassPeriod && !MainThread::isServeAwaited())
        due = passEnd + MainThread::kPassPeriod;
    return due;
}

// Takes the main lock for the pump thread: in short steps, so that a user holding it can stop and
// join us, and behind every host call waiting for it (the lock is not fair, and a pass taken ahead
// of a waiting call would make it wait for that pass too, and the next, after every pass). False
// when told to stop meanwhile.
bool lockForPass(ServiceState& s, const PumpControl& ctl)
{
    while (!ctl.stop.load(std::memory_order_acquire)) {
        if (s.lockWaiters.load(std::memory_order_acquire) == 0 && s.mainLock.try_lock()) {
            // One may have begun to wait meanwhile: it goes first.
            if (s.lockWaiters.load(std::memory_order_acquire) == 0)
                return true;
            s.mainLock.unlock();
        }
        std::this_thread::sleep_for(MainThread::kLockStep);
    }
    return false;
}

void pumpLoop(std::shared_ptr<PumpControl> ctl)
{
    pthread_setname_np(pthread_self(), MainThread::kPumpThreadName);
    auto& s = state();
    std::optional<MainThread::TimePoint> next = MainThread::Clock::now();
    // The wake word as it was when the last pass started: a wake since then ends a sleep at once.
    std::uint32_t seen = s.wakeWord.load(std::memory_order_acquire);
    while (!ctl->stop.load(std::memory_order_acquire)) {
        const std::int64_t idleEndNs = s.lastHostIdleNs.load(std::memory_order_relaxed) +
                                       duration_cast<nanoseconds>(MainThread::kHostIdleWindow).count();
        if (realNowNs() < idleEndNs) {
            // The host's idle calls pump for now (what a wake asks for runs at the next one), but
            // for what a waiting block asks: that is served now. Look again when they may have
            // stopped, or at the next wake.
            seen = s.wakeWord.load(std::memory_order_acquire);
            if (MainThread::isServeAwaited() && lockForPass(s, *ctl)) {
                ++tlsMainLockDepth;
                tlsServingWhileHostIdles = true;
                if (!ctl->stop.load(std::memory_order_acquire))
                    runPass(MainTimer::Pass::served);
                tlsServingWhileHostIdles = false;
                --tlsMainLockDepth;
                s.mainLock.unlock();
            }
            const auto idleEnd = MainThread::TimePoint(nanoseconds(idleEndNs));
            sleepUntil(s, seen, next ? std::max(*next, idleEnd) : idleEnd);
            s.pumpWakeups.fetch_add(1, std::memory_order_relaxed);
            next = MainThread::Clock::now();
            continue;
        }
        if (!next || MainThread::Clock::now() < *next) {
            sleepUntil(s, seen, next);
            s.pumpWakeups.fetch_add(1, std::memory_order_relaxed);
            const bool woken = s.wakeWord.load(std::memory_order_acquire) != seen;
            if (!woken && (!next || MainThread::Clock::now() < *next))
                continue; // a spurious return: sleep on
            // The host's idle calls may have begun meanwhile: they take the passes from here.
            if (realNowNs() < s.lastHostIdleNs.load(std::memory_order_relaxed) +
                                  duration_cast<nanoseconds>(MainThread::kHostIdleWindow).count())
                continue;
        }
        if (ctl->stop.load(std::memory_order_acquire))
            break;

        if (!lockForPass(s, *ctl))
            break;
        // A host idle call may have held the lock we waited for: from it on, its calls pump.
        if (realNowNs() < s.lastHostIdleNs.load(std::memory_order_relaxed) +
                              duration_cast<nanoseconds>(MainThread::kHostIdleWindow).count()) {
            s.mainLock.unlock();
            continue;
        }
        ++tlsMainLockDepth;
        seen = s.wakeWord.load(std::memory_order_acquire);
        // The stop flag may have been raised while we waited; a stopped pump runs no more passes.
        if (!ctl->stop.load(std::memory_order_acquire)) {
            runPass();
            s.pumpPasses.fetch_add(1, std::memory_order_relaxed);
        }
        next = nextPass(MainThread::Clock::now());
        --tlsMainLockDepth;
        s.mainLock.unlock();
    }
}

// Both called with s.control held.
void startPumpLocked(ServiceState& s)
{
    if (s.pump)
        return;
    auto ctl = std::make_shared<PumpControl>();
    ctl->thread = std::thread(pumpLoop, ctl);
    s.pump = std::move(ctl);
}

std::shared_ptr<PumpControl> detachPumpLocked(ServiceState& s)
{
    auto ctl = std::move(s.pump);
    s.pump.reset();
    if (ctl) {
        ctl->stop.store(true, std::memory_order_release);
        wakeAll(s);
    }
    return ctl;
}

void joinPump(const std::shared_ptr<PumpControl>& ctl)
{
    if (!ctl || !ctl->thread.joinable())
        return;
    if (ctl->thread.get_id() == std::this_thread::get_id())
        ctl->thread.detach(); // told to stop from one of its own passes: it ends after this pass
    else
        ctl->thread.join();
}

// Stops a pump thread still running when the library is unloaded or the process exits.
struct UnloadStopper {
    ~UnloadStopper()
    {
        std::shared_ptr<PumpControl> ctl;
        {
            std::lock_guard lk(state().control);
            ctl = detachPumpLocked(state());
        }
        joinPump(ctl);
    }
} unloadStopper;

} // namespace

void MainThread::lock()
{
    auto& s = state();
    // Counted only while it waits for another thread: a thread holding the lock takes it again
    // at once.
    if (tlsMainLockDepth > 0 || s.mainLock.try_lock()) {
        if (tlsMainLockDepth > 0)
            s.mainLock.lock();
        ++tlsMainLockDepth;
        return;
    }
    s.lockWaiters.fetch_add(1, std::memory_order_acq_rel);
    try {
        s.mainLock.lock();
    } catch (...) {
        s.lockWaiters.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
    s.lockWaiters.fetch_sub(1, std::memory_order_acq_rel);
    ++tlsMainLockDepth;
}

bool MainThread::isLockAwaited() noexcept
{
    return state().lockWaiters.load(std::memory_order_acquire) > 0;
}

MainThread::AwaitedLock::AwaitedLock() noexcept
{
    state().lockWaiters.fetch_add(1, std::memory_order_acq_rel);
}

MainThread::AwaitedLock::~AwaitedLock()
{
    state().lockWaiters.fetch_sub(1, std::memory_order_acq_rel);
}

bool MainThread::tryLockFor(std::chrono::microseconds timeout)
{
    // Polled in short steps rather than a timed wait, which ThreadSanitizer cannot follow.
    const auto deadline = Clock::now() + timeout;
    while (!state().mainLock.try_lock()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLockStep);
    }
    ++tlsMainLockDepth;
    return true;
}

void MainThread::unlock()
{
    --tlsMainLockDepth;
    state().mainLock.unlock();
}

bool MainThread::isMainThread()
{
    return tlsMainLockDepth > 0;
}

void MainThread::markAudioThread()
{
    tlsAudioThread = true;
}

void MainThread::clearAudioThreadMark()
{
    tlsAudioThread = false;
}

bool MainThread::isAudioThread()
{
    return tlsAudioThread;
}

void MainThread::addPumpUser()
{
    auto& s = state();
    std::lock_guard lk(s.control);
    if (++s.users == 1 && !s.manual)
        startPumpLocked(s);
}

void MainThread::removePumpUser()
{
    auto& s = state();
    std::shared_ptr<PumpControl> ctl;
    {
        std::lock_guard lk(s.control);
        if (s.users == 0)
            return;
        if (--s.users == 0)
            ctl = detachPumpLocked(s);
    }
    joinPump(ctl);
}

int MainThread::pumpUserCount()
{
    std::lock_guard lk(state().control);
    return state().users;
}

bool MainThread::isPumpThreadRunning()
{
    std::lock_guard lk(state().control);
    return state().pump != nullptr;
}

void MainThread::wake() noexcept
{
    wakeAll(state());
}

MainThread::ServedWait::ServedWait() noexcept
{
    state().servedWaits.fetch_add(1, std::memory_order_acq_rel);
    // What the block waits for may be armed already and held back by its interval or the host's
    // idle rhythm: a pass looks at it now.
    wakeAll(state());
}

MainThread::ServedWait::~ServedWait()
{
    state().servedWaits.fetch_sub(1, std::memory_order_acq_rel);
}

bool MainThread::isServingWhileHostIdles() noexcept
{
    return tlsServingWhileHostIdles;
}

bool MainThread::isServeAwaited() noexcept
{
    return state().servedWaits.load(std::memory_order_acquire) > 0;
}

std::uint32_t MainThread::servedProgress() noexcept
{
    return state().servedWord.load(std::memory_order_acquire);
}

void MainThread::awaitServedProgress(std::uint32_t seen, std::chrono::microseconds timeout) noexcept
{
    const auto ns = duration_cast<nanoseconds>(timeout).count();
    timespec relative{};
    relative.tv_sec = static_cast<time_t>(ns / 1000000000);
    relative.tv_nsec = static_cast<long>(ns % 1000000000);
    syscall(SYS_futex, futexWord(state().servedWord), FUTEX_WAIT_PRIVATE, seen, &relative, nullptr, 0);
}

void MainThread::servedProgressMade() noexcept
{
    auto& s = state();
    s.servedWord.fetch_add(1, std::memory_order_acq_rel);
    if (s.servedWaits.load(std::memory_order_acquire) > 0)
        syscall(SYS_futex, futexWord(s.servedWord), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void MainThread::pump()
{
    Lock lock;
    runPass();
}

void MainThread::hostIdle()
{
    state().lastHostIdleNs.store(realNowNs(), std::memory_order_relaxed);
    pump();
}

MainThread::TimePoint MainThread::now()
{
    auto& s = state();
    if (s.manualClock.load(std::memory_order_acquire))
        return TimePoint(nanoseconds(s.manualTimeNs.load(std::memory_order_acquire)));
    return Clock::now();
}

void MainThread::setManualMode(bool manual)
{
    auto& s = state();
    std::shared_ptr<PumpControl> ctl;
    {
        std::lock_guard lk(s.control);
        if (s.manual == manual)
            return;
        s.manual = manual;
        if (manual) {
            s.manualTimeNs.store(realNowNs(), std::memory_order_release);
            s.manualClock.store(true, std::memory_order_release);
            ctl = detachPumpLocked(s);
        } else {
            s.manualClock.store(false, std::memory_order_release);
            if (s.users > 0)
                startPumpLocked(s);
        }
    }
    joinPump(ctl);
}

bool MainThread::isManualMode()
{
    std::lock_guard lk(state().control);
    return state().manual;
}

void MainThread::setManualTime(TimePoint t)
{
    state().manualTimeNs.store(duration_cast<nanoseconds>(t.time_since_epoch()).count(),
                               std::memory_order_release);
}

void MainThread::advanceManualTime(std::chrono::microseconds by)
{
    state().manualTimeNs.fetch_add(duration_cast<nanoseconds>(by).count(), std::memory_order_acq_rel);
}

std::uint64_t MainThread::pumpThreadPasses()
{
    return state().pumpPasses.load(std::memory_order_relaxed);
}

std::uint64_t MainThread::pumpThreadWakeups()
{
    return state().pumpWakeups.load(std::memory_order_relaxed);
}

} // namespace Sunfold
