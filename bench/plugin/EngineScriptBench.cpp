// The engine plug-in's scripts, on a product content with 200 host parameters and ten scripts.
//
// open: a host scanner's visit, construction, effOpen (the project, the instrument pool and the
// script set-up with 200 parameter globals and the ten scripts) and effClose. Goal: under 20 ms.
// getParameter: "plugin.getParameter" called from a script loop; the counter "per_call" is the
// time of one call. Goal: under 1 us.

#include "framework/thread/MainThread.h"
#include "plugin/product/Plinkette.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr int kCallsPerLoop = 10000;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

AEffect* openEffect()
{
    Sunfold::MainThread::Lock lock;
    AEffect* e = (new Krv::Plinkette(&host))->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    return e;
}

void setUp()
{
    setenv("KRV_DATA_ROOT", KRV_SCRIPT_BENCH_DATA_ROOT, 1);
    Sunfold::MainThread::setManualMode(true);
    // This thread is the host's main thread here. A benchmark before, in the same executable, may
    // have rendered blocks on it, which marks it as an audio thread for good: scripts would then
    // refuse every entry (no set-up at open, an empty loop timed).
    Sunfold::MainThread::clearAudioThreadMark();
}

void open(benchmark::State& state)
{
    setUp();
    // The process-wide descriptions are read by the first instance only; keep one alive.
    AEffect* first = openEffect();
    for (auto _ : state) {
        AEffect* e = openEffect();
        e->dispatcher(e, effClose, 0, 0, nullptr, 0);
    }
    {
        Sunfold::MainThread::Lock lock;
        auto* engine = static_cast<Krv::EngineVst*>(static_cast<AudioEffect*>(first->object));
        if (engine->evaluate("typeof param199 + typeof part9") != "numberobject")
            state.SkipWithError("the set-up made no parameter globals or ran no script");
    }
    first->dispatcher(first, effClose, 0, 0, nullptr, 0);
}
BENCHMARK(open)->Unit(benchmark::kMillisecond);

void getParameter(benchmark::State& state)
{
    setUp();
    AEffect* e = openEffect();
    auto* engine = static_cast<Krv::EngineVst*>(static_cast<AudioEffect*>(e->object));
    const std::string loop = "var s = 0; for (var i = 0; i < " + std::to_string(kCallsPerLoop) +
                             "; ++i) { s += plugin.getParameter(i % 200); } s";
    Sunfold::MainThread::Lock lock;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine->evaluate(loop));
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kCallsPerLoop,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}
BENCHMARK(getParameter)->Unit(benchmark::kMillisecond);

} // namespace
