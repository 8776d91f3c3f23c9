#pragma once
// An instrument attached to the test hub at 48 kHz with blocks of 512 frames, and helpers that add
// layers and layer effects under the instrument's lock and render host blocks into a stereo pair.
// The test thread holds the main lock, so hub events raised from the test are delivered at once.

#include "EngineFixture.h"
#include "support/MidiEvents.h"
#include "support/engine/LayerTestModules.h"

#include "engine/layer/KrvLayer.h"
#include "framework/midi/MidiEventsSource.h"
#include "framework/thread/MainThread.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace KrvTest {

class InstrumentFixture : public EngineFixture {
protected:
    InstrumentFixture()
    {
        host.sampleRate = 48000.0f;
        host.blockSize = 512;
    }
    ~InstrumentFixture() override { instrument.reset(); }

    void attach() { instrument->attachToEvents(&hub); }
    void activate()
    {
        attach();
        instrument->setActive(true);
    }

    Krv::KrvLayer* addLayer(const std::string& uid)
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        Krv::KrvLayer* layer = instrument->getLayers().createModule("", uid);
        instrument->getLayers().add(layer);
        return layer;
    }

    // An effect of class E at a processing level, added to the layer.
    template <class E>
    E* addLayerEffect(Krv::KrvLayer* layer, const std::string& uid, int level)
    {
        auto* effect = new E(instrument->getPluginsRegistry(), uid);
        effect->setProcessingLevel(level);
        layer->addEffect(effect);
        return effect;
    }

    // A test sine oscillator in the layer, whose voices end at note-off unless told otherwise.
    TestSineOsc* addSine(Krv::KrvLayer* layer, const std::string& uid, bool endAtRelease = true)
    {
        registerLayerTestModules();
        auto* osc = static_cast<TestSineOsc*>(layer->addOscillator(kTestSine, uid));
        if (osc)
            osc->endAtRelease = endAtRelease;
        return osc;
    }

    // A level-1 tail effect that keeps the layer sounding for `frames` frames from now.
    TailEffect* addTail(Krv::KrvLayer* layer, const std::string& uid, int frames, float value = 0.5f)
    {
        TailEffect* tail = addLayerEffect<TailEffect>(layer, uid, 1);
        tail->tailFrames = frames;
        tail->value = value;
        tail->trigger();
        return tail;
    }

    // One host block into left and right (cleared first, or filled with `fill`).
    void render(int frames, EventList* events = nullptr, float fill = 0.0f)
    {
        left.assign(static_cast<std::size_t>(frames), fill);
        right.assign(static_cast<std::size_t>(frames), fill);
        float* outputs[2] = {left.data(), right.data()};
        Sunfold::MidiEventsSource source;
        if (events)
            source.set(events->get());
        instrument->processAddingWithEvents(&source, nullptr, outputs, frames);
    }

    // The same block on a thread of its own while this one holds the instrument's lock: a block
    // that finds the instrument busy.
    void renderWhileLocked(int frames, EventList* events = nullptr, float fill = 0.0f)
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        std::thread([&] { render(frames, events, fill); }).join();
    }

    // One MIDI message through the instrument's intake, inside a block of one frame.
    void send(std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
    {
        EventList events;
        events.note(0, status, d1, d2);
        render(1, &events);
    }

    Sunfold::MainThread::Lock main;
    std::unique_ptr<TestInstrument> instrument = std::make_unique<TestInstrument>();
    std::vector<float> left;
    std::vector<float> right;
};

} // namespace KrvTest
