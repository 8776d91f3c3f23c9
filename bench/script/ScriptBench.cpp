// Costs of the script layer on the main thread: a hook call on an object that defines no such hook
// (paid by every idle item at every idle call), a bound native method and built-ins called from a
// script loop, the longest single built-in calls the heap's caps allow, the evaluation of a short
// text, and the main timer's passes beside a package's many timers.

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "script/DukglueContextOwner.h"
#include "script/ScriptLimits.h"
#include "script/ScriptOrigin.h"
#include "script/ScriptSchedule.h"
#include "script/detail_method.h"
#include "script/public_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace {

class BenchOwner : public Krv::DukglueContextOwner {
public:
    BenchOwner()
    {
        initScript();
        ScriptBinding::pushObject<Krv::DukglueContextOwner>(getContext(), this);
        duk_put_global_string(getContext(), "plugin");
    }
};

struct Counter {
    std::int32_t total = 0;
    void add(std::int32_t v) { total += v; }
};

void BM_MissingHookCall(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    for (auto _ : state)
        owner.callScriptMethod("whenIdle");
}
BENCHMARK(BM_MissingHookCall);

void BM_DefinedHookCall(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    owner.evaluate("var n = 0; plugin.whenIdle = function () { n++; };");
    for (auto _ : state)
        owner.callScriptMethod("whenIdle");
}
BENCHMARK(BM_DefinedHookCall);

// One iteration is one call of a bound method inside a script loop of 1000 calls.
void BM_BoundMethodInScriptLoop(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    Counter counter;
    ScriptBinding::registerMethod<Counter>(owner.getContext(), "add", &Counter::add);
    ScriptBinding::pushObject(owner.getContext(), &counter);
    duk_put_global_string(owner.getContext(), "counter");
    const std::string loop = "for (var i = 0; i < 1000; i++) counter.add(1);";
    for (auto _ : state)
        owner.evaluate(loop);
    state.SetItemsProcessed(state.iterations() * 1000);
    benchmark::DoNotOptimize(counter.total);
}
BENCHMARK(BM_BoundMethodInScriptLoop)->Unit(benchmark::kMicrosecond);

// The same loop without the native call, to tell the call's share from the loop's.
void BM_EmptyScriptLoop(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    owner.evaluate("var sink = 0; function local(v) { sink += v; }");
    const std::string loop = "for (var i = 0; i < 1000; i++) local(1);";
    for (auto _ : state)
        owner.evaluate(loop);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EmptyScriptLoop)->Unit(benchmark::kMicrosecond);

// One iteration is one short built-in call inside a script loop of 3000 (a light script's kind:
// a number's bound, a character, a search of a short array), each asked whether its run is past
// its deadline as it returns.
void BM_BuiltInCallsInScriptLoop(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    owner.evaluate("var m = 0, c = 0, k = 0; var s = 'abcdefgh'; var a = [1, 2, 3, 4];");
    const std::string loop =
        "for (var i = 0; i < 1000; i++) { m = Math.max(m, i); c += s.charCodeAt(i & 7); k += a.indexOf(i & 3); }";
    for (auto _ : state)
        owner.evaluate(loop);
    state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_BuiltInCallsInScriptLoop)->Unit(benchmark::kMicrosecond);

