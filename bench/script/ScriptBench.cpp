// Costs of the script layer on the main thread: a hook call on an object that defines no such hook
// (paid by every idle item at every idle call), a bound native method called from a script loop,
// and the evaluation of a short text.

#include "framework/thread/MainThread.h"
#include "script/DukglueContextOwner.h"
#include "script/detail_method.h"
#include "script/public_util.h"

#include <benchmark/benchmark.h>

#include <cstdint>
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
