#pragma once
// The process-wide main-thread service.
//
// A Linux host gives a plug-in no message loop of its own, so this service stands in for one:
// - one process-wide recursive main lock; "the main thread" is whichever thread holds it;
// - a thread-local mark for threads that have run the audio process call;
// - a pump thread, started with the first user and stopped with the last, that runs a main-timer
//   pass (holding the main lock) when the timer's earliest entry is due or when someone wakes it,
//   and otherwise sleeps: a pass at most kPassPeriod after the last one ended, none while nothing
//   is due, and none while a thread waits in lock() (a host's call goes first);
// - pumping on demand from the host's idle calls (preferred over the pump thread while they come),
//   but for what a block that waits offline for the main thread's work asks: that is served at once
//   (ServedWait), the host's idle rhythm notwithstanding;
// - a manual mode for tests and headless renders: no pump thread, an injected steady clock, and
//   passes run only when someone calls pump().
//
// Order at the end of the last plug-in instance: release its pump user, then tear down the
// process-wide services, both while holding the main lock (passes run only under the main lock
// and never create the main timer, so a pass can neither overlap the teardown nor undo it).
#include <chrono>
#include <cstdint>

namespace Sunfold {

class MainThread {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Shortest time from the end of one pass of the pump thread to the start of the next.
    static constexpr std::chrono::milliseconds kPassPeriod{1};
    // While host idle calls came within this window, the pump thread leaves the passes to them.
    static constexpr std::chrono::milliseconds kHostIdleWindow{100};
    // Length of one step of the pump thread's wait for the main lock.
    static constexpr std::chrono::microseconds kLockStep{100};

    // ---- The main lock (recursive) ----
    // A thread that has to wait for it is counted while it waits (isLockAwaited): the pump thread
    // takes the lock after it, and scheduled script work starts nothing meanwhile.
    static void lock();
    static bool tryLockFor(std::chrono::microseconds timeout);
    static void unlock();
    // True when the calling thread holds the main lock.
    static bool isMainThread();
    // A thread is waiting in lock() for another to let the lock go (any thread).
    static bool isLockAwaited() noexcept;
    // Counted as a thread waiting in lock() while it lasts, without waiting: what a simulation of
    // the main thread's passes, on one thread and its own clock, makes of a host's call that comes
    // while a pass runs.
    class AwaitedLock {
    public:
        AwaitedLock() noexcept;
        ~AwaitedLock();
        AwaitedLock(const AwaitedLock&) = delete;
        AwaitedLock& operator=(const AwaitedLock&) = delete;
    };

    class Lock {
    public:
        Lock() { MainThread::lock(); }
        ~Lock() { MainThread::unlock(); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
    };

    // ---- The audio-thread mark (thread-local) ----
    // A marked thread renders blocks: what it calls allocates nothing and, in real time, waits for
    // no other thread. While the host renders offline a block may still wait, a bounded time, for
    // the main thread's work (framework/thread/OfflineWait.h); the mark does not change for it.
    static void markAudioThread();
    static void clearAudioThreadMark();
    static bool isAudioThread();

    // A lifecycle, state or editor call of the host (open, close, state, the editor's opening,
    // idle and keys) made on a marked thread: a host that renders on the thread it opens, restores
    // and drives its editor on (offline renderers, our render host) makes it as its main thread, so
    // the thread is unmarked while the call runs and marked again after it. Without this, a thread that once rendered could never again run what only
    // the main thread runs (the scripts at open, the editor's scripts) for any instance.
    class HostThreadCall {
    public:
        explicit HostThreadCall(bool lifecycleOrState) : remark_(lifecycleOrState && isAudioThread())
        {
            if (remark_)
                clearAudioThreadMark();
        }
        ~HostThreadCall()
        {
            if (remark_)
                markAudioThread();
        }
        HostThreadCall(const HostThreadCall&) = delete;
        HostThreadCall& operator=(const HostThreadCall&) = delete;

    private:
        bool remark_;
    };

    // ---- The pump thread (reference-counted) ----
    // The first user starts the pump thread (unless manual mode is on); the last user stops and
    // joins it. The last user may hold the main lock while it does so.
    static void addPumpUser();
    static void removePumpUser();
    static int pumpUserCount();
    static bool isPumpThreadRunning();

    class PumpUser {
    public:
        PumpUser() { MainThread::addPumpUser(); }
        ~PumpUser() { MainThread::removePumpUser(); }
        PumpUser(const PumpUser&) = delete;
        PumpUser& operator=(const PumpUser&) = delete;
    };

    // ---- Blocks that wait offline for the main thread's work ----
    // While one lives, a block (an audio thread) waits offline for the main thread's work: the pump
    // thread runs the entries that serve waiting blocks (MainTimer: the on-demand entries whose
    // trigger says so) at once, also while the host's idle calls come (then those entries alone:
    // the others, those that call the host among them, stay with the idle calls), never waits
    // kPassPeriod for them, and they run whatever their interval. Lock-free and allocation-free.
    class ServedWait {
    public:
        ServedWait() noexcept;
        ~ServedWait();
        ServedWait(const ServedWait&) = delete;
        ServedWait& operator=(const ServedWait&) = delete;
    };
    // A block waits in a ServedWait now (any thread).
    static bool isServeAwaited() noexcept;
    // The calling thread runs a pass that serves waiting blocks while the host's idle calls come:
    // what the pass would ask of the host (automation, the begin and end of an edit) waits for the
    // host's next call instead (a host thread waiting for the main lock may hold a lock of its
    // own that the host's answer needs).
    static bool isServingWhileHostIdles() noexcept;
    // A word that moves on each time an entry that serves waiting blocks has run (any thread).
    static std::uint32_t servedProgress() noexcept;
    // Sleeps until the word moves on from `seen`, or for `timeout` at most (a waiting block).
    static void awaitServedProgress(std::uint32_t seen, std::chrono::microseconds timeout) noexcept;
    // An entry that serves waiting blocks has run: wakes the blocks that wait (the timer, on the
    // main thread).
    static void servedProgressMade() noexcept;

    // Wakes the pump thread for a pass now (or kPassPeriod after its last one): something was handed
    // to the main thread, or the timer's earliest due time moved. Lock-free and allocation-free,
    // from any thread, the audio thread included (an atomic counter and a futex post); a wake is
    // never lost, also not one made while a pass runs.
    static void wake() noexcept;

    // Runs one main-timer pass on the calling thread under the main lock. Creates no singleton:
    // without a main timer it does nothing.
    static void pump();
    // The host's idle call: pumps, and tells the pump thread to leave the passes to idle calls
    // for a while, so timer entries that call the host run on the host's own thread.
    static void hostIdle();

    // ---- Time ----
    // The steady clock of every main-timer decision (the injected clock in manual mode).
    static TimePoint now();

    // Manual mode: stops the pump thread (users stay counted) and freezes the clock at the current
    // time; only setManualTime/advanceManualTime move it. Leaving manual mode restarts the pump
    // thread when there are users.
    static void setManualMode(bool manual);
    static bool isManualMode();
    static void setManualTime(TimePoint t);
    static void advanceManualTime(std::chrono::microseconds by);

    // Number of passes the pump thread has run, and of times it woke from its sleep, since the
    // process started (statistics).
    static std::uint64_t pumpThreadPasses();
    static std::uint64_t pumpThreadWakeups();

    // The name the pump thread carries (as the system shows it).
    static constexpr const char* kPumpThreadName = "Sunfold pump";
};

} // namespace Sunfold
