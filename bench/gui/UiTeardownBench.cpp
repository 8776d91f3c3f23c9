// Tearing down a scripted UI, as the editor's closing and an abandoned UI script do: a root UI on
// an offscreen frame, its script context's "window", holding n panels of 50 text boxes that a
// script made; the frame closes (every view is removed and hears "whenRemoved", leaves the root's
// registry and its script object, and goes). Goal: at most n log n in the views (a UI script
// makes 60,000 views within its deadline; closing them must take well under a second).
#include "engine/script/ScriptHooks.h"
#include "framework/thread/MainThread.h"
#include "gui/style/GuiProperties.h"
#include "gui/view/CFrame.h"
#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/PanelItemScriptClasses.h"
#include "script/DukglueContextOwner.h"
#include "script/ScriptLimits.h"
#include "script/public_util.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

constexpr int kBoxesPerPanel = 50;

class UiScriptOwner : public Krv::DukglueContextOwner {
public:
    void initScript() override
    {
        DukglueContextOwner::initScript();
        if (duk_context* ctx = getContext()) {
            duk_safe_call(
                ctx,
                [](duk_context* c, void*) -> duk_ret_t {
                    Krv::registerPanelItemScriptClasses(c);
                    return 0;
                },
                nullptr,
                0,
                1);
            duk_pop(ctx);
        }
    }
};

// An empty skin: every view takes its built-in look.
struct EmptySkin {
    EmptySkin() : folder(std::filesystem::temp_directory_path() / ("krv-teardown-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder / "skin");
        Sunfold::GuiProperties::setResourcesFolder((folder / "skin").string());
    }
    ~EmptySkin()
    {
        Sunfold::GuiProperties::setResourcesFolder("");
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

// The UI, with the views the script made.
VSTGUI::CFrame* openUi(UiScriptOwner& owner, int panels)
{
    auto* frame = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, 400, 300), nullptr);
    frame->open(nullptr, VSTGUI::PlatformType::kOffscreen);
    auto* root = new Sunfold::CustomPluginUI("main");
    root->setScriptContext(&owner);
    root->configure(picojson::value(picojson::object()), "ui", "main", root);
    frame->addView(root);
    duk_context* ctx = owner.getContext();
    ScriptBinding::pushObject<Sunfold::CustomPluginUI>(ctx, root);
    duk_put_global_string(ctx, "window");
    // Time enough for the build on any machine.
    Krv::ScriptLimits::Run build(ctx, std::chrono::minutes(5), "the build");
    owner.evaluate("for (var i = 0; i < " + std::to_string(panels) +
                   "; i++) { var p = new Panel('p' + i); window.addView(p);"
                   " for (var j = 0; j < " +
                   std::to_string(kBoxesPerPanel) + "; j++) p.addView(new TextBox('t' + j, -1)); }");
    return frame;
}

void BM_ScriptedUiTeardown(benchmark::State& state)
{
    EmptySkin skin;
    Sunfold::MainThread::Lock lock;
    UiScriptOwner owner;
    owner.initScript();
    const int panels = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        VSTGUI::CFrame* frame = openUi(owner, panels);
        state.ResumeTiming();
        {
            // The hooks of the closing share one deadline, as the editor's closing has them.
            const Krv::ScriptHookBatch hooks(&owner, "the closing");
            frame->close();
        }
        state.PauseTiming();
        owner.releaseMadeObjects();
        state.ResumeTiming();
    }
    const auto views = static_cast<std::int64_t>(panels) * (kBoxesPerPanel + 1);
    state.SetComplexityN(views);
    state.counters["views"] = static_cast<double>(views);
}
BENCHMARK(BM_ScriptedUiTeardown)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

} // namespace
