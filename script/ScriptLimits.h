#pragma once
// The bounds every script heap of the product runs under, so that no script of a content package,
// an editor or a host can hang or exhaust the host:
// - time: each entry from native code into scripts runs under a deadline (ScriptLimits::Run): a
//   budget of the processor time its thread spends from the entry on plus the time it sleeps, so
//   that a machine busy elsewhere takes nothing of it (a blocking call of the host's is bounded by
//   its own time-outs). Duktape asks now and then, between bytecode steps, and as each call returns
//   to a running script, whether the heap's deadline has passed and, if so, abandons the run with
//   RangeError "execution timeout" (a built-in call is one step however long it runs: a loop of
//   them stops within one call of the deadline, and the call itself runs to its end); the deadline
//   stays passed until the outermost entry returns, so no catch or finally of the script gets
//   further. "sleep" never waits past it. Entries nested in a running entry (a native function
//   that calls back into scripts) keep the outer entry's deadline. An entry into another heap made
//   while an entry runs on the thread (a script's call into the other instances) takes no more
//   than the running one has left, and what it sleeps counts for both: one native entry (a host
//   call, a timer firing, an open) bounds everything it leads to, whichever heaps that passes
//   through. What a script's call waits for outside the scripts (a server's answer, a name lookup,
//   the clipboard's owner: framework/thread/WaitBound.h) counts as a sleep does: it ends at the
//   deadline, within kSleepStep of a stop, and the call then gives up (a fetch gives ""); a
//   time-out inside such a wait names what did not answer.
// - regular expressions: a match gives up (RangeError) after kRegexSteps steps, which no deadline
//   could cut short since Duktape asks for none inside a match.
// - memory: an allocation above kBlockBytes, or one that would bring all the heap holds above
//   kHeapBytes, fails as if memory ran out (the script sees an allocation error); with the
//   collector's marking of deep object chains kept linear (script/CMakeLists.txt), a full
//   collection and the heap's teardown stay short. Past the deadline every allocation fails, so
//   that one long built-in call that allocates (a join of a huge array) ends at its next
//   allocation.
// - no script code outside an entry: scripts get no "Duktape" object, so they can set no
//   finalizer (which the collector would run in whatever native call frees the object, and the
//   heap's teardown at close) and no error hook; the only finalizers are the engine's own.
// The build patches Duktape for the time check, the step limit and the marking (script/CMakeLists.txt).
// The fuzz targets run with these same bounds.
//
// Threads: a heap is used by the thread that runs its context (the main thread); a Run is made
// and ended on that thread.
#include "duktape.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Krv {

// A heap's accounting and deadline (its Duktape user data).
struct ScriptHeapBounds;

class ScriptLimits {
public:
    // All the scripts at one open of a plug-in together ("scripts/" of every content), and all the
    // UI scripts and main() at one opening of the editor together.
    static constexpr std::chrono::milliseconds kOpenTime{3000};
    // One hook, timer firing, call from the editor or from a host.
    static constexpr std::chrono::milliseconds kCallTime{500};
    static constexpr std::size_t kHeapBytes = std::size_t(32) << 20;
    static constexpr std::size_t kBlockBytes = std::size_t(16) << 20;
    // The longest text a script can be given: a string is one block, Duktape's string header (its
    // duk_hstring on a 64-bit build of this configuration), the text and a closing zero byte.
    // Every file a script reads is bounded by it (ScriptTextBound, a test of the content script
    // classes, checks that it is exact).
    static constexpr std::size_t kStringHeaderBytes = 32;
    static constexpr std::size_t kTextBytes = kBlockBytes - kStringHeaderBytes - 1;
    // A heap whose scripts keep more than kHeapBytes - kHeapReserve after a full collection is
    // full: the scripts after them would fail for want of memory.
    static constexpr std::size_t kHeapReserve = kHeapBytes / 8;
    // Also written into Duktape's source by script/CMakeLists.txt.
    static constexpr long kRegexSteps = 1000000;
    // The longest step of "sleep" while an entry runs: how soon a stopped entry (Run::stopWhen)
    // wakes.
    static constexpr std::chrono::milliseconds kSleepStep{5};

