// Costs of the script layer on the main thread: a hook call on an object that defines no such hook
// (paid by every idle item at every idle call), a bound native method called from a script loop,
// the evaluation of a short text, and the main timer's passes beside a package's many timers.

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "script/DukglueContextOwner.h"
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
