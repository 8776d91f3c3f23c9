// Layer voices under two threads (run under ThreadSanitizer in CI): the main thread removes the
// oscillators and modulators of a playing layer, moves its effects between levels, sets its
// polyphony and loads a single layer while the audio thread plays notes through the instrument.

#include "InstrumentFixture.h"

#include "engine/layer/Voice.h"

#include <atomic>
#include <thread>

namespace KrvTest {
namespace {

// One thread renders blocks of 256 frames in a loop, while the other runs 40 rounds that add,
// link, move and remove modules of the same layer. They share the instrument with its layer and
// two atomics: a block counter that delays the first change until rendering has begun, and a flag
// that ends the loop. After the join the link pool is balanced: free links plus those held by
// voices must equal its capacity, which a link lost or returned twice would upset.
class LayerVoicesConcurrencyTest : public InstrumentFixture {};

TEST_F(LayerVoicesConcurrencyTest, LayerChangesWhileNotesPlay)
{
    registerLayerTestModules();
    activate();
    Krv::KrvLayer* layer = addLayer("L1");
    addSine(layer, "L1.keep", false);
    // The state is taken while the layer holds only "L1.keep", so the later loads bring back this
    // small layer in the middle of playing.
    std::string saved;
    {
        picojson::value v(picojson::object_type);
        layer->write(v);
        saved = v.serialize();
    }

    EventList on;
    EventList off;
    for (int k = 0; k < 8; ++k) {
        // Starts fall 9 frames apart and each note-off 4 frames after its start's position. The
        // last ones are at frames 63 and 67, well inside a block of 256.
        on.note(k * 9, 0x90, static_cast<std::uint8_t>(48 + 3 * k), 100);
        off.note(k * 9 + 4, 0x80, static_cast<std::uint8_t>(48 + 3 * k), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(256), r(256);
        float* outputs[2] = {l.data(), r.data()};
        Sunfold::MidiEventsSource onSource;
        Sunfold::MidiEventsSource offSource;
        onSource.set(on.get());
        offSource.set(off.get());
        int n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // The instrument adds to what the buffers hold, so they are cleared for each block, or
            // the sum would grow without end.
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            // Notes pile up for three blocks, then all end.
            instrument->processAddingWithEvents((n % 4 == 3) ? &offSource : &onSource, nullptr, outputs, 256);
            ++n;
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
        // The loop may stop while notes are piled up, so a last block of note-offs releases the
        // keys.
        instrument->processAddingWithEvents(&offSource, nullptr, outputs, 256);
    });

    // The changes start once the audio thread renders, so that they overlap its blocks.
    while (blocks.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 40; ++round) {
        const std::string n = std::to_string(round);
        TestSineOsc* sine = addSine(layer, "sine" + n, round % 2 == 0);
        auto* envelope = new TestEnvelope(instrument->getPluginsRegistry(), "env" + n);
        layer->addModulator(envelope);
        auto* modulator = new TestModulator(instrument->getPluginsRegistry(), "mod" + n);
        modulator->setProcessingLevel(Krv::PerVoice);
        layer->addModulator(modulator);
        if (sine)
            modulator->createLink(sine, Krv::KrvOsc::kLevel, 0);
        auto* fx = new TestFx(instrument->getPluginsRegistry(), "fx" + n);
        fx->setProcessingLevel(Krv::PerVoice);
        layer->addEffect(fx);
        std::this_thread::yield();
        // Every third round switches to mono and the others back to 6 voices, so the voice
        // handling changes mode under sounding notes.
        layer->setPolyphony(round % 3 == 0 ? 1 : 6);
        hub.effectLevelRequest.notify(this, Krv::PluginEvents::LevelRequest("fx" + n, Krv::AfterVoices));
        hub.modulatorLevelRequest.notify(this, Krv::PluginEvents::LevelRequest("mod" + n, Krv::AfterVoices));
        std::this_thread::yield();
        hub.effectLevelRequest.notify(this, Krv::PluginEvents::LevelRequest("fx" + n, Krv::PerVoice));
        // The oscillator goes while the modulator is still linked to it, so its links must be
        // undone from the target's side. The modulator follows on its own.
        hub.moduleRemoved.notify(this, "sine" + n);
        hub.moduleRemoved.notify(this, "mod" + n);
        if (round % 5 == 4) {
            picojson::value state;
            ASSERT_EQ(picojson::parse(state, saved), "");
            EXPECT_TRUE(layer->loadState(state, false));
        }
        if (round % 7 == 6)
            layer->stopAllVoices(false);
    }
    stop.store(true, std::memory_order_relaxed);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    // The audio thread has ended, so the voices can be walked here without the lock.
    std::size_t held = 0;
    layer->getVoiceManager()->forEachVoice(
        [&held](Sunfold::IVoice* v, bool) { held += static_cast<Krv::Voice*>(v)->getNumNoteLinks(); });
    EXPECT_EQ(layer->getLinkPool().getFreeCount() + held, layer->getLinkPool().getCapacity())
        << "every pooled link is either held by a voice or back";
}

} // namespace
} // namespace KrvTest
