// The performance widgets on the editor's clock. One 50 ms level update of 64 meters: the source
// hands its levels to every meter (smoothing, dirty marking) and the frame redraws their
// rectangles on a cairo image surface; goal under 1 ms (2 % of the period). One keyboard-state
// change with 10 held notes on an 88-key keyboard, keys shown and redrawn; goal under 0.5 ms.
#include "engine/events/PluginEvents.h"
#include "framework/core/Executionner.h"
#include "framework/host/IHostPlugin.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/midi/KeyboardState.h"
#include "framework/thread/MainThread.h"
#include "gui/style/GuiProperties.h"
#include "gui/view/CBitmap.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/widgets/CustomChannelVuMeter.h"
#include "gui/widgets/CustomKeyboard.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace VSTGUI;
using namespace Sunfold;

namespace {

constexpr int kMeters = 64;
constexpr float kRate = 48000.0f;

class BenchHost : public IHostPlugin {
public:
    float getSampleRate() const override { return kRate; }
    std::uint32_t getBlockSize() const override { return 512; }
    float getOversamplingFactor() const override { return 1.0f; }
    float getTempo() const override { return 120.0f; }
    VuMeterProvider* getOutputVuMeter() const override { return output; }
    VuMeterProvider* output = nullptr;
};

void strip(const std::string& path, int width, int band, const std::vector<CColor>& colours)
{
    CBitmap image(width, band * static_cast<int>(colours.size()));
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (int y = 0; y < band; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, static_cast<int>(i) * band + y, colours[i]);
    if (!image.writePng(path))
        std::abort();
}

// A skin with the meter and key strips, a frame on an image, the main lock held.
class BenchSheet {
public:
    BenchSheet()
    {
        MainThread::setManualMode(true);
        std::string base = std::filesystem::temp_directory_path().string() + "/krv-metersbench-XXXXXX";
        if (!mkdtemp(base.data()))
            std::abort();
        root_ = base;
        const std::string skin = root_ + "/skin/";
        std::filesystem::create_directories(skin);
        strip(skin + "vu.png", 10, 100, {CColor(0, 40, 0), CColor(0, 255, 0)});
        strip(skin + "white.png", 20, 120, {CColor(240, 240, 230), CColor(160, 200, 255)});
        strip(skin + "black.png", 12, 80, {CColor(20, 20, 20), CColor(60, 90, 160)});
        std::ofstream(skin + "bench.properties") << "vu.backgroundBitmap = vu.png\n"
                                                    "kb.whiteKey.backgroundBitmap = white.png\n"
                                                    "kb.blackKey.backgroundBitmap = black.png\n";
        destroyExecutionners();
        GuiProperties::setResourcesFolder(skin);
        frame = new CFrame(CRect(0, 0, 1100, 360), nullptr);
        frame->open(nullptr, PlatformType::kOffscreen);
        platform = static_cast<OffscreenPlatformFrame*>(frame->getPlatformFrame());
    }
    // The views go before the hub and the sources they follow.
    void close()
    {
        if (frame)
            frame->close();
        frame = nullptr;
    }
    ~BenchSheet()
    {
        close();
        destroyExecutionners();
        GuiProperties::setResourcesFolder("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    MainThread::Lock main;
    CFrame* frame = nullptr;
    OffscreenPlatformFrame* platform = nullptr;

private:
    std::string root_;
};

void BM_LevelUpdateOf64Meters(benchmark::State& state)
{
    BenchSheet sheet;
    BenchHost host;
    VuMeterProvider output(kMeters, 10.0f);
    output.setSampleRate(kRate);
    host.output = &output;
    Krv::PluginEvents hub(&host);
    for (int i = 0; i < kMeters; ++i) {
        auto* meter = new Krv::CustomChannelVuMeter("vu");
        meter->setPluginEvents(&hub);
        meter->configure(picojson::value(picojson::object()), "", "vu", nullptr);
        meter->setViewSize(CRect(i * 16, 0, i * 16 + 10, 100));
        meter->channel = i;
        meter->setProvider("plugin.output");
        sheet.frame->addView(meter);
    }
    sheet.platform->render(true);
    // One block of 1024 frames per channel, louder and softer in turn, so every update moves.
    std::vector<std::vector<float>> channels(kMeters, std::vector<float>(1024));
    std::vector<float*> buffers;
    for (auto& c : channels)
        buffers.push_back(c.data());
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int ch = 0; ch < kMeters; ++ch)
            std::fill(channels[static_cast<std::size_t>(ch)].begin(), channels[static_cast<std::size_t>(ch)].end(),
                      0.2f + 0.6f * static_cast<float>((ch + step) % 4) / 3.0f);
        output.process(buffers.data(), 0, 1024);
        ++step;
        state.ResumeTiming();
        output.publishLevels();
        sheet.platform->render(false);
    }
    sheet.close();
}
BENCHMARK(BM_LevelUpdateOf64Meters)->Unit(benchmark::kMicrosecond);

void BM_KeyboardStateChangeWith10HeldNotes(benchmark::State& state)
{
    BenchSheet sheet;
    BenchHost host;
    Krv::PluginEvents hub(&host);
    auto* keyboard = new Krv::CustomKeyboard("kb");
    keyboard->setPluginEvents(&hub);
    keyboard->configure(picojson::value(picojson::object()), "", "kb", nullptr);
    sheet.frame->addView(keyboard);
    sheet.platform->render(true);
    KeyboardState keys;
    for (int n = 0; n < 9; ++n)
        keys.keyDown(static_cast<std::uint8_t>(36 + n * 7), 100);
    const KeyboardState* pointer = &keys;
    int step = 0;
    for (auto _ : state) {
        // The tenth note moves each time: one key up, one key down, ten held.
        state.PauseTiming();
        keys.keyUp(static_cast<std::uint8_t>(93 + (step % 14)));
        ++step;
        keys.keyDown(static_cast<std::uint8_t>(93 + (step % 14)), 90);
        state.ResumeTiming();
        hub.keyboardStateChanged.notify(nullptr, pointer);
        sheet.platform->render(false);
    }
    sheet.close();
}
BENCHMARK(BM_KeyboardStateChangeWith10HeldNotes)->Unit(benchmark::kMicrosecond);

} // namespace
