// The waveform view: reload and first draw of a 44100-sample mono source in a 400 × 120 view
// (the peak over 110 samples per column, curve and fill into the cache; goal under 2 ms), and a
// redraw from the cache (goal under 0.1 ms).
#include "framework/core/Executionner.h"
#include "framework/display/SampleProvider.h"
#include "gui/style/GuiProperties.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/widgets/CustomWaveformDisplayer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace VSTGUI;
using namespace Sunfold;

namespace {

// A mono sine of 44100 values, computed once (a module's provider reads data that exists).
const std::vector<float>& sine()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(44100);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
        return v;
    }();
    return values;
}

class SineProvider : public SampleProvider {
public:
    std::int64_t getLength() override { return static_cast<std::int64_t>(sine().size()); }
    float getSample(std::int64_t index) override { return sine()[static_cast<std::size_t>(index)]; }
};

// The view as its own source, showing the sine.
class SineWaveform : public Krv::CustomWaveformDisplayer {
public:
    using CustomWaveformDisplayer::CustomWaveformDisplayer;
    int getNumWaveforms() override { return 1; }
    SampleProvider* getWaveformProvider(int, int, int) override { return new SineProvider(); }
};

class BenchView {
public:
    BenchView()
    {
        std::string base = std::filesystem::temp_directory_path().string() + "/krv-wavebench-XXXXXX";
        if (!mkdtemp(base.data()))
            std::abort();
        root_ = base;
        const std::string skin = root_ + "/skin/";
        std::filesystem::create_directories(skin);
        std::ofstream(skin + "wave.properties") << "wave.position = 0x0\nwave.size = 400x120\n"
                                                   "wave.curveColor = #FFFFFF\nwave.fillColor = #4080C0\n";
        destroyExecutionners();
        GuiProperties::setResourcesFolder(skin);
        frame = new CFrame(CRect(0, 0, 400, 120), nullptr);
        frame->open(nullptr, PlatformType::kOffscreen);
        platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
        view = new SineWaveform("wave");
        view->configure(picojson::value(), "", "wave", nullptr);
        frame->addView(view);
        platform->render(true); // style sets made once
    }
    ~BenchView()
    {
        frame->close();
        destroyExecutionners();
        GuiProperties::setResourcesFolder("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    CFrame* frame = nullptr;
    OffscreenPlatformFrame* platform = nullptr;
    SineWaveform* view = nullptr;

private:
    std::string root_;
};

void BM_WaveformReloadAndFirstDraw(benchmark::State& state)
{
    BenchView bench;
    for (auto _ : state) {
        bench.view->reloadWaveform();
        bench.platform->render(true);
        benchmark::DoNotOptimize(bench.platform->getImage()->getPlatformBitmap());
    }
}
BENCHMARK(BM_WaveformReloadAndFirstDraw)->Unit(benchmark::kMillisecond);

void BM_WaveformRedrawFromCache(benchmark::State& state)
{
    BenchView bench;
    for (auto _ : state) {
        bench.platform->render(true);
        benchmark::DoNotOptimize(bench.platform->getImage()->getPlatformBitmap());
    }
}
BENCHMARK(BM_WaveformRedrawFromCache)->Unit(benchmark::kMicrosecond);

} // namespace

