#pragma once
// A "@Sampler" module attached to a hub whose project holds a folder package written by the
// test: samples (descriptions and raw data) and multisamples. Notes are played on the module's
// voice manager directly, blocks rendered into two buffers.
#include "engine/events/PluginEvents.h"
#include "engine/project/KrvProject.h"
#include "framework/dsp/Dsp.h"
#include "sampler/sample/SampleMetaData.h"
#include "framework/voice/IVoiceManager.h"
#include "plugin/description/JsonPluginDescription.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/engine/SamplerModuleVoice.h"
#include "sampler/engine/SamplerVoice.h"
#include "sampler/stream/SampleStreamerThread.h"
#include "support/TempDir.h"
#include "support/TestHostPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace KrvTest {

// Samples are registered process-wide by path: every one gets a fresh name.
inline std::string freshSampleName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    return stem + std::to_string(counter++);
}

// Whether the streaming worker has yet to serve a request of the sampler's voices: one queued, or
// a refill a player asked for and the worker took but has not finished.
inline bool streamsPending(Sunfold::IVoiceManager* voices)
{
    if (Krv::SampleStreamerThread::instance().queued() != 0)
        return true;
    for (int i = 0; voices && i < voices->getActiveCount(); ++i) {
        auto* v = static_cast<Krv::Sampler::Voice*>(voices->getActiveVoice(i));
        for (int p = 0; p < v->playerCount(); ++p)
            if (v->player(p)->streamer().pending() != 0)
                return true;
    }
    return false;
}

class SamplerPackage {
public:
    SamplerPackage()
    {
        std::filesystem::create_directories(dir_.file("samples"));
        std::filesystem::create_directories(dir_.file("multisamples"));
    }

    // A float sample (interleaved) with extra description members; its path for a region.
    std::string addFloat(const std::vector<float>& samples, int channels, const std::string& extra = "", int rate = 44100,
                         int rootKey = 60)
    {
        const std::string bytes(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
        return add(bytes, "\"f\":3,\"d\":32,\"c\":" + std::to_string(channels) + ",\"e\":" +
                              std::to_string(samples.size() / static_cast<std::size_t>(channels)) +
                              (extra.empty() ? "" : "," + extra),
                   rate, rootKey);
    }

    // A 16-bit sample.
    std::string addPcm16(const std::vector<int16_t>& samples, int channels, const std::string& extra = "", int rate = 44100,
                         int rootKey = 60)
    {
        std::string bytes;
        for (int16_t v : samples) {
            bytes.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
            bytes.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
        }
        return add(bytes, "\"f\":1,\"d\":16,\"c\":" + std::to_string(channels) + ",\"e\":" +
                              std::to_string(samples.size() / static_cast<std::size_t>(channels)) +
                              (extra.empty() ? "" : "," + extra),
                   rate, rootKey);
    }

    std::string add(const std::string& data, const std::string& members, int rate, int rootKey)
    {
        const std::string name = freshSampleName("sm");
        write("samples/" + name + ".raw", data);
        write("samples/" + name + ".krvs", "{\"k\":" + std::to_string(rootKey) + ",\"r\":" + std::to_string(rate) + "," +
                                               members + ",\"p\":\"" + name + ".raw\"}");
        return name + ".krvs";
    }

    void write(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(dir_.file(path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string folder() const { return dir_.path() + "/"; }

private:
    TempDir dir_{"krv-sampler"};
};

// One region object of a multisample, with extra members.
inline std::string regionJson(const std::string& path, int low, int high, const std::string& extra = "")
{
    return "{\"l\":" + std::to_string(low) + ",\"L\":" + std::to_string(high) + ",\"v\":0,\"V\":127,\"p\":\"" + path +
           "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

class SamplerModuleFixture : public ::testing::Test {
protected:
    SamplerModuleFixture()
    {
        host.sampleRate = 44100.0f;
        host.blockSize = 128;
        host.description = &description;
        content = project.addContent(package.folder(), "");
    }
    ~SamplerModuleFixture() override
    {
        Krv::SampleStreamerThread::instance().hold(false);
        if (engine) {
            engine->detachFromEvents();
            delete engine;
        }
    }

    // A module attached to the hub with regions read from the JSON array text.
    Krv::Sampler::Engine* makeEngine(const std::string& regions, const std::string& extra = "")
    {
        engine = new Krv::Sampler::Engine(&registry, "smp" + std::to_string(++modules));
        engine->attachToEvents(&hub);
        engine->setParameter(Krv::KrvOsc::kLevel, 1.0f);
        const std::string text = "{\"name\":\"T\",\"r\":[" + regions + "]" + (extra.empty() ? "" : "," + extra) + "}";
        picojson::value v;
        EXPECT_EQ(picojson::parse(v, text), "") << text;
        EXPECT_TRUE(engine->readMultiSample(v));
        return engine;
    }

    Sunfold::IVoiceManager* voices() { return engine->getVoiceManager(); }

    Krv::Sampler::Voice* noteOn(int note, int velocity = 100)
    {
        return static_cast<Krv::Sampler::Voice*>(voices()->noteOn(static_cast<uint8_t>(note), static_cast<uint8_t>(velocity), 0, nullptr));
    }
    void noteOff(int note) { voices()->noteOff(static_cast<uint8_t>(note), 64, 0); }

    // Renders frames in blocks of `block`, appending to left and right; with settle, waits after each
    // block until the worker has served every request (so that no block underruns).
    void render(int frames, bool settle = true, int block = 128)
    {
        // Kept between calls (and left and right reserved by callers that count allocations).
        std::vector<float>& l = blockLeft;
        std::vector<float>& r = blockRight;
        if (l.size() < static_cast<std::size_t>(block)) {
            l.resize(static_cast<std::size_t>(block));
            r.resize(static_cast<std::size_t>(block));
        }
        for (int done = 0; done < frames; done += block) {
            const int n = std::min(block, frames - done);
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            float* outputs[2] = {l.data(), r.data()};
            voices()->renderAdding(nullptr, outputs, 0, n);
            left.insert(left.end(), l.begin(), l.begin() + n);
            right.insert(right.end(), r.begin(), r.begin() + n);
            if (settle)
                waitForWorker();
        }
    }

    void waitForWorker()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!streamsPending(voices()))
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "the worker did not serve its requests";
    }

    // The voice gain of a module voice at Level 1 and Pan centre, per side.
    static float voiceGain() { return Sunfold::Dsp::fastSin5(0.5f); }

    TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvProject project{&hub};
    SamplerPackage package;
    Krv::KrvExpansion* content = nullptr;
    Sunfold::InternalPluginRegistry registry;
    Krv::Sampler::Engine* engine = nullptr;
    int modules = 0;
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> blockLeft;
    std::vector<float> blockRight;
};

} // namespace KrvTest
