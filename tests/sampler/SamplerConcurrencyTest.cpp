// Two "@Sampler" modules, each played by an audio thread of its own with note storms, while the
// main thread adds regions, replaces multisamples, loads states (under the lock the audio thread
// only try-locks, as an instrument's) and collects retired snapshots, and the worker streams.
// Run under ThreadSanitizer in CI.

#include "SamplerTestSupport.h"

#include "framework/thread/MainThread.h"

#include <mutex>

namespace KrvTest {
namespace {

// Runs two engines that share a package, a registry and an event hub, and lets region edits race
// with rendering on purpose. An audio thread holds its module's lock for a whole block, but only
// saving and loading states take that lock here, so added regions, new bounds and replaced
// multisamples reach an engine in the middle of a block. The threads otherwise meet only in two
// atomics, the stop flag and the block count. No output is compared: the run has to make progress
// and end.
std::vector<float> tone(std::size_t frames, int channels, float step)
{
    std::vector<float> v(frames * static_cast<std::size_t>(channels));
    // The phase advances per interleaved value, so the two channels of a stereo frame lie one step
    // apart.
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = 0.4f * std::sin(step * static_cast<float>(i));
    return v;
}

class SamplerConcurrencyTest : public SamplerModuleFixture {};

TEST_F(SamplerConcurrencyTest, NoteStormsWhileTheMainThreadChangesRegionsAndStates)
{
    const std::string a = package.addFloat(tone(60000, 1, 0.03f), 1);
    const std::string b = package.addFloat(tone(300000, 2, 0.02f), 2);
    const std::string c = package.addFloat(tone(20000, 1, 0.05f), 1, "\"l\":[{\"s\":2000,\"l\":9000,\"x\":300,\"m\":0}]");
    // Keys 0 to 63 alternate between two samples by round robin; the last region starts on
    // note-off and chokes the group of the upper keys' region.
    const std::string first = regionJson(a, 0, 63, "\"rr\":\"A\"") + "," + regionJson(c, 0, 63, "\"rr\":\"A\",\"li\":0") +
                              "," + regionJson(b, 64, 127, "\"x\":1") + "," + regionJson(c, 0, 127, "\"g\":1,\"x\":1");
    const std::string second = regionJson(b, 0, 127, "\"i\":true") + "," + regionJson(a, 30, 90, "\"g\":1");
    package.write("multisamples/First.krvm", "{\"name\":\"First\",\"r\":[" + first + "],\"roundRobins\":{\"A\":1}}");
    package.write("multisamples/Second.krvm", "{\"name\":\"Second\",\"r\":[" + second + "]}");

    struct Module {
        Krv::Sampler::Engine* engine = nullptr;
        std::mutex lock; // stands for the instrument's lock: state loads hold it, blocks try it
    };
    Module modules[2];
    for (Module& m : modules) {
        // The local array hides the fixture's counter of the same name, hence this->; counting it
        // up gives each engine an id of its own.
        m.engine = new Krv::Sampler::Engine(&registry, "cc" + std::to_string(++this->modules));
        m.engine->attachToEvents(&hub);
        m.engine->setParameter(Krv::KrvOsc::kLevel, 1.0f);
        ASSERT_TRUE(m.engine->loadMultiSample(content, "First"));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    auto audio = [&](Module& m, int seed) {
        Sunfold::MainThread::markAudioThread();
        std::vector<float> l(128);
        std::vector<float> r(128);
        float* outputs[2] = {l.data(), r.data()};
        int key = seed;
        while (!stop.load()) {
            std::unique_lock<std::mutex> held(m.lock, std::try_to_lock);
            if (!held.owns_lock()) {
                std::this_thread::yield();
                continue;
            }
            Sunfold::IVoiceManager* voices = m.engine->getVoiceManager();
            for (int n = 0; n < 4; ++n) {
                // 29 and 128 share no factor, so all 128 keys come up before one repeats: from
                // seed 1 they run 30, 59, 88, 117, 18.
                key = (key + 29) % 128;
                // Velocity stays within 1 to 127: key 126 gives 127, key 127 gives 1 again.
                voices->noteOn(static_cast<uint8_t>(key), static_cast<uint8_t>(1 + key % 127), 0, nullptr);
                // 64 steps of 29 also move the key by 64 (1856 = 14 * 128 + 64), so after the
                // first 64 notes this releases the key struck 16 blocks earlier.
                voices->noteOff(static_cast<uint8_t>((key + 64) % 128), 30, 0);
            }
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            voices->renderAdding(nullptr, outputs, 0, 128);
            // Both threads count here, so the one that takes the count from 39 to 40, 79 to 80 and
            // so on stops its own voices.
            if (blocks.fetch_add(1) % 40 == 39)
                voices->stopVoices(false);
        }
        m.engine->getVoiceManager()->stopVoices(true);
    };
    // std::ref is needed because a Module holds a mutex and cannot be copied into the thread.
    std::thread one(audio, std::ref(modules[0]), 1);
    std::thread two(audio, std::ref(modules[1]), 2);

    // At least 1.5 s, and however long a loaded machine (or a sanitizer) needs for 60 rounds of
    // changes over 100 blocks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int round = 0;
    while (std::chrono::steady_clock::now() < until || round < 60 || blocks.load() <= 100) {
        Module& m = modules[round % 2];
        // Parity ties the actions to the modules: even rounds add regions to module 0 or save its
        // state, odd rounds reload module 1 or move a bound in it.
        switch (round % 4) {
        case 0:
            m.engine->addRegion([&] {
                Krv::Region region;
                region.lowNote.value = 0;
                region.highNote.value = 127;
                region.samplePath = a;
                region.chokeGroup = 1;
                return region;
            }());
            break;
        case 1:
            m.engine->loadMultiSample(content, round % 8 < 4 ? "Second" : "First");
            break;
        case 2: {
            picojson::value state(picojson::object_type);
            {
                // This scope frees the first lock before the other module's is taken, so the two
                // are never held together.
                std::lock_guard<std::mutex> held(m.lock);
                m.engine->saveState(state);
            }
            std::lock_guard<std::mutex> held(modules[(round + 1) % 2].lock);
            modules[(round + 1) % 2].engine->loadState(state, true);
            break;
        }
        default:
            m.engine->setRegionBounds(0, false, 100);
            break;
        }
        // A snapshot that a sounding player still uses stays retired and is tried again in later
        // rounds.
        m.engine->collectRetired();
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    one.join();
    two.join();
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(round, 50);
    // The engines may go only after both joins, as the audio threads use them up to their last
    // stopVoices.
    for (Module& m : modules) {
        m.engine->detachFromEvents();
        delete m.engine;
    }
}

} // namespace
} // namespace KrvTest
