// Script text against the engine modules' script classes: whatever a content script does with the
// module objects it is handed (an effect, a modulator with a link, a free-draw curve, the layer, an
// FX group, a sampler playing a multisample of a package on disk, and a content package's file
// system), every index and argument it passes is checked, the evaluation shows at most one
// "Script Error" box, the module registry keeps every module under its own uid with its
// parameters in 0..1 (a NaN or a 2 from the script held as a state's are), the curve keeps
// 512 steps that are finite numbers (a step holds what the script gave, a NaN or an infinity
// refused, and no edit of steps near the float range overflows) and the context works afterwards (unless the input left the heap full, where
// what runs next may fail for want of memory, KrvFuzz::heapLeftFull). The sampler's regions as the audio thread
// would play them (its published snapshot) are the regions the module holds, field for field, and
// no region has a head read from outside the package; once the sampler is deleted, the module and
// a region object the scene kept (in a closure the script cannot reach) raise "Invalid native
// object for 'this'".
//
// The same text also drives the editor's panel items: a root UI on an offscreen frame is the
// global "window", and the panel-item and product-widget classes are registered. Whatever items
// the script makes, adds, removes or nests, the root's registry and its parameter binding name
// only items of that root, and once the frame (with the UI) and the context are gone no item made
// by the script is left listed (the sanitizers see any item freed twice or never).
//
// The input runs under the product's own script limits, as in the script target
// (script/ScriptLimits.h). The scene is made afresh for every input, so no input sees what another
// one left.
#include "FuzzSupport.h"
#include "ScriptHeapState.h"

#include "support/TempDir.h"
#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"
#include "support/engine/TestEffects.h"
#include "support/engine/TestModulator.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/project/KrvProject.h"
#include "engine/script/ScriptHooks.h"
#include "framework/thread/MainThread.h"
#include "gui/view/CFrame.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"
#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/ScriptClasses.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "plugin/description/JsonPluginDescription.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/engine/RegionSnapshot.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/FileSystem.h"
#include "script/DukglueContextOwner.h"
#include "script/ScriptLimits.h"
#include "script/detail_function.h"
#include "script/public_util.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The scene's own scripts are short; the long deadline only keeps a loaded machine from failing them.
constexpr auto kOwnRunTime = std::chrono::seconds(2);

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
    Krv::registerScriptClasses(ctx);
    ScriptBinding::registerFunction(ctx, "sleep", &noWait);
    return 0;
}

// The sampler's package: a plain and a sliced sample and two multisamples, written once.
std::unique_ptr<KrvTest::TempDir> package;

void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writeSample(const std::string& name, int frames, const std::string& extra)
{
    std::vector<float> data(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<float>(i % 64) / 64.0f;
    writeFile(package->file("samples/" + name + ".raw"),
              std::string(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float)));
    writeFile(package->file("samples/" + name + ".krvs"), "{\"k\":60,\"r\":44100,\"f\":3,\"d\":32,\"c\":1,\"e\":" +
                                                            std::to_string(frames) + extra + ",\"p\":\"" + name + ".raw\"}");
}

void writePackage()
{
    package = std::make_unique<KrvTest::TempDir>("krv-fuzz-sampler");
    writeFile(package->file("contentDescription.json"), R"({"name": "Fuzz", "expansionID": "FUZZ"})");
    writeSample("plain", 3000, "");
    writeSample("sliced", 4000, ",\"B\":true,\"b\":4,\"h\":[0,1000,2000,3000]");
    writeFile(package->file("multisamples/Kit.krvm"),
              R"({"name":"Kit","r":[{"l":0,"L":60,"p":"plain.krvs"},{"l":61,"L":127,"p":"sliced.krvs","SS":1,"SE":3}]})");
    writeFile(package->file("multisamples/Solo.krvm"), R"({"name":"Solo","r":[{"p":"sliced.krvs","i":true}]})");
}

// Made before the script runs and kept in the heap stash: tells, once called, what the sampler
// module and its first region answer, through accessors taken from their prototypes then.
constexpr char kProbeSource[] = R"((function (m) {
    var apply = Reflect.apply, text = String;
    var count = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(m), 'numRegions').get;
    var r = m.getRegion(0);
    var sample = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(r), 'sample').get;
    function probe(f, o) { try { apply(f, o, []); return 'alive'; } catch (e) { return text(e.message); } }
    return function () { return probe(count, m) + '|' + probe(sample, r); };
})(smp))";

// Whether the module is still in the rack (and so alive).
template <class Rack, class M>
bool holds(const Rack& rack, const M* module)
{
    bool found = false;
    rack.forEach([&](const auto* m) { found = found || static_cast<const void*>(m) == static_cast<const void*>(module); });
    return found;
}

