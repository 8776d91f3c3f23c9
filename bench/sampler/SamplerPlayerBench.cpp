// The sampler's render cost and how many voices one core streams from disk in real time.
//
// PlayerRender: one "@Sampler" voice playing a looped region (mono or stereo) at increments 0.5,
// 1 and 2, rendered in 128-frame blocks; the figure is the time per output frame ("s/frame").
//
// StreamedVoices: V notes, each playing its own 16-bit stereo sample of 2.5 rings at its root key
// (a fresh set of files per run, written before the timing), at 48 kHz in 128-frame blocks paced
// to real time for two seconds. Reported: the share of the real-time budget the blocks took
// ("load", 1.0 = all of it) and the underruns; the most voices a core carries is the largest V
// with load < 1 and no underrun.
//
// PreloadHeadsBothDirections: the main-thread time to preload the heads of a 128-region
// multisample (each region its own looped 1 s mono 16-bit sample at 48 kHz, with a crossfade) in
// both directions, as a module whose Reverse is on does when it reads the multisample (the release
// of the heads it held before included); "KiB/region" is the head memory per region.
#include "engine/events/PluginEvents.h"
#include "engine/project/KrvProject.h"
#include "framework/voice/IVoiceManager.h"
#include "plugin/description/JsonPluginDescription.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/stream/SamplePreloader.h"
#include "sampler/stream/SampleStreamer.h"
#include "sampler/stream/SampleStreamerThread.h"
#include "framework/host/IHostPlugin.h"
#include "framework/thread/MainThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class BenchHost : public Sunfold::IHostPlugin {
public:
    float getSampleRate() const override { return 48000.0f; }
    std::uint32_t getBlockSize() const override { return 128; }
    float getOversamplingFactor() const override { return 1.0f; }
    float getTempo() const override { return 120.0f; }
    Sunfold::PluginDescription* getPluginDescription() const override { return description; }
    Sunfold::PluginDescription* description = nullptr;
};

// A folder package in a fresh temporary folder, mounted in a project on a hub.
struct Package {
    std::string dir;
    BenchHost host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvProject project{&hub};
    Krv::KrvExpansion* content = nullptr;
    Sunfold::InternalPluginRegistry registry;
    int counter = 0;

