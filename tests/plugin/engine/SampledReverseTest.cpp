// Notes turned round on the way to the sampler, through the engine plug-in as a host drives it (open,
// the saved state, rate, block size, resume, blocks on a host audio thread). The product content,
// packed by the test into the data folder, holds one plain sample mapped over every key and a host
// parameter that drives one parameter of the sampler (Reverse, or its level); the state puts the
// sampler in a layer, in one test with the note velocity linked onto Reverse (loud notes play
// turned round).
//
// The host renders in real time and the streaming worker is held, so a note plays only what its
// preloaded head holds: a turned note that found no head of its direction would start silent. The
// turned frames are compared with the same sample played forwards (rendered offline, whole), read
// from its end.
#include "framework/thread/MainThread.h"
#include "plugin/engine/EngineVst.h"
#include "plugin/product/PlinkettePanel.h"
#include "sampler/engine/SamplerEngine.h"
#include "sampler/stream/SampleStreamerThread.h"
#include "support/RunCommand.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ShellTest;

constexpr int kRate = 48000;
constexpr int kBlock = 512;
// The sample: longer than a head, so the end a turned note starts from lies beyond the forward head.
constexpr int kFrames = 30000;
// What a head covers at least.
constexpr int kHeadFrames = 8064;
constexpr std::uint8_t kLoud = 127; // the velocity link turns these notes
constexpr std::uint8_t kSoft = 20; // and leaves these

void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string stateText(bool velocityLink)
{
    const std::string mods = velocityLink ? R"([{"path": "nVel", "uid": "L1.vel", "links": [
                          {"uid": "L1.smp", "p": 11, "s": 0, "k": 1.0, "m": 0.0, "M": 1.0, "t": 1, "e": true}]}])"
                                          : "[]";
    return R"({"path": "@KrvInstrument", "uid": "Turned", "programName": "Turned",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "mods": [], "midiPlayers": [], "fxs": {"a": []},
  "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
    "oscs": [{"path": "@Sampler", "uid": "L1.smp", "multisample": "Kit",
              "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}],
    "fxs": {"a": []}, "mods": )" +
           mods + "}]}";
}

class SampledReverse : public ShellFixture {
protected:
    void TearDown() override
    {
        Krv::SampleStreamerThread::instance().hold(false);
        ShellFixture::TearDown();
    }

