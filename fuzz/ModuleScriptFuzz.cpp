// Script text against the engine modules' script classes: whatever a content script does with the
// module objects it is handed (an effect, a modulator with a link, a free-draw curve, the layer, an
// FX group and a content package's file system), every index and argument it passes is checked,
// the evaluation shows at most one "Script Error" box, the module registry keeps every module under
// its own uid, the curve keeps 512 readable steps and the context works afterwards.
//
// The same text also drives the editor's panel items: a root UI on an offscreen frame is the
// global "window", and the panel-item and product-widget classes are registered. Whatever items
// the script makes, adds, removes or nests, the root's registry and its parameter binding name
// only items of that root, and once the frame (with the UI) and the context are gone no item made
// by the script is left listed (the sanitizers see any item freed twice or never).
//
// Runs are bounded as in the script target (ScriptLimits.h). The scene is made afresh for every
// input, so no input sees what another one left.
#include "FuzzSupport.h"
#include "ScriptLimits.h"

#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"
#include "support/engine/TestEffects.h"
#include "support/engine/TestModulator.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/script/ScriptHooks.h"
#include "framework/thread/MainThread.h"
#include "gui/view/CFrame.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"
#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/PanelItemScriptClasses.h"
#include "gui/widgets/ProductWidgetScriptClasses.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/FileSystem.h"
#include "script/DukglueContextOwner.h"
#include "script/ModuleScriptClasses.h"
#include "script/detail_function.h"
#include "script/public_util.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr auto kRunTime = std::chrono::milliseconds(250);

int scriptErrors = 0;

using TestFx = KrvTest::TestModule<Krv::KrvEffect, KrvTest::kTestFx>;

void noWait(std::int32_t) {}

// The script context owner is the hub's host plug-in, as in the engine plug-in.
class Host : public Krv::DukglueContextOwner, public KrvTest::TestHostPlugin, public Krv::IScriptContextHost {
public:
    Krv::IScriptBinding* getScriptBinding() override { return getContext() ? this : nullptr; }
};

duk_ret_t registerClasses(duk_context* ctx, void*)
{
    Krv::KrvExpansion::registerScriptClass(ctx);
    Krv::KrvPlugin::registerScriptClass(ctx);
    Krv::FileSystem::registerScriptClass(ctx);
    Krv::KrvModulator::registerScriptClass(ctx);
    Krv::KrvLayer::registerScriptClass(ctx);
    ScriptBinding::setBaseClass<Krv::KrvPlugin, Krv::KrvEffect>(ctx);
    ScriptBinding::setBaseClass<Krv::KrvPlugin, Krv::KrvModulator>(ctx);
    ScriptBinding::setBaseClass<Krv::KrvPlugin, Krv::KrvOsc>(ctx);
    ScriptBinding::setBaseClass<Krv::KrvPlugin, Krv::KrvMidiPlayer>(ctx);
    Krv::registerModuleScriptClasses(ctx);
    Krv::registerPanelItemScriptClasses(ctx);
    Krv::registerProductWidgetScriptClasses(ctx);
    ScriptBinding::registerFunction(ctx, "sleep", &noWait);
    return 0;
}

// The root's registry and binding name only live items of that root.
void checkRoot(Sunfold::CustomPluginUI& root)
{
    for (const auto& [name, item] : root.registry.entries())
        KRV_FUZZ_CHECK(item == &root || item->getRoot() == &root, "the registry holds an item of another root");
    for (const auto& [index, control] : root.getControlsByParameter()) {
        auto* item = dynamic_cast<Sunfold::CustomPanelItem*>(control);
        KRV_FUZZ_CHECK(item && item->getRoot() == &root && item->tag == index,
                       "the binding holds a control that is not a bound item of the root");
    }
}

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Sunfold::MainThread::setManualMode(true);
    Sunfold::MainThread::lock();
    Sunfold::setMessageSink([](const Sunfold::MessageBoxRequest& box) {
        if (box.caption == "Script Error")
            ++scriptErrors;
    });
    KrvTest::registerEngineTestModules();
    VSTGUI::IPlatformFrame::setHeadless(true);
}