    // A new heap with these bounds and without the "Duktape" object (null when it cannot be
    // made); destroy it with destroyHeap.
    static duk_context* createHeap(duk_fatal_function fatal);
    // Destroys a heap made by createHeap (and any other Duktape heap).
    static void destroyHeap(duk_context* ctx) noexcept;
    // What the heap holds now, in bytes; 0 for a heap not made by createHeap.
    static std::size_t heldBytes(duk_context* ctx);

    // "sleep" of scripts: waits the milliseconds (none for 0 or less), never past the deadline of
    // the running entry; one asked past the deadline waits until it and raises the time-out's
    // RangeError, as does one made past the deadline.
    static void sleep(std::int32_t milliseconds);

    // An entry into a bounded heap runs on the calling thread: what starts now would have only
    // what that entry has left.
    static bool isEntryRunning() noexcept;
    // What the deadlines count of the calling thread so far: its processor time plus what it
    // slept or waited in entries. The difference over a run is what the run's deadline counted.
    static std::chrono::nanoseconds threadSpent() noexcept;
    // A test that owns the clock: what the deadlines count of the thread (its processor time, and
    // the time that tells when to ask it again) read from `clock` instead (null: the thread's own
    // again).
    using ThreadClock = std::chrono::nanoseconds (*)();
    static void setThreadClock(ThreadClock clock) noexcept;
    // What the innermost entry running on this thread has left of its deadline (none running:
    // the most a duration holds).
    static std::chrono::nanoseconds timeLeft() noexcept;

    // Whether a notice about `key` (a file a script read and did not get) is the first of the
    // outermost entry running on this thread in its heap (always true when none runs): a script
    // asking again in a loop is told once, not once per read.
    static bool firstNotice(const std::string& key);

    // One entry into the scripts of a heap: the outermost sets the deadline, now + budget (or
    // sooner, the deadline of the entry of another heap running on the thread when that comes
    // first), and clears it when it ends; nested ones keep it. A heap not made by createHeap has
    // no deadline.
    class Run {
    public:
        Run(duk_context* ctx, std::chrono::milliseconds budget, const char* label);
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        // The heap's deadline has passed: what runs now is being abandoned.
        bool expired() const noexcept;
        // From here until this entry ends, raising `stop` (from any thread) passes the deadline
        // at once: the script stops at its next check (a sleep within kSleepStep) and is
        // abandoned, but not reported. For the work that a host's close must not wait for.
        void stopWhen(const std::atomic<bool>& stop) noexcept;
        // Its budget is less than a call's for its caller's sake (the schedule lends a run less
        // than a call's deadline): reaching it is not shown as a time-out; the caller says it.
        void quietAtDeadline() noexcept;
        // The deadline passed because of the stop of stopWhen, not in time.
        bool stopped() const noexcept;
        // The deadline passed, in time, while a call of the scripts waited for something outside
        // them (a server that did not answer): the script was cut inside that wait.
        bool cutInWait() const noexcept;
        // What the time-out's message adds when the deadline passes inside such a wait (what
        // happens next: "it runs again at the next open"); for this run of the outermost entry.
        void noteWhenCutInWait(const std::string& note);
        // An allocation was refused since the outermost entry began (the heap is at its cap):
        // errors from here on may be its consequences.
        bool exhausted() const noexcept;
        // exhausted(), and after a full collection the heap is still full (kHeapReserve): what
        // the scripts keep (their globals) leaves the scripts after them no room.
        bool heapFull() noexcept;
        // Shows the abandonment of what `label` names (past its deadline, or out of memory) in one
        // "Script Error" box, once per run of the outermost entry. The outermost entry shows it with its own label when nothing inside
        // did, and then once per label and heap: a hook or timer abandoned at every call is shown
        // the first time. An entry whose deadline was the running entry's of another heap shows
        // no time-out: that entry is abandoned too and shows its own. With oncePerLabel, a label
        // shown before in the heap is not shown again (as the outermost entry's own).
        void reportAbandoned(const std::string& label, bool oncePerLabel = false) noexcept;

    private:
        void report(const std::string& label, bool oncePerLabel) noexcept;

        ScriptHeapBounds* bounds_;
        ScriptHeapBounds* previous_;
        const std::atomic<bool>* previousStop_ = nullptr;
        bool stopSet_ = false;
        bool outermost_ = false;
        std::string label_;
    };
};

} // namespace Krv
