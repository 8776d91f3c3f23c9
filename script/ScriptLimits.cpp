#include "script/ScriptLimits.h"

#include "framework/platform/MessageBox.h"
#include "framework/thread/WaitBound.h"
#include "script/detail_function.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include <malloc.h>

namespace Krv {

// The heap's user data: its accounting and its deadline.
struct ScriptHeapBounds {
    duk_context* ctx = nullptr;
    std::size_t held = 0;
    // The time the running entry has taken is the processor time of its thread since it began
    // plus what it slept: a host busy on other threads (a loaded machine, a plug-in scan) takes
    // nothing of a script's budget, and neither does a wait on the host.
    bool running = false;
    bool refused = false; // an allocation was refused since the outermost entry began
    std::int64_t begun = 0; // the thread's processor time when the outermost entry began, in ns
    std::int64_t sleptBefore = 0; // what its thread had slept in entries before it began, in ns
    std::int64_t limit = 0; // what the outermost entry may take, in ns
    std::chrono::milliseconds budget{0}; // the outermost entry's own
    // The outermost entry was made from a running entry of another heap that had less than its
    // budget left, and takes only that: when that runs out, the entry that set it is abandoned
    // too and names itself, so this one shows no time-out of its own.
    bool bounded = false;
    // That entry's bounds, while this one runs: its deadline passes with this one's (the clocks
    // read a little apart at each entry, and the caller must not end a hair inside its deadline,
    // shown nothing, when what it called was cut).
    ScriptHeapBounds* lender = nullptr;
    // The entry's time never runs ahead of the steady clock: until the steady clock reaches
    // notLateBefore (ns) the deadline cannot have passed, and the processor clock, a system call
    // each, need not be asked (an allocation asks the deadline, and a script allocates often).
    std::int64_t notLateBefore = 0;
    bool late = false; // the deadline has passed (it stays passed until the outermost entry ends)
    // Raised from any thread, it passes the deadline of the entry that set it (Run::stopWhen);
    // stopped tells such an end from one in time.
    const std::atomic<bool>* stop = nullptr;
    bool stopped = false;
    // The outermost entry's budget is less than a call's for its caller's sake, which says its
    // end at the deadline (Run::quietAtDeadline).
    bool quiet = false;
    // What a call of the scripts waited for outside them (a server) when the deadline passed, in
    // time, during that wait; empty otherwise. The time-out's message names it and adds waitCutNote.
    std::string cutWaiting;
    std::string waitCutNote;
    int depth = 0;
    bool reported = false;
    std::set<std::string> reportedLabels;
    std::set<std::string> noticed; // the keys of firstNotice since the outermost entry began
};

} // namespace Krv

// Written into Duktape's source by script/CMakeLists.txt: the heap's running thread asks its
// deadline at its next step.
extern "C" void krv_script_interrupt_soon(duk_context* ctx);