void checkPublishedRegions(Krv::Sampler::Engine& sampler)
{
    // No audio thread runs here: this thread adopts the newest snapshot as the audio thread would.
    Krv::Sampler::RegionSnapshot* s = sampler.currentSnapshot();
    KRV_FUZZ_CHECK(s != nullptr, "the sampler has published nothing");
    KRV_FUZZ_CHECK(s->regionCount() == sampler.getRegionCount(), "the published regions are not the module's");
    for (uint32_t i = 0; i < s->regionCount(); ++i) {
        const Krv::Region& played = s->region(i).region;
        const Krv::Region& held = *sampler.getRegion(i);
        KRV_FUZZ_CHECK(played.samplePath == held.samplePath && played.reverse == held.reverse &&
                           played.sampleStart == held.sampleStart && played.sampleEnd == held.sampleEnd &&
                           played.sliceStart == held.sliceStart && played.sliceEnd == held.sliceEnd &&
                           played.loopIndex == held.loopIndex && played.transpose == held.transpose,
                       "a region edit did not reach the published regions");
        if (s->region(i).head) {
            std::string path = played.samplePath;
            if (!path.empty() && path[0] == '<')
                path.erase(0, std::min<std::size_t>(7, path.size()));
            KRV_FUZZ_CHECK(Krv::ContentPath::normalize(path).has_value(), "a head was read from outside the package");
        }
    }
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
    writePackage();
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

// fontconfig and cairo keep caches for the life of the process (the items' fonts).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUp();
    Sunfold::JsonPluginDescription description;
    Host host;
    host.sampleRate = 48000.0f;
    host.description = &description;
    host.initScript();
    duk_context* ctx = host.getContext();
    KRV_FUZZ_CHECK(ctx != nullptr, "a fresh owner has no context");
    KRV_FUZZ_CHECK(duk_safe_call(ctx, &registerClasses, nullptr, 0, 1) == DUK_EXEC_SUCCESS, "registration failed");
    duk_pop(ctx);

    {
        Krv::PluginEvents hub(&host);
        Krv::KrvProject project(&hub);
        project.addContent(package->path() + "/", "");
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
        auto* sampler = new Krv::Sampler::Engine(instrument.getPluginsRegistry(), "smp");
        sampler->setLayer(layer);
        sampler->attachToEvents(&hub);
        layer->getOscillators().add(sampler);
        layer->reserveVoiceResources();
        expose<Krv::KrvPlugin>(ctx, "smp", sampler);
        // The scene's own scripts run under a deadline of their own.
        {
            Krv::ScriptLimits::Run run(ctx, kOwnRunTime, "the scene");
            host.evaluate("mod.createLink(0, 'fx', 3)");
            host.evaluate("smp.multisample = 'Kit'");
            KRV_FUZZ_CHECK(sampler->getRegionCount() == 2, "the package's multisample did not load");
            duk_push_global_stash(ctx);
            KRV_FUZZ_CHECK(duk_peval_string(ctx, kProbeSource) == 0, "the probe does not compile");
            duk_put_prop_string(ctx, -2, "samplerProbe");
            duk_pop(ctx);
        }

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
        host.evaluate(reinterpret_cast<const char*>(data), size);
        KRV_FUZZ_CHECK(duk_get_top(ctx) == depth, "an evaluation left the value stack changed");
        KRV_FUZZ_CHECK(scriptErrors <= 1, "an evaluation showed more than one script error");

        // Every module still answers to its uid, whatever renames the script made, and holds its
        // parameters in 0..1 as a state's reader would, whatever values the script gave.
        instrument.getPluginsRegistry()->forEach([](const std::string& uid, Sunfold::InternalPlugin* module) {
            KRV_FUZZ_CHECK(module && module->getUid() == uid, "a registry entry names a module of another uid");
            for (int i = 0; i < module->getNumParameters(); ++i) {
                const float value = module->getParameter(i);
                KRV_FUZZ_CHECK(value >= 0.0f && value <= 1.0f, "a module holds a parameter outside 0..1 or NaN");
            }
        });
        // A layer state read by the script may have replaced the layer's modules.
        if (holds(layer->getVoiceModulators(), curve) || holds(layer->getGlobalModulators(), curve))
            for (int step = 0; step < Krv::KrvFreedrawCurve::kSteps; ++step)
                KRV_FUZZ_CHECK(std::isfinite(curve->getStepValue(step)), "a curve step is not a finite number");
        if (holds(layer->getOscillators(), sampler)) {
            checkPublishedRegions(*sampler);
            // The sampler goes; what scripts kept of it is cut off.
            KRV_FUZZ_CHECK(layer->getOscillators().removeByUid(sampler->getUid(), true), "the sampler left its rack");
        }
        // The probe gets a deadline of its own. In a heap the input left full it may run out of
        // memory itself; a deleted sampler still answers none of its calls.
        const bool full = KrvFuzz::heapLeftFull(ctx);
        std::string kept;
        bool probed = false;
        {
            Krv::ScriptLimits::Run run(ctx, kOwnRunTime, "the probe");
            duk_push_global_stash(ctx);
            duk_get_prop_string(ctx, -1, "samplerProbe");
            probed = duk_pcall(ctx, 0) == 0;
            kept = duk_safe_to_string(ctx, -1);
            duk_pop_2(ctx);
        }
        if (full) {
            KRV_FUZZ_CHECK(kept.find("alive") == std::string::npos,
                           "a script still reaches a deleted sampler or its regions");
        } else {
            KRV_FUZZ_CHECK(probed, "the probe failed");
            KRV_FUZZ_CHECK(kept == "Invalid native object for 'this'|Invalid native object for 'this'",
                           "a script still reaches a deleted sampler or its regions");
        }

        // The frame's close ends the UI, which frees what the script made and nobody holds.
        checkRoot(*root);
        frame->close();

        scriptErrors = 0;
        const std::string sum = host.evaluate("window = null; 1+1");
        if (full) {
            KRV_FUZZ_CHECK(sum == "2" || sum.empty(), "a full heap's context answered neither \"2\" nor \"\"");
            KRV_FUZZ_CHECK(scriptErrors <= 1, "the second evaluation in a full heap showed more than one script error");
        } else {
            KRV_FUZZ_CHECK(sum == "2", "the context no longer evaluates after the input");
            KRV_FUZZ_CHECK(scriptErrors == 0, "the second evaluation showed a script error");
        }
        instrument.detachFromEvents();
    }
    host.closeScript();
    KRV_FUZZ_CHECK(host.madeObjectCount() == 0, "an item the script made is still listed after the context closed");
    return 0;
}
