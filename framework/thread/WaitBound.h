#pragma once
// The bound on what a thread waits for outside the code it runs: a socket (a fetch's connect, its
// send and each read), a name lookup, the clipboard's owner. While a script's entry runs on the
// thread, the script layer's bound (script/ScriptLimits) counts such a wait toward that entry's
// deadline as it counts a sleep, ends it at the deadline, and ends it within a few milliseconds
// when a host's close stops the entry; on other threads, and between entries, a wait lasts as long
// as its own time-out.
//
// A wait goes in steps: a BoundedWait hands out the next step, no longer than what is left of its
// own time-out and what the installed bound allows; the waiter waits at most that long for what it
// waits for, and the time it took is told to the bound.
//
// Threads: one bound for the process, asked on the waiting thread; a BoundedWait belongs to the
// thread that waits.
#include <chrono>
#include <string>

namespace Sunfold {

class WaitBound {
public:
    virtual ~WaitBound() = default;

    // The longest the next step of a wait may take, at most `wanted`; zero or less ends the wait
    // now.
    virtual std::chrono::nanoseconds allow(std::chrono::nanoseconds wanted) noexcept = 0;
    // The thread waited this long in a step.
    virtual void waited(std::chrono::nanoseconds length) noexcept = 0;
    // A wait that had begun was ended by allow(), before its answer came and before its own
    // time-out; `what` says what did not come ("the server example.com:80 did not answer").
    virtual void cut(const std::string& what) noexcept = 0;

    // The process's bound; null until one is installed.
    static WaitBound* installed() noexcept;
    // Replaces the process's bound (the layer that knows the thread's deadlines installs it once).
    static void install(WaitBound* bound) noexcept;
};

// One wait of the calling thread with a time-out of its own, in the steps the process's bound
// allows.
class BoundedWait {
public:
    // `what` says what did not come when the bound cuts the wait, for its message ("the server
    // example.com:80 did not answer", "the name example.com could not be resolved").
    BoundedWait(std::chrono::nanoseconds timeout, std::string what);

    // Calls step(length) until it answers true, each time with the length of the next step, which
    // it waits at most for what it waits for (and may wait less). True when step answered true;
    // false when the time-out passed or the bound ended the wait (cut() tells which). Each step's
    // time is told to the bound.
    template <class Step>
    bool until(Step&& step)
    {
        for (;;) {
            const std::chrono::nanoseconds length = next();
            if (length <= std::chrono::nanoseconds::zero())
                return false;
            const auto begin = std::chrono::steady_clock::now();
            const bool came = step(length);
            waited(std::chrono::steady_clock::now() - begin);
            if (came)
                return true;
        }
    }

    // Waits until the descriptor is ready for `events` (poll's POLLIN, POLLOUT), or has an error
    // or hang-up to tell; false as until() is.
    bool forDescriptor(int descriptor, short events);

    // The bound ended the wait, not its own time-out.
    bool cut() const noexcept { return cut_; }

private:
    // The length of the next step; zero when the wait is over.
    std::chrono::nanoseconds next();
    void waited(std::chrono::steady_clock::duration length) noexcept;

    std::chrono::steady_clock::time_point end_;
    std::string what_;
    WaitBound* bound_;
    bool begun_ = false;
    bool cut_ = false;
};

} // namespace Sunfold