namespace Krv {
namespace {

// The bounds of the innermost entry running on this thread (for "sleep", and the bound of an entry
// into another heap made from it).
thread_local ScriptHeapBounds* runningBounds = nullptr;
// What this thread has slept inside entries, in ns. One count for every heap, so that a wait in
// an entry nested from another heap's script also counts against that script's deadline.
thread_local std::int64_t threadSlept = 0;

// A test's clock in place of the thread's (ScriptLimits::setThreadClock).
std::atomic<ScriptLimits::ThreadClock> testClock{nullptr};

// The processor time of the calling thread, in nanoseconds.
std::int64_t threadTime()
{
    if (const ScriptLimits::ThreadClock clock = testClock.load(std::memory_order_relaxed))
        return clock().count();
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t steadyTime()
{
    if (const ScriptLimits::ThreadClock clock = testClock.load(std::memory_order_relaxed))
        return clock().count();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The latest the steady clock may read now, from its coarse twin (the time of its last tick, a read
// of memory the kernel updates: 4 ns, where steadyTime takes 28 ns on a virtual machine) and one
// tick: for the check at every return of a call, which mostly only needs to know that the deadline
// cannot have passed yet.
std::int64_t steadyTimeAtMost()
{
    if (const ScriptLimits::ThreadClock clock = testClock.load(std::memory_order_relaxed))
        return clock().count();
    static const std::int64_t tick = [] {
        timespec resolution{};
        clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
        return std::int64_t(resolution.tv_sec) * 1000000000 + resolution.tv_nsec;
    }();
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec + tick;
}

// What the running entry may still take, in ns (negative once past its budget).
std::int64_t remaining(const ScriptHeapBounds& bounds)
{
    return bounds.limit - (threadTime() - bounds.begun + threadSlept - bounds.sleptBefore);
}

// The deadline has passed, for the entry and the entries that lent it theirs.
void markLate(ScriptHeapBounds& bounds)
{
    for (ScriptHeapBounds* b = &bounds; b != nullptr && b->running; b = b->lender)
        b->late = true;
}

bool pastDeadline(ScriptHeapBounds& bounds)
{
    if (!bounds.running)
        return false;
    if (bounds.late)
        return true;
    if (bounds.stop && bounds.stop->load(std::memory_order_relaxed)) {
        bounds.stopped = true;
        return bounds.late = true;
    }
    const std::int64_t now = steadyTime();
    if (now < bounds.notLateBefore)
        return false;
    const std::int64_t left = remaining(bounds);
    if (left < 0) {
        markLate(bounds);
        return true;
    }
    bounds.notLateBefore = now + left;
    return false;
}

// Past the deadline every allocation is refused: a built-in that runs long inside one bytecode
// step (a join of a huge array copies its growing result at every slice) is asked no deadline,
// but it allocates, and fails at its next slice. A refusal past the deadline also makes the script
// ask the deadline at once: a script that catches the allocation errors in a loop would otherwise
// go on until Duktape asks by itself, each failure costing collections.
bool fits(ScriptHeapBounds& bounds, std::size_t more)
{
    const bool late = pastDeadline(bounds);
    if (!late && more <= ScriptLimits::kBlockBytes && bounds.held + more <= ScriptLimits::kHeapBytes)
        return true;
    bounds.refused = bounds.running;
    if (late && bounds.ctx)
        krv_script_interrupt_soon(bounds.ctx);
    return false;
}

void* allocate(void* udata, duk_size_t size)
{
    auto& bounds = *static_cast<ScriptHeapBounds*>(udata);
    if (!fits(bounds, size))
        return nullptr;
    void* block = std::malloc(size);
    if (block)
        bounds.held += malloc_usable_size(block);
    return block;
}

void* reallocate(void* udata, void* block, duk_size_t size)
{
    auto& bounds = *static_cast<ScriptHeapBounds*>(udata);
    const std::size_t before = block ? malloc_usable_size(block) : 0;
    if (size > before && !fits(bounds, size - before))
        return nullptr;
    void* moved = std::realloc(block, size);
    if (moved || size == 0) {
        bounds.held -= before;
        if (moved)
            bounds.held += malloc_usable_size(moved);
    }
    return moved;
}

void release(void* udata, void* block)
{
    if (block)
        static_cast<ScriptHeapBounds*>(udata)->held -= malloc_usable_size(block);
    std::free(block);
}

duk_ret_t removeEngineObject(duk_context* ctx, void*)
{
    duk_push_global_object(ctx);
    if (!duk_del_prop_string(ctx, -1, "Duktape"))
        return duk_error(ctx, DUK_ERR_ERROR, "the Duktape object cannot be removed");
    return 0;
}

ScriptHeapBounds* boundsOf(duk_context* ctx)
{
    if (!ctx)
        return nullptr;
    duk_memory_functions functions{};
    duk_get_memory_functions(ctx, &functions);
    return functions.alloc_func == &allocate ? static_cast<ScriptHeapBounds*>(functions.udata) : nullptr;
}

// The bound of what a script's call waits for outside the scripts (Sunfold::WaitBound): while an
// entry runs on the thread, what it has left, in steps of kSleepStep so that a stop ends the wait
// soon, counted as slept; between entries and on other threads, whatever the wait asks.
class EntryWaits final : public Sunfold::WaitBound {
public:
    std::chrono::nanoseconds allow(std::chrono::nanoseconds wanted) noexcept override
    {
        ScriptHeapBounds* bounds = runningBounds;
        if (bounds == nullptr || !bounds->running)
            return wanted;
        std::int64_t left = pastDeadline(*bounds) ? 0 : remaining(*bounds);
        if (left <= 0) {
            // The script is abandoned as soon as the call that waited returns.
            markLate(*bounds);
            if (bounds->ctx)
                krv_script_interrupt_soon(bounds->ctx);
            return std::chrono::nanoseconds::zero();
        }
        return std::min({wanted, std::chrono::nanoseconds(left), std::chrono::nanoseconds(ScriptLimits::kSleepStep)});
    }

    void waited(std::chrono::nanoseconds length) noexcept override
    {
        if (runningBounds != nullptr && runningBounds->running)
            threadSlept += length.count();
    }

    void cut(const std::string& what) noexcept override
    {
        // A stop is no fault of what was waited for, and is never reported.
        for (ScriptHeapBounds* b = runningBounds; b != nullptr && b->running && b->late && !b->stopped; b = b->lender) {
            if (!b->cutWaiting.empty())
                continue;
            try {
                b->cutWaiting = what;
            } catch (...) {
            }
        }
    }
};

EntryWaits entryWaits;

} // namespace

duk_context* ScriptLimits::createHeap(duk_fatal_function fatal)
{
    // What scripts' calls wait for outside them is bounded from the first heap on.
    static const bool waitsBounded = (Sunfold::WaitBound::install(&entryWaits), true);
    (void)waitsBounded;
    auto* bounds = new ScriptHeapBounds();
    duk_context* ctx = duk_create_heap(&allocate, &reallocate, &release, bounds, fatal);
    if (!ctx) {
        delete bounds;
        return nullptr;
    }
    bounds->ctx = ctx;
    // Scripts get no "Duktape" object: through it they could set finalizers, which run whenever
    // the collector frees their object (in any native call that allocates, as views are torn
    // down, as the heap is destroyed) and under no deadline; error hooks, called as errors are
    // made, as freely; and coroutines and collections of their own. The engine sets its own
    // finalizers from native code.
    if (duk_safe_call(ctx, removeEngineObject, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
        destroyHeap(ctx);
        return nullptr;
    }
    duk_pop(ctx);
    return ctx;
}

void ScriptLimits::destroyHeap(duk_context* ctx) noexcept
{
    if (!ctx)
        return;
    ScriptHeapBounds* bounds = boundsOf(ctx);
    duk_destroy_heap(ctx);
    delete bounds;
}

std::size_t ScriptLimits::heldBytes(duk_context* ctx)
{
    const ScriptHeapBounds* bounds = boundsOf(ctx);
    return bounds ? bounds->held : 0;
}

void ScriptLimits::sleep(std::int32_t milliseconds)
{
    ScriptHeapBounds* bounds = runningBounds;
    std::int64_t wait = std::int64_t(std::max<std::int32_t>(milliseconds, 0)) * 1000000;
    const bool bounded = bounds && bounds->running;
    // A sleep asked past the deadline ends there and the entry with it, whatever the count of its
    // steps says: the wall time between them (the thread held off on a busy machine) counts as
    // neither sleep nor processor time, and the entry would otherwise go on for that long after
    // its sleep, past its deadline in whatever the caller does next.
    bool cut = false;
    if (bounded) {
        const std::int64_t left = remaining(*bounds);
        cut = wait > left;
        wait = std::min(wait, left);
    }
    // In short steps while an entry runs, so that a stop (Run::stopWhen) ends the wait too.
    const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(wait);
    for (auto begin = std::chrono::steady_clock::now(); begin < end; begin = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(bounded ? std::min<std::chrono::nanoseconds>(end - begin, kSleepStep)
                                            : end - begin);
        if (!bounded)
            break;
        threadSlept +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
        if (pastDeadline(*bounds))
            break;
    }
    if (cut && !pastDeadline(*bounds))
        markLate(*bounds);
    // A script that sleeps in a loop runs few steps between the waits: Duktape's own check would
    // come only after many of them, and a script catching this error would sleep again meanwhile.
    if (bounds && pastDeadline(*bounds)) {
        if (bounds->ctx)
            krv_script_interrupt_soon(bounds->ctx);
        throw ScriptBinding::ScriptError(DUK_ERR_RANGE_ERROR, "execution timeout");
    }
}

std::chrono::nanoseconds ScriptLimits::threadSpent() noexcept
{
    return std::chrono::nanoseconds(threadTime() + threadSlept);
}

void ScriptLimits::setThreadClock(ThreadClock clock) noexcept
{
    testClock.store(clock, std::memory_order_relaxed);
}

std::chrono::nanoseconds ScriptLimits::timeLeft() noexcept
{
    ScriptHeapBounds* bounds = runningBounds;
    if (!bounds || !bounds->running)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(pastDeadline(*bounds) ? 0 : std::max<std::int64_t>(remaining(*bounds), 0));
}

bool ScriptLimits::isEntryRunning() noexcept
{
    return runningBounds != nullptr && runningBounds->running;
}

bool ScriptLimits::firstNotice(const std::string& key)
{
    ScriptHeapBounds* bounds = runningBounds;
    return bounds == nullptr || bounds->noticed.insert(key).second;
}

ScriptLimits::Run::Run(duk_context* ctx, std::chrono::milliseconds budget, const char* label)
    : bounds_(boundsOf(ctx)), previous_(runningBounds), label_(label ? label : "")
{
    if (!bounds_)
        return;
    if (bounds_->depth++ == 0) {
        outermost_ = true;
        bounds_->running = true;
        bounds_->begun = threadTime();
        bounds_->sleptBefore = threadSlept;
        bounds_->limit = std::chrono::duration_cast<std::chrono::nanoseconds>(budget).count();
        bounds_->budget = budget;
        bounds_->bounded = false;
        bounds_->lender = nullptr;
        // Entered from a running entry of another heap (a script's call into another instance):
        // it takes no more than that entry has left, so that one native entry bounds everything it
        // leads to, however many heaps the calls pass through and however often.
        if (ScriptHeapBounds* enclosing = previous_; enclosing && enclosing->running) {
            const std::int64_t left = enclosing->late ? -1 : remaining(*enclosing);
            if (left < bounds_->limit) {
                bounds_->limit = left;
                bounds_->bounded = true;
                bounds_->lender = enclosing;
            }
        }
        bounds_->notLateBefore = steadyTime() + std::max<std::int64_t>(bounds_->limit, 0);
        bounds_->late = false;
        bounds_->refused = false;
        bounds_->reported = false;
        bounds_->stop = nullptr;
        bounds_->stopped = false;
        bounds_->quiet = false;
        bounds_->noticed.clear();
        bounds_->cutWaiting.clear();
        bounds_->waitCutNote.clear();
    }
    runningBounds = bounds_;
}

void ScriptLimits::Run::stopWhen(const std::atomic<bool>& stop) noexcept
{
    if (!bounds_ || stopSet_)
        return;
    stopSet_ = true;
    previousStop_ = bounds_->stop;
    bounds_->stop = &stop;
}

void ScriptLimits::Run::quietAtDeadline() noexcept
{
    if (bounds_ && outermost_)
        bounds_->quiet = true;
}

bool ScriptLimits::Run::stopped() const noexcept
{
    return bounds_ && expired() && bounds_->stopped;
}

bool ScriptLimits::Run::cutInWait() const noexcept
{
    return bounds_ && expired() && !bounds_->stopped && !bounds_->cutWaiting.empty();
}

void ScriptLimits::Run::noteWhenCutInWait(const std::string& note)
{
    if (bounds_)
        bounds_->waitCutNote = note;
}

ScriptLimits::Run::~Run()
{
    if (!bounds_)
        return;
    runningBounds = previous_;
    if (stopSet_)
        bounds_->stop = previousStop_;
    if (!outermost_) {
        --bounds_->depth;
        return;
    }
    if (expired())
        report(label_, true);
    bounds_->running = false;
    bounds_->lender = nullptr;
    bounds_->depth = 0;
}

bool ScriptLimits::Run::expired() const noexcept
{
    return bounds_ && pastDeadline(*bounds_);
}

bool ScriptLimits::Run::exhausted() const noexcept
{
    return bounds_ && bounds_->refused;
}

bool ScriptLimits::Run::heapFull() noexcept
{
    if (!exhausted() || bounds_->ctx == nullptr)
        return false;
    try {
        duk_gc(bounds_->ctx, 0);
    } catch (...) {
    }
    return bounds_->held + kHeapReserve > kHeapBytes;
}

void ScriptLimits::Run::reportAbandoned(const std::string& label, bool oncePerLabel) noexcept
{
    report(label, oncePerLabel);
}

void ScriptLimits::Run::report(const std::string& label, bool oncePerLabel) noexcept
{
    // A stopped entry was ended for its caller's sake, not for anything it did.
    if (!bounds_ || bounds_->reported || bounds_->stopped)
        return;
    bounds_->reported = true;
    const bool late = pastDeadline(*bounds_);
    if (late && (bounds_->bounded || bounds_->quiet))
        return;
    try {
        if (oncePerLabel && !bounds_->reportedLabels.insert(label).second)
            return;
        if (late && !bounds_->cutWaiting.empty())
            Sunfold::messageBox("Script Error",
                                "RangeError: execution timeout: " + label + " ran longer than " +
                                    std::to_string(bounds_->budget.count()) +
                                    " ms and was abandoned: " + bounds_->cutWaiting + " in time" +
                                    (bounds_->waitCutNote.empty() ? "" : " (" + bounds_->waitCutNote + ")"));
        else if (late)
            Sunfold::messageBox("Script Error", "RangeError: execution timeout: " + label + " ran longer than " +
                                                    std::to_string(bounds_->budget.count()) + " ms and was abandoned");
        else
            Sunfold::messageBox("Script Error", "RangeError: out of memory: " + label + " asked for more than the " +
                                                    std::to_string(kHeapBytes >> 20) + " MiB of script memory");
    } catch (...) {
    }
}

} // namespace Krv

// Duktape's time check (DUK_USE_EXEC_TIMEOUT_CHECK), asked now and then between bytecode steps
// with the heap's user data: true ends the run with a RangeError.
extern "C" int krv_script_timed_out(void* udata)
{
    // Heaps made elsewhere (their user data is not ours) are never bounded: only createHeap's own
    // allocator is handed ScriptHeapBounds.
    auto* bounds = static_cast<Krv::ScriptHeapBounds*>(udata);
    return bounds && Krv::pastDeadline(*bounds) ? 1 : 0;
}

// Written into Duktape's source by script/CMakeLists.txt: asked as each call returns to a running
// script (a built-in's, which is one bytecode step however long it ran); true ends the run there
// with the time-out's RangeError. So a loop of built-in calls that allocate nothing stops within
// one of them past its deadline, where Duktape's own check came only every 8192 steps. It costs a
// read of the coarse clock until the deadline may have passed (within a tick of it, the steady
// clock's, and past it the processor time's, as every check).
extern "C" int krv_script_call_returned(void* udata)
{
    auto* bounds = static_cast<Krv::ScriptHeapBounds*>(udata);
    if (bounds == nullptr || !bounds->running)
        return 0;
    if (bounds->late)
        return 1;
    const bool stopRaised = bounds->stop != nullptr && bounds->stop->load(std::memory_order_relaxed);
    if (!stopRaised && Krv::steadyTimeAtMost() < bounds->notLateBefore)
        return 0;
    return Krv::pastDeadline(*bounds) ? 1 : 0;
}