    // The product content packed into the data folder: descriptions, a host parameter driving the
    // given parameter of the sampler, an initial preset, and the sample with the multisample that
    // maps it.
    void writeProduct(int hostParameterTarget)
    {
        const std::string folder = dir_.path() + "/product/";
        writeFile(folder + "contentDescription.json",
                  R"({"name": "Plinkette 2", "vendor": "Wrenfield", "vstid": "Plk2", "expansionID": "Plk2"})");
        writeFile(folder + "pluginDescription.json",
                  R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "vstid": "Plk2", "isSynth": true,
                      "numInputs": 0, "numOutputs": 2, "initialPreset": "Init.krvp"})");
        writeFile(folder + "parameters.json",
                  R"({"p": [{"id": "host", "n": "Host", "m": {"t": "L1.smp", "p": )" +
                      std::to_string(hostParameterTarget) + R"(, "l": 0.0, "h": 1.0}}]})");
        writeFile(folder + "presets/Init.krvp", stateText(false));
        // 16-bit mono at the engine's rate, never 0: a tone over an offset, with a slow ramp so that
        // no stretch of it reads the same forwards and backwards.
        std::string pcm;
        for (int i = 0; i < kFrames; ++i) {
            const auto v = static_cast<std::int16_t>(
                std::lround(3000.0 + 0.2 * i + 2500.0 * std::sin(6.283185307179586 * 261.6 * i / kRate)));
            pcm.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
            pcm.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
        }
        writeFile(folder + "samples/plain.raw", pcm);
        writeFile(folder + "samples/plain.krvs",
                  R"({"k":60,"r":48000,"f":1,"d":16,"c":1,"e":)" + std::to_string(kFrames) + R"(,"p":"plain.raw"})");
        writeFile(folder + "multisamples/Kit.krvm",
                  R"({"name": "Kit", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "p": "plain.krvs"}]})");
        const std::string data = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(data);
        std::ofstream(data + "config.properties");
        std::string output;
        ASSERT_EQ(KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + folder + "' '" + data +
                                          "Plinkette 2.krvz' 2>&1",
                                      output),
                  0)
            << output;
    }

    // A project load as hosts do it: open, the saved state, rate, block size, resume.
    AEffect* loadProject(const std::string& state)
    {
        AEffect* effect = nullptr;
        {
            Sunfold::MainThread::Lock lock;
            Krv::PlinkettePanel::registerClass();
            effect = (new Krv::EngineVst(&testHost))->getAeffect();
        }
        open_.push_back(effect);
        dispatch(effect, effOpen);
        dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
        dispatch(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
        dispatch(effect, effSetBlockSize, 0, kBlock);
        dispatch(effect, effMainsChanged, 0, 1);
        return effect;
    }

    // A note at the start of the next block, then blocks until at least frames are rendered; the
    // left channel. The note is released after them.
    std::vector<float> play(AEffect* effect, std::uint8_t velocity, int frames)
    {
        std::vector<float> out;
        midi(0, 0x90, 60, velocity);
        while (static_cast<int>(out.size()) < frames) {
            const Block b = process(effect, kBlock);
            out.insert(out.end(), b.left.begin(), b.left.end());
        }
        midi(0, 0x80, 60, 0);
        process(effect, kBlock);
        return out;
    }

    // The note played forwards and whole: rendered offline (the reader waits for the worker).
    std::vector<float> forwardReference(AEffect* effect, std::uint8_t velocity)
    {
        hostLock().lock();
        host().processLevel = kVstProcessLevelOffline;
        hostLock().unlock();
        std::vector<float> forward = play(effect, velocity, kFrames + kBlock);
        // Whole: every frame of the sample sounds (it is never 0), the last one included, and the
        // note ends with it.
        std::size_t silent = 0;
        for (int i = 0; i < kFrames; ++i)
            silent += forward[static_cast<std::size_t>(i)] == 0.0f ? 1 : 0;
        EXPECT_EQ(silent, 0u) << "silent frames in the forward note";
        EXPECT_EQ(forward[kFrames], 0.0f) << "the note sounds past the sample's end";
        hostLock().lock();
        host().processLevel = kVstProcessLevelRealtime;
        hostLock().unlock();
        return forward;
    }

    // The first frames of a note equal the forward reference read from the sample's end.
    static void expectTurned(const std::vector<float>& note, const std::vector<float>& forward)
    {
        ASSERT_GE(note.size(), static_cast<std::size_t>(kHeadFrames));
        ASSERT_GE(forward.size(), static_cast<std::size_t>(kFrames));
        int differing = 0;
        int first = -1;
        for (int i = 0; i < kHeadFrames; ++i)
            if (std::abs(note[static_cast<std::size_t>(i)] - forward[static_cast<std::size_t>(kFrames - 1 - i)]) >
                1e-6f) {
                if (first < 0)
                    first = i;
                ++differing;
            }
        EXPECT_EQ(differing, 0) << "first at frame " << first << ": "
                                << note[static_cast<std::size_t>(std::max(first, 0))]
                                << " where the sample turned round has "
                                << forward[static_cast<std::size_t>(kFrames - 1 - std::max(first, 0))];
    }

    KrvTest::TempDir dir_{"sampled-reverse"};
};

// Velocity linked onto Reverse: a loud note plays the sample turned round from its first frame, a
// soft one forwards, with the worker held in real time (only the heads play).
TEST_F(SampledReverse, AVelocityLinkTurnsTheNoteFromItsFirstFrame)
{
    writeProduct(Krv::KrvOsc::kLevel);
    AEffect* effect = loadProject(stateText(true));
    const std::vector<float> forward = forwardReference(effect, kSoft);

    Krv::SampleStreamerThread::instance().hold(true);
    // Turned, then forwards, then turned again: each note takes its direction from its own velocity.
    expectTurned(play(effect, kLoud, kHeadFrames), forward);
    const std::vector<float> soft = play(effect, kSoft, kHeadFrames);
    for (int i = 0; i < kHeadFrames; ++i)
        ASSERT_EQ(soft[static_cast<std::size_t>(i)], forward[static_cast<std::size_t>(i)]) << "frame " << i;
    expectTurned(play(effect, kLoud, kHeadFrames), forward);
}

// Host automation of Reverse reaches the module in a block on the audio thread; the next block's
// note plays turned from its first frame, with no main-thread look in between.
TEST_F(SampledReverse, AHostChangeOfReverseTurnsTheNextBlocksNoteFromItsFirstFrame)
{
    writeProduct(Krv::Sampler::Engine::kReverse);
    AEffect* effect = loadProject(stateText(false));
    ASSERT_EQ(effect->numParams, 1);
    const std::vector<float> forward = forwardReference(effect, kSoft);

    Krv::SampleStreamerThread::instance().hold(true);
    process(effect, kBlock); // the host's audio thread has run a block
    // The host's change and the block that applies it, on the host's audio thread.
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    audio_->run([&] {
        effect->setParameter(effect, 0, 1.0f);
        effect->processReplacing(effect, nullptr, outputs, kBlock);
    });
    EXPECT_EQ(effect->getParameter(effect, 0), 1.0f);
    expectTurned(play(effect, kSoft, kHeadFrames), forward);
}

} // namespace