template <class T>
void expose(duk_context* ctx, const char* name, T* object)
{
    ScriptBinding::pushObject<T>(ctx, object);
    duk_put_global_string(ctx, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUp();
    Host host;
    host.sampleRate = 48000.0f;
    host.initScript();
    duk_context* ctx = host.getContext();
    KRV_FUZZ_CHECK(ctx != nullptr, "a fresh owner has no context");
    KRV_FUZZ_CHECK(duk_safe_call(ctx, &registerClasses, nullptr, 0, 1) == DUK_EXEC_SUCCESS, "registration failed");
    duk_pop(ctx);

    {
        Krv::PluginEvents hub(&host);
        KrvTest::TestInstrument instrument("inst");
        instrument.attachToEvents(&hub);
        Krv::KrvLayer* layer = instrument.getLayers().createAndAdd("@KrvLayer", "layer");
        auto* fx = new TestFx(instrument.getPluginsRegistry(), "fx");
        fx->setProcessingLevel(1);
        layer->addEffect(fx);
        auto* mod = new KrvTest::TestModulator(instrument.getPluginsRegistry(), "mod");
        mod->setProcessingLevel(1);
        layer->addModulator(mod);
        auto* curve = new Krv::KrvFreedrawCurve(instrument.getPluginsRegistry(), "curve");
        curve->setProcessingLevel(1);
        layer->addModulator(curve);
        auto* group = new Krv::ParallelEffectChain(instrument.getPluginsRegistry(), "group");
        group->setProcessingLevel(1);
        layer->addEffect(group);
        expose<Krv::KrvPlugin>(ctx, "fx", fx);
        expose<Krv::KrvModulator>(ctx, "mod", mod);
        expose<Krv::KrvPlugin>(ctx, "curve", curve);
        expose<Krv::KrvLayer>(ctx, "layer", layer);
        expose<Krv::KrvPlugin>(ctx, "group", group);
        host.evaluate("mod.createLink(0, 'fx', 3)");

        VSTGUI::VSTGUIEditorInterface editor;
        auto* frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 200, 100), &editor);
        KRV_FUZZ_CHECK(frame->open(nullptr, VSTGUI::PlatformType::kOffscreen), "the offscreen frame did not open");
        auto* root = new Sunfold::CustomPluginUI("main");
        root->setScriptContext(&host);
        root->configure(picojson::value(picojson::object()), "", "main", root);
        frame->addView(root);
        expose<Sunfold::CustomPluginUI>(ctx, "window", root);
        const duk_idx_t depth = duk_get_top(ctx);

        scriptErrors = 0;
        KrvFuzz::setScriptDeadline(kRunTime);
        host.evaluate(reinterpret_cast<const char*>(data), size);
        KRV_FUZZ_CHECK(duk_get_top(ctx) == depth, "an evaluation left the value stack changed");
        KRV_FUZZ_CHECK(scriptErrors <= 1, "an evaluation showed more than one script error");

        // Every module still answers to its uid, whatever renames the script made.
        instrument.getPluginsRegistry()->forEach([](const std::string& uid, Sunfold::InternalPlugin* module) {
            KRV_FUZZ_CHECK(module && module->getUid() == uid, "a registry entry names a module of another uid");
        });
        for (int step = 0; step < Krv::KrvFreedrawCurve::kSteps; ++step)
            static_cast<void>(curve->getStepValue(step));

        // The frame's close ends the UI, which frees what the script made and nobody holds.
        checkRoot(*root);
        frame->close();

        scriptErrors = 0;
        KrvFuzz::setScriptDeadline(kRunTime);
        KRV_FUZZ_CHECK(host.evaluate("window = null; 1+1") == "2", "the context no longer evaluates after the input");
        KRV_FUZZ_CHECK(scriptErrors == 0, "the second evaluation showed a script error");
        instrument.detachFromEvents();
    }
    host.closeScript();
    KRV_FUZZ_CHECK(host.madeObjectCount() == 0, "an item the script made is still listed after the context closed");
    return 0;
}
