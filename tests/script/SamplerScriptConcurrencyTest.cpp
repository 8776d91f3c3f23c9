// Scripts editing a sampler module on the main thread while the audio thread plays note storms
// on its instrument and runs the plug-in's audio-thread queue (run under ThreadSanitizer in CI):
// regions added and edited, bounds moved, multisamples switched, states reloaded and auditions
// queued never race the blocks, and the worker streams throughout.

#include "SamplerScriptFixture.h"
#include "support/MidiEvents.h"

#include "framework/midi/MidiEventsSource.h"
#include "framework/queue/SimpleAsyncRunnableQueue.h"
#include "framework/thread/MainThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace KrvTest {
namespace {

TEST_F(SamplerScriptTest, ScriptEditsAndAuditionsWhileTheAudioThreadPlays)
{
    Sunfold::AudioThreadRunnableQueue queue;
    host->audioQueue = &queue;
    instrument->setActive(true);
    eval("smp.multisample = 'Kit'");

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        EventList notes;
        notes.note(0, 0x90, 40, 100);
        notes.note(10, 0x90, 64, 90);
        notes.note(20, 0x90, 100, 80);
        notes.note(200, 0x80, 40, 0);
        notes.note(210, 0x80, 64, 0);
        notes.note(220, 0x80, 100, 0);
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        while (!stop.load(std::memory_order_relaxed)) {
            // The shell's block: the queued calls first, then the instrument.
            queue.runAll();
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            Sunfold::MidiEventsSource source;
            source.set(notes.get());
            instrument->processAddingWithEvents(&source, nullptr, outputs, 256);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        queue.runAll();
    });

    ASSERT_TRUE(eventually([&] { return blocks.load(std::memory_order_relaxed) > 2; }));
    const std::string edits = "for (var i = 0; i < 10; i++) {"
                              "  var r = smp.addRegion(); r.sample = '" + plain + "'; r.reverse = (i % 2 == 0);"
                              "  smp.setSampleStart(0, 100 * i); smp.setSampleEnd(1, 500 * i);"
                              "  smp.getRegion(1).reverse = (i % 3 == 0);"
                              "  smp.audition(i % smp.numRegions);"
                              "  smp.baseKeyMode = (i % 2 == 1);"
                              "}"
                              "smp.setProgramState(smp.getProgramState());"
                              "smp.multisample = (smp.numRegions % 2) ? 'Solo' : 'Kit';"
                              "smp.numRegions";
    for (int round = 0; round < 8; ++round) {
        EXPECT_NE(eval(edits), "") << round;
        sampler->collectRetired();
    }
    const int before = blocks.load(std::memory_order_relaxed);
    ASSERT_TRUE(eventually([&] { return blocks.load(std::memory_order_relaxed) > before + 2; }));
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    host->audioQueue = nullptr;

    EXPECT_EQ(boxes(), 0u);
    EXPECT_EQ(queue.droppedCount(), 0u);
    // Every list the scripts made was handed over whole: the newest is what plays.
    EXPECT_EQ(playing().regionCount(), sampler->getRegionCount());
}

} // namespace
} // namespace KrvTest