// The native work a run may go on with past its deadline, G (docs/scripts.md): the one built-in
// call it is in when the deadline passes, or a collection of its heap. Each case is one call, under
// a deadline long enough for any of them, at the heap's caps: the largest array a heap may hold
// (filled until an allocation fails: its items are one block of at most 16 MiB) sorted (short
// strings), reversed, searched and joined; a sort of 2,000 references to one 8-MiB string and a
// search of a 1-MiB text for a 64-KiB one that is not in it (Duktape compares strings byte by byte
// and searches by trying every place, so the largest such cases are far longer: docs/scripts.md
// scales them); a collection of a heap full of small objects. "elements" is what the case holds.
void BM_LongestBuiltInCall(benchmark::State& state)
{
    struct Case {
        const char* label;
        const char* setUp;
        const char* call; // empty: a full collection
    };
    static const Case cases[] = {
        {"sort of the largest array of short strings",
         "var w = []; for (var i = 0; i < 1000; i++) w.push('w' + ((i * 7919) % 10007));"
         "var a = []; try { for (var i = 0; ; i++) a.push(w[i % 1000]); } catch (e) {} a.length",
         "a.sort(); a.length"},
        {"reverse of the largest array",
         "var a = []; try { for (;;) a.push(0); } catch (e) {} a.length",
         "a.reverse(); a.length"},
        {"indexOf over the largest array",
         "var a = []; try { for (;;) a.push(0); } catch (e) {} a.length",
         "a.indexOf(1)"},
        {"join of the largest array",
         "var a = []; try { for (;;) a.push('y'); } catch (e) {} a.length",
         "a.join('').length"},
        {"sort of 2,000 references to one 8-MiB string",
         "var s = 'x'.repeat(8 << 20); var a = []; for (var i = 0; i < 2000; i++) a.push(s); a.length",
         "a.sort(); a.length"},
        {"search of a 1-MiB text for a 64-KiB one not in it",
         "var s = 'a'.repeat(1 << 20); var q = 'a'.repeat(1 << 16) + 'b'; s.length",
         "s.indexOf(q)"},
        // Filled to within 1 MiB of its cap (below).
        {"collection of a heap full of small objects", "var head = null, n = 0; n", ""},
    };
    const Case& c = cases[state.range(0)];
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    const Krv::ScriptLimits::Run run(owner.getContext(), std::chrono::hours(1), "the measure");
    for (auto _ : state) {
        state.PauseTiming();
        std::string elements = owner.evaluate(c.setUp);
        if (!*c.call) {
            while (Krv::ScriptLimits::heldBytes(owner.getContext()) + (1 << 20) < Krv::ScriptLimits::kHeapBytes)
                elements = owner.evaluate("for (var k = 0; k < 1000; k++, n++) head = { next: head }; n");
        }
        state.ResumeTiming();
        if (*c.call)
            benchmark::DoNotOptimize(owner.evaluate(c.call));
        else
            duk_gc(owner.getContext(), 0);
        state.PauseTiming();
        state.counters["elements"] = std::stod(elements);
        owner.evaluate("a = s = q = head = null;");
        duk_gc(owner.getContext(), 0);
        state.ResumeTiming();
    }
    state.SetLabel(c.label);
}
BENCHMARK(BM_LongestBuiltInCall)->DenseRange(0, 6)->Iterations(1)->Unit(benchmark::kMillisecond);

// A package that made many repeating timers (range(0), each adding one to a global every 10 ms):
// the main thread's time for range(1) passes of the main timer 1 ms apart (as the pump thread
// runs them), the firings the share of the scripts allows included. "per_pass_ms" is one pass on
// average, so also the share of the (simulated) time the passes held the main thread.
void BM_PassesWithManyTimersOfAPackage(benchmark::State& state)
{
    Sunfold::MainThread::setManualMode(true);
    Sunfold::MainThread::Lock lock;
    const auto passes = state.range(1);
    double perPassMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Krv::ScriptSchedule::startProcessShareAfresh();
        auto owner = std::make_unique<BenchOwner>();
        {
            const Krv::DukglueContextOwner::OriginScope scope(
                *owner, std::make_shared<const Krv::ScriptOrigin>(Krv::ScriptOrigin{"Many", "scripts/many.js"}));
            owner->evaluate("var n = 0; for (var i = 0; i < " + std::to_string(state.range(0)) +
                            "; i++) plugin.createTimer('++n', 10);");
        }
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(10));
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        for (std::int64_t pass = 0; pass < passes; ++pass) {
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(1));
            Sunfold::MainThread::pump();
        }
        perPassMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() /
                    static_cast<double>(passes);
        state.PauseTiming();
        state.counters["firings"] = std::stod(owner->evaluate("n"));
        owner.reset();
        state.ResumeTiming();
    }
    state.counters["per_pass_ms"] = perPassMs;
    destroyExecutionners(nullptr);
    Sunfold::MainThread::setManualMode(false);
}
BENCHMARK(BM_PassesWithManyTimersOfAPackage)
    ->Args({1000, 1000})
    ->Args({5000, 100})
    ->Args({20000, 5})
    ->Args({20000, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_EvaluateShortText(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    BenchOwner owner;
    owner.evaluate("var a = 1;");
    const std::string text = "a = a + 1; 'x' + a";
    for (auto _ : state)
        benchmark::DoNotOptimize(owner.evaluate(text));
}
BENCHMARK(BM_EvaluateShortText);

} // namespace
