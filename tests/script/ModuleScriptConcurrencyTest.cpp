// Scripts editing modules on the main thread while the audio thread renders the instrument (run
// under ThreadSanitizer in CI): curve edits, link edits, uid changes, processing-level moves,
// polyphony changes and module parameter changes (which reach the sounding voices at the block's
// next control tick) never race the blocks.

#include "ModuleScriptFixture.h"
#include "support/MidiEvents.h"
#include "support/engine/TestModulator.h"

#include "framework/midi/MidiEventsSource.h"
#include "modules/mod/KrvFreedrawCurve.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace KrvTest {
namespace {

// A second thread renders 256-frame blocks in a loop while the test thread evaluates edit scripts
// against the same instrument. The two threads otherwise share just a stop flag and a block
// counter. The edits begin after rendering is under way, and the link targets are read once the
// audio thread has been joined.
TEST_F(ModuleScriptFixture, ScriptEditsWhileTheAudioThreadRenders)
{
    auto* fx = addToLayer<TestFx>("fx");
    auto* mod = addToLayer<TestModulator>("mod");
    auto* curve = addToLayer<Krv::KrvFreedrawCurve>("curve");
    expose<Krv::KrvPlugin>("fx", fx);
    expose<Krv::KrvModulator>("mod", mod);
    expose<Krv::KrvPlugin>("curve", curve);
    expose<Krv::KrvLayer>("layer", layer);
    instrument->setActive(true);
    // The sum covers both calls at once: it is 2 when each yields 1 or true.
    ASSERT_EQ(eval("mod.createLink(0, 'fx', 3) + curve.createLink(0, 'fx', 4)"), "2");

    // Relaxed order is enough, since neither atomic publishes other data; the join orders the
    // final reads.
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        EventList notes;
        notes.note(0, 0x90, 60, 100);
        // The note-off at 100 falls inside the 256-frame block, so each pass both starts and
        // releases a note.
        notes.note(100, 0x80, 60, 0);
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        while (!stop.load(std::memory_order_relaxed)) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            Sunfold::MidiEventsSource source;
            source.set(notes.get());
            instrument->processAddingWithEvents(&source, nullptr, outputs, 256);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    ASSERT_TRUE(eventually([&] { return blocks.load(std::memory_order_relaxed) > 2; }));
    // The last pass has i = 19, which is odd, so every round leaves the uid at 'fx'. Polyphony
    // runs from 4 to 11.
    const std::string edits = "for (var i = 0; i < 20; i++) {"
                              "  curve.randomize(); curve.setStepValue(i, 0.5); curve.drawStart(0.1, 0.2);"
                              "  curve.drawMove(0.4, 0.8); curve.smooth();"
                              "  mod.setLinkAmount(0, (i % 4) / 4); mod.setLinkRange(0, 0.1, 0.9);"
                              "  fx.setParameter(2, (i % 5) / 5); fx.setParameter(3, (i % 3) / 3); mod.setParameter(2, (i % 3) / 3);"
                              "  fx.uid = (i % 2 == 0) ? 'fx2' : 'fx';"
                              "  layer.polyphony = 4 + (i % 8);"
                              "}"
                              "fx.uid";
    for (int round = 0; round < 10; ++round)
        EXPECT_EQ(eval(edits), "fx");
    // The effect was added at level 1, so each of these four values is a real move.
    for (int level : {0, 1, 0, 1})
        EXPECT_EQ(eval("fx.processingLevel = " + std::to_string(level) + "; fx.processingLevel"), std::to_string(level));
    stop.store(true, std::memory_order_relaxed);
    audio.join();

    EXPECT_EQ(mod->getLinks().getTargetUid(0), "fx");
    EXPECT_EQ(curve->getLinks().getTargetUid(0), "fx");
    EXPECT_EQ(boxes(), 0u);
}

} // namespace
} // namespace KrvTest
