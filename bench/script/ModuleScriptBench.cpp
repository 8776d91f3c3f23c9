// Costs of the engine modules' script classes on the main thread: a module parameter read and a
// curve step written from a script loop (the binding's call, the index check and the member), and a
// link edit, which also refreshes the rows the layer voices read.

#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"
#include "support/engine/TestEffects.h"
#include "support/engine/TestModulator.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/modulator/KrvModulator.h"
#include "framework/thread/MainThread.h"
#include "gui/widgets/ScriptClasses.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "script/DukglueContextOwner.h"
#include "script/public_util.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using TestFx = KrvTest::TestModule<Krv::KrvEffect, KrvTest::kTestFx>;

// An instrument with one layer holding an effect, a modulator and a free-draw curve, and a script
// context that knows them as "fx", "mod" and "curve".
class Scene {
public:
    Scene()
    {
        KrvTest::registerEngineTestModules();
        host.sampleRate = 48000.0f;
        owner.initScript();
        duk_context* ctx = owner.getContext();
        duk_safe_call(ctx, &registerClasses, nullptr, 0, 1);
        duk_pop(ctx);
        instrument.attachToEvents(&hub);
        layer = instrument.getLayers().createAndAdd("@KrvLayer", "layer");
        fx = new TestFx(instrument.getPluginsRegistry(), "fx");
        fx->setProcessingLevel(1);
        layer->addEffect(fx);
        mod = new KrvTest::TestModulator(instrument.getPluginsRegistry(), "mod");
        mod->setProcessingLevel(1);
        layer->addModulator(mod);
        curve = new Krv::KrvFreedrawCurve(instrument.getPluginsRegistry(), "curve");
        curve->setProcessingLevel(1);
        layer->addModulator(curve);
        expose<Krv::KrvPlugin>("fx", fx);
        expose<Krv::KrvModulator>("mod", mod);
        expose<Krv::KrvPlugin>("curve", curve);
        owner.evaluate("mod.createLink(0, 'fx', 3)");
    }
    ~Scene() { instrument.detachFromEvents(); }

    static duk_ret_t registerClasses(duk_context* ctx, void*)
    {
        Krv::registerScriptClasses(ctx);
        return 0;
    }
    // Pushed as T: a module of an unregistered class gets the class it is pushed as.
    template <class T>
    void expose(const char* name, T* module)
    {
        ScriptBinding::pushObject(owner.getContext(), module);
        duk_put_global_string(owner.getContext(), name);
    }

    Krv::DukglueContextOwner owner;
    KrvTest::TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    KrvTest::TestInstrument instrument{"inst"};
    Krv::KrvLayer* layer = nullptr;
    TestFx* fx = nullptr;
    KrvTest::TestModulator* mod = nullptr;
    Krv::KrvFreedrawCurve* curve = nullptr;
};

// One iteration is one call inside a script loop of 1000 calls.
void runLoop(benchmark::State& state, const char* loop)
{
    Sunfold::MainThread::Lock lock;
    Scene scene;
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.owner.evaluate(loop));
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_ModuleGetParameterInScriptLoop(benchmark::State& state)
{
    runLoop(state, "var s = 0; for (var i = 0; i < 1000; i++) s += fx.getParameter(3); s");
}
BENCHMARK(BM_ModuleGetParameterInScriptLoop)->Unit(benchmark::kMicrosecond);

void BM_CurveSetStepInScriptLoop(benchmark::State& state)
{
    runLoop(state, "for (var i = 0; i < 1000; i++) curve.setStepValue(i & 511, 0.5); 1");
}
BENCHMARK(BM_CurveSetStepInScriptLoop)->Unit(benchmark::kMicrosecond);

void BM_LinkAmountEditInScriptLoop(benchmark::State& state)
{
    runLoop(state, "for (var i = 0; i < 1000; i++) mod.setLinkAmount(0, (i & 7) / 8); 1");
}
BENCHMARK(BM_LinkAmountEditInScriptLoop)->Unit(benchmark::kMicrosecond);

} // namespace
