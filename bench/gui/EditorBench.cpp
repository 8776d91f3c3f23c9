// The product's editor on its packed content (the build's data folder): opening it (the front
// end's UI from the content, its scripts and main(), the binding and the first full render; goal
// under 150 ms on one core) and a full-frame redraw of the open editor on its image (goal under
// 8 ms).
#include "framework/thread/MainThread.h"
#include "gui/editor/EngineEditor.h"
#include "gui/editor/FrontEndEditor.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

VstIntPtr benchHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The product opened and resumed with its initial preset, as a host has it before the editor.
struct Product {
    Product()
    {
        setenv("KRV_DATA_ROOT", KRV_BENCH_DATA_ROOT, 1);
        VSTGUI::IPlatformFrame::setHeadless(true);
        Krv::PlinkettePanel::registerClass();
        plugin = new Krv::Plinkette(&benchHost);
        effect = plugin->getAeffect();
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, nullptr, 48000.0f);
        dispatch(effSetBlockSize, 512);
        dispatch(effMainsChanged, 1);
        if (plugin->isInitialPresetPending())
            plugin->loadInitialPresetNow();
    }
    ~Product() { dispatch(effClose); }
    VstIntPtr dispatch(VstInt32 opcode, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, 0, value, ptr, opt);
    }
    bool openEditor()
    {
        static int image = 0;
        return dispatch(effEditOpen, 0, &image) == 1;
    }
    VSTGUI::OffscreenPlatformFrame* platform() const
    {
        VSTGUI::CFrame* frame = plugin->getVstEditor()->getFrame();
        return frame ? dynamic_cast<VSTGUI::OffscreenPlatformFrame*>(frame->getPlatformFrame()) : nullptr;
    }
    std::size_t controls() const
    {
        auto* editor = dynamic_cast<Krv::EngineEditor*>(plugin->getVstEditor());
        Krv::FrontEndEditor* frontEnd = editor ? editor->getFrontEnd() : nullptr;
        auto* ui = frontEnd ? dynamic_cast<VSTGUI::CViewContainer*>(frontEnd->getUi()) : nullptr;
        return ui ? ui->getNbViews() : 0;
    }

    Krv::Plinkette* plugin;
    AEffect* effect;
};

void BM_EditorOpen(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    Product product;
    std::size_t controls = 0;
    for (auto _ : state) {
        if (!product.openEditor()) {
            state.SkipWithError("the editor did not open");
            break;
        }
        product.platform()->render(true);
        state.PauseTiming();
        controls = product.controls();
        product.dispatch(effEditClose);
        state.ResumeTiming();
    }
    state.counters["controls"] = static_cast<double>(controls);
}
BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond);

void BM_EditorFullRedraw(benchmark::State& state)
{
    Sunfold::MainThread::Lock lock;
    Product product;
    if (!product.openEditor()) {
        state.SkipWithError("the editor did not open");
        return;
    }
    VSTGUI::OffscreenPlatformFrame* platform = product.platform();
    platform->render(true);
    for (auto _ : state)
        platform->render(true);
    state.counters["controls"] = static_cast<double>(product.controls());
    product.dispatch(effEditClose);
}
BENCHMARK(BM_EditorFullRedraw)->Unit(benchmark::kMillisecond);

} // namespace