    Package()
    {
        host.description = &description;
        std::string base = std::filesystem::temp_directory_path().string() + "/krv-sbench-XXXXXX";
        dir = mkdtemp(base.data()) ? base : std::string();
        std::filesystem::create_directories(dir + "/samples");
        content = project.addContent(dir + "/", "");
    }
    ~Package()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // A 16-bit sample of frames frames at root key root; its path for a region.
    std::string add(uint32_t frames, int channels, const std::string& extra, int root = 60)
    {
        const std::string name = std::string("b").append(std::to_string(counter++));
        std::vector<int16_t> data(static_cast<std::size_t>(frames) * channels);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<int16_t>(12000.0 * std::sin(0.001 * static_cast<double>(i) * (1 + counter % 7)));
        std::ofstream(dir + "/samples/" + name + ".raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
        std::ofstream(dir + "/samples/" + name + ".krvs")
            << "{\"k\":" << root << ",\"r\":48000,\"f\":1,\"d\":16,\"c\":" << channels << ",\"e\":" << frames
            << (extra.empty() ? "" : "," + extra) << ",\"p\":\"" << name << ".raw\"}";
        return name + ".krvs";
    }

    Krv::Sampler::Engine* engine(const std::string& regions)
    {
        auto* e = new Krv::Sampler::Engine(&registry, "bench" + std::to_string(counter++));
        e->attachToEvents(&hub);
        e->setParameter(Krv::KrvOsc::kLevel, 1.0f);
        picojson::value v;
        picojson::parse(v, "{\"name\":\"B\",\"r\":[" + regions + "]}");
        e->readMultiSample(v);
        return e;
    }
};

std::string region(const std::string& path, int low, int high, const std::string& extra = "")
{
    return "{\"l\":" + std::to_string(low) + ",\"L\":" + std::to_string(high) + ",\"v\":0,\"V\":127,\"p\":\"" + path +
           "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

void PlayerRender(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int note = static_cast<int>(state.range(1)); // 48, 60, 72: increments 0.5, 1, 2
    Package package;
    const std::string path = package.add(200000, channels, "\"l\":[{\"s\":1000,\"l\":150000,\"x\":0,\"m\":0}]");
    Krv::Sampler::Engine* engine = package.engine(region(path, 0, 127, "\"li\":0"));
    Sunfold::IVoiceManager* voices = engine->getVoiceManager();
    voices->noteOn(static_cast<uint8_t>(note), 100, 0, nullptr);
    std::vector<float> l(128), r(128);
    float* outputs[2] = {l.data(), r.data()};
    for (auto _ : state) {
        voices->renderAdding(nullptr, outputs, 0, 128);
        benchmark::DoNotOptimize(l.data());
        // The worker keeps up: a looped ring is refilled half a ring at a time.
        if (Krv::SampleStreamerThread::instance().queued() != 0) {
            state.PauseTiming();
            while (Krv::SampleStreamerThread::instance().queued() != 0)
                std::this_thread::yield();
            state.ResumeTiming();
        }
    }
    // Seconds per output frame (printed with SI prefixes: "12n" is 12 ns).
    state.counters["s/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 128.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    voices->stopVoices(true);
    engine->detachFromEvents();
    delete engine;
}
BENCHMARK(PlayerRender)
    ->ArgsProduct({{1, 2}, {48, 60, 72}})
    ->ArgNames({"channels", "note"})
    ->Unit(benchmark::kMicrosecond);

void StreamedVoices(benchmark::State& state)
{
    const int voicesWanted = static_cast<int>(state.range(0));
    constexpr int kPerEngine = 64;
    constexpr uint32_t kFrames = 327680; // 2.5 rings of stereo frames
    for (auto _ : state) {
        state.PauseTiming();
        Package package;
        std::vector<Krv::Sampler::Engine*> engines;
        for (int first = 0; first < voicesWanted; first += kPerEngine) {
            std::string regions;
            const int n = std::min(kPerEngine, voicesWanted - first);
            for (int k = 0; k < n; ++k)
                regions.append(k ? "," : "").append(region(package.add(kFrames, 2, "", 32 + k), 32 + k, 32 + k));
            engines.push_back(package.engine(regions));
        }
        const uint64_t underrunsBefore = Krv::SampleStreamer::totalUnderruns();
        for (std::size_t e = 0; e < engines.size(); ++e) {
            const int n = std::min(kPerEngine, voicesWanted - static_cast<int>(e) * kPerEngine);
            for (int k = 0; k < n; ++k)
                engines[e]->getVoiceManager()->noteOn(static_cast<uint8_t>(32 + k), 100, 0, nullptr);
        }
        std::vector<float> l(128), r(128);
        float* outputs[2] = {l.data(), r.data()};
        const int blocks = 2 * 48000 / 128;
        const auto blockTime = std::chrono::nanoseconds(128LL * 1000000000LL / 48000);
        std::chrono::nanoseconds busy{0};
        auto deadline = std::chrono::steady_clock::now();
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b) {
            const auto start = std::chrono::steady_clock::now();
            for (Krv::Sampler::Engine* engine : engines)
                engine->getVoiceManager()->renderAdding(nullptr, outputs, 0, 128);
            busy += std::chrono::steady_clock::now() - start;
            deadline += blockTime;
            std::this_thread::sleep_until(deadline);
        }
        state.PauseTiming();
        state.counters["load"] = static_cast<double>(busy.count()) / static_cast<double>(blocks * blockTime.count());
        state.counters["underruns"] = static_cast<double>(Krv::SampleStreamer::totalUnderruns() - underrunsBefore);
        for (Krv::Sampler::Engine* engine : engines) {
            engine->getVoiceManager()->stopVoices(true);
            engine->detachFromEvents();
            delete engine;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(StreamedVoices)->Arg(32)->Arg(64)->Arg(128)->Arg(192)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PreloadHeadsBothDirections(benchmark::State& state)
{
    constexpr int kRegions = 128;
    Package package;
    std::string regions;
    for (int i = 0; i < kRegions; ++i) {
        const std::string path = package.add(48000, 1, "\"l\":[{\"s\":2000,\"l\":40000,\"x\":512,\"m\":1}]");
        regions.append(i ? "," : "").append(region(path, i, i, "\"li\":0"));
    }
    picojson::value multisample;
    picojson::parse(multisample, "{\"name\":\"B\",\"r\":[" + regions + "]}");
    Sunfold::MainThread::Lock lock;
    Krv::Sampler::Engine* engine = package.engine("");
    engine->setParameter(Krv::Sampler::Engine::kReverse, 1.0f);
    for (auto _ : state)
        engine->readMultiSample(multisample);
    const Krv::SamplePreloader& preloader = Krv::SamplePreloader::instance();
    state.counters["heads"] = static_cast<double>(preloader.size());
    state.counters["KiB/region"] = static_cast<double>(preloader.bytes()) / 1024.0 / kRegions;
    engine->detachFromEvents();
    delete engine;
}
BENCHMARK(PreloadHeadsBothDirections)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
