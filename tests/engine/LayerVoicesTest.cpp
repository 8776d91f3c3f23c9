// Layer voices: the voice manager's stealing, mono mode, voice limit and exclusive zones; the
// layer voice's chunks, envelope, release tail and sub-voices; the per-note links; and a note that
// sounds from MIDI to silence.

#include "InstrumentFixture.h"

#include "engine/layer/LayerVoiceManager.h"
#include "engine/layer/Voice.h"

#include <cmath>
#include <numbers>

namespace KrvTest {
namespace {

// Plays notes on one layer with a sine oscillator and inspects the voices behind them. Notes go
// straight to the layer or its voice manager, and their effect on gate and fade can be read at
// once; fade progress, parking and the end of a voice are checked after a render. In the voice's
// fields a positive fadeStep means fading out, a negative one fading in and 0 no fade. Tests with
// an envelope or a modulator also call controlTick() by hand before they render or read a
// modulated value. The last test goes the whole way through the instrument with timed MIDI events.
class LayerVoicesTest : public InstrumentFixture {
protected:
    LayerVoicesTest()
    {
        // The test modules are registered before the layer gets its sine, and tests that add
        // further oscillators rely on the same registration.
        registerLayerTestModules();
        activate();
        layer = addLayer("L1");
        sine = addSine(layer, "L1.sine", false);
    }

    Krv::KrvLayer::LayerVoiceManager* manager() const { return layer->getLayerVoiceManager(); }
    // The manager hands out its voices by their base interface, and the cast is valid because a
    // layer's manager holds layer voices. The index must be below getActiveCount().
    Krv::Voice* active(int i) const { return static_cast<Krv::Voice*>(manager()->getActiveVoice(i)); }
    // The active layer voice of a note, or null.
    Krv::Voice* voiceOf(std::uint8_t note) const
    {
        // The first match wins, so the answer is unambiguous only while a note has a single active
        // voice.
        for (int i = 0; i < manager()->getActiveCount(); ++i)
            if (active(i)->note == note)
                return active(i);
        return nullptr;
    }
    int fadingOut() const
    {
        int n = 0;
        // Only steps above 0 count. A voice that fades in carries a negative step, such as -1/128,
        // and is left out.
        for (int i = 0; i < manager()->getActiveCount(); ++i)
            n += active(i)->fadeStep > 0.0f ? 1 : 0;
        return n;
    }
    // The layer's own render of frames into outL/outR (overwritten).
    bool renderLayer(int frames)
    {
        outL.assign(static_cast<std::size_t>(frames), 0.0f);
        outR.assign(static_cast<std::size_t>(frames), 0.0f);
        float* outputs[2] = {outL.data(), outR.data()};
        return layer->processReplacing(nullptr, outputs, 0, frames);
    }
    TestEnvelope* addEnvelope(Krv::KrvLayer* target, const std::string& uid)
    {
        auto* envelope = new TestEnvelope(instrument->getPluginsRegistry(), uid);
        target->addModulator(envelope);
        return envelope;
    }
    TestModulator* addModulator(Krv::KrvLayer* target, const std::string& uid, int level)
    {
        auto* modulator = new TestModulator(instrument->getPluginsRegistry(), uid);
        // The level is set before the layer receives the modulator, so that addModulator() already
        // sees the final one.
        modulator->setProcessingLevel(level);
        target->addModulator(modulator);
        return modulator;
    }

    Krv::KrvLayer* layer = nullptr;
    TestSineOsc* sine = nullptr;
    std::vector<float> outL;
    std::vector<float> outR;
};

// ---------------------------------------------------------------------------------------------
// Stealing

TEST_F(LayerVoicesTest, FifthNoteFadesTheVoiceReleasedLongestAgoWhereverItStands)
{
    layer->setPolyphony(4);
    for (std::uint8_t note : {60, 62, 64, 65})
        layer->noteOn(0, note, 100);
    // Key 62 was started before 64 but is released after it. A choice by position or start would
    // pick another voice, so only the time of release explains why 64 fades.
    layer->noteOff(0, 64, 0);
    layer->noteOff(0, 62, 0);
    layer->noteOn(0, 67, 100);
    ASSERT_EQ(manager()->getActiveCount(), 5) << "the new voice sounds beside the faded one";
    // The step is the gain lost per frame, so 1/128 takes the voice from full gain to 0 in 128
    // frames.
    EXPECT_EQ(voiceOf(64)->fadeStep, 1.0f / 128.0f);
    EXPECT_EQ(fadingOut(), 1);
}

TEST_F(LayerVoicesTest, WithEveryKeyHeldTheVoiceStartedFirstFades)
{
    layer->setPolyphony(4);
    for (std::uint8_t note : {60, 62, 64, 65})
        layer->noteOn(0, note, 100);
    // No voice has been released, so the choice falls back on the order of the starts, and key 60
    // came first.
    layer->noteOn(0, 67, 100);
    EXPECT_GT(voiceOf(60)->fadeStep, 0.0f);
    EXPECT_EQ(fadingOut(), 1);
}

TEST_F(LayerVoicesTest, WhenEveryVoiceIsFadingNothingMoreFadesAndAFifthIsAdded)
{
    layer->setPolyphony(4);
    for (std::uint8_t note : {60, 62, 64, 65})
        layer->noteOn(0, note, 100);
    manager()->stopAllVoices(true);
    ASSERT_EQ(fadingOut(), 4);
    // Fading voices do not count towards the polyphony of 4. None of the four still counts, so the
    // new note needs no victim, although five voices are active.
    layer->noteOn(0, 67, 100);
    EXPECT_EQ(manager()->getActiveCount(), 5);
    EXPECT_EQ(voiceOf(67)->fadeStep, 0.0f);
    EXPECT_EQ(fadingOut(), 4);
}

TEST_F(LayerVoicesTest, FromSixteenVoicesANewNoteFadesEveryQuietReleasedVoice)
{
    sine->setParameter(Krv::KrvOsc::kLevel, 0.0f);
    for (int k = 0; k < 16; ++k)
        layer->noteOn(0, static_cast<std::uint8_t>(40 + k), 100);
    // The loop starts at 1, so key 40 stays held while the other 15 are released. Their sine
    // voices do not end at release, which keeps them active but silent.
    for (int k = 1; k < 16; ++k)
        layer->noteOff(0, static_cast<std::uint8_t>(40 + k), 0);
    renderLayer(256); // the level trackers of the silent voices fall below the threshold
    layer->noteOn(0, 80, 100);
    // With the new note there are 17 voices, far below the default polyphony of 48. The fades
    // therefore come from the rule for quiet released voices and not from the voice limit.
    EXPECT_EQ(fadingOut(), 15) << "the held key's voice is not quiet";
    EXPECT_EQ(voiceOf(40)->fadeStep, 0.0f);
    EXPECT_EQ(voiceOf(80)->fadeStep, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Mono mode

TEST_F(LayerVoicesTest, MonoReturnsTheHeldKeyWithItsOwnSubVoices)
{
    layer->setPolyphony(1);
    layer->noteOn(0, 60, 100);
    Krv::Voice* c = voiceOf(60);
    ASSERT_EQ(c->oscillatorVoices.size(), 1u);
    // The pointers to the voice and its sub-voice are kept to show later that the same objects
    // return, not newly started ones.
    Krv::KrvPlugin::KrvVoice* cSine = c->oscillatorVoices[0];
    layer->noteOn(0, 64, 100);
    EXPECT_GT(c->fadeStep, 0.0f) << "the first key fades out";
    // The fade takes 128 frames, so a render of 256 brings it to its end, and the voice can be
    // parked.
    renderLayer(256);
    EXPECT_EQ(manager()->getHeldBackCount(), 1) << "and is parked while its key is down";
    // A parked voice is counted apart and is no longer among the active ones.
    EXPECT_EQ(manager()->getActiveCount(), 1);

    layer->noteOff(0, 64, 0);
    Krv::Voice* e = voiceOf(64);
    ASSERT_EQ(voiceOf(60), c) << "C returns";
    EXPECT_EQ(manager()->getMonoVoice(), c);
    EXPECT_EQ(c->fadeGain, 0.0f);
    // The step is subtracted from the gain, so a negative one raises it: from 0, 128 steps of
    // 1/128 lead to 1.
    EXPECT_EQ(c->fadeStep, -1.0f / 128.0f) << "a 128-frame fade-in";
    ASSERT_EQ(c->oscillatorVoices.size(), 1u);
    EXPECT_EQ(c->oscillatorVoices[0], cSine) << "with the same sub-voices";
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->fadeStep, 1.0f / 128.0f) << "E fades out over the same frames";
    // Both fades have the same length and start together, so after 128 frames one gain is at 1 and
    // the other at 0.
    renderLayer(128);
    EXPECT_EQ(c->fadeGain, 1.0f);
    EXPECT_EQ(e->fadeGain, 0.0f);
    // After the crossfade the outgoing voice has no gain left but may still be listed. The count
    // is checked only after this further piece.
    renderLayer(128);
    EXPECT_EQ(manager()->getActiveCount(), 1);
}

TEST_F(LayerVoicesTest, MonoReleasingTheParkedKeyDropsIt)
{
    layer->setPolyphony(1);
    layer->noteOn(0, 60, 100);
    layer->noteOn(0, 64, 100);
    renderLayer(256);
    ASSERT_EQ(manager()->getHeldBackCount(), 1);
    layer->noteOff(0, 60, 0);
    EXPECT_EQ(manager()->getHeldBackCount(), 0) << "C is dropped";
    // With the parked voice dropped there is no key to go back to, so E gets an ordinary release:
    // its gate closes and no fade starts.
    layer->noteOff(0, 64, 0);
    ASSERT_NE(voiceOf(64), nullptr);
    EXPECT_FALSE(voiceOf(64)->gate) << "E simply releases";
    EXPECT_EQ(voiceOf(64)->fadeStep, 0.0f);
    EXPECT_EQ(manager()->getActiveCount(), 1);
}

TEST_F(LayerVoicesTest, AllNotesOffFreesParkedVoicesWithoutReleaseTriggers)
{
    registerLayerTestModules();
    auto* release = static_cast<TestReleaseOsc*>(layer->addOscillator(kTestReleaseSine, "L1.release"));
    ASSERT_NE(release, nullptr);
    layer->setPolyphony(1);
    layer->noteOn(0, 60, 100);
    layer->noteOn(0, 64, 100);
    renderLayer(256);
    ASSERT_EQ(manager()->getHeldBackCount(), 1);
    // The count is taken while C is parked, so the rise by exactly one is C's voice going back.
    // E's voice is only released and stays in use.
    const int freeBefore = manager()->getFreeCount();
    layer->allNotesOff(0);
    EXPECT_EQ(manager()->getHeldBackCount(), 0);
    EXPECT_EQ(manager()->getFreeCount(), freeBefore + 1);
    EXPECT_EQ(release->activeVoices(), 1) << "E's voice started with its note; no release voice joined";

    // Leaving mono mode lets the next note-off act as a plain release. It serves as the
    // counter-check: here the release oscillator must gain a voice, which it did not when all
    // notes were ended at once.
    layer->setPolyphony(8);
    layer->noteOn(0, 70, 100);
    const int before = release->activeVoices();
    layer->noteOff(0, 70, 0);
    EXPECT_EQ(release->activeVoices(), before + 1) << "an ordinary note-off starts a release voice";
}

// ---------------------------------------------------------------------------------------------
// Exclusive zones

TEST_F(LayerVoicesTest, ExclusiveZoneFadesTheOtherLayerOnly)
{
    Krv::KrvLayer* other = addLayer("L2");
    addSine(other, "L2.sine", false);
    EXPECT_EQ(layer->executeCommand("setExclusiveZone", {"2"}), "");
    other->executeCommand("setExclusiveZone", {"2"});
    // The other layer has to sound first, because a new note in the zone acts on voices that are
    // already playing.
    other->noteOn(0, 50, 100);
    layer->noteOn(0, 60, 100);
    // A second note in the same layer shows that sharing the zone number does not make a layer cut
    // its own voices.
    layer->noteOn(0, 62, 100);
    auto* otherVoice = static_cast<Krv::Voice*>(other->getVoiceManager()->getActiveVoice(0));
    EXPECT_GT(otherVoice->fadeStep, 0.0f);
    EXPECT_EQ(voiceOf(60)->fadeStep, 0.0f) << "voices of the same layer keep playing";
    EXPECT_EQ(fadingOut(), 0);
}

// ---------------------------------------------------------------------------------------------
// Render of a layer voice

TEST_F(LayerVoicesTest, ThreeHundredFramesRenderAsTwoFullChunksAndTheRest)
{
    layer->noteOn(0, 60, 100);
    auto* sub = static_cast<TestSineOsc::Voice*>(voiceOf(60)->oscillatorVoices[0]);
    EXPECT_TRUE(renderLayer(300));
    // A chunk has at most 128 frames, so 300 split into 128 + 128 + 44. That makes three renders,
    // the last with 44 frames.
    EXPECT_EQ(sub->renders.load(), 3);
    EXPECT_EQ(sub->lastCount.load(), 44);
}

TEST_F(LayerVoicesTest, AnEndingOscillatorVoiceLeavesTheNoteAtOnce)
{
    TestSineOsc* second = addSine(layer, "L1.sine2", false);
    // The second oscillator's voice ends 50 frames into the first chunk, while the other one goes
    // on and keeps the note alive.
    second->voiceFrames = 50;
    layer->noteOn(0, 60, 100);
    Krv::Voice* voice = voiceOf(60);
    ASSERT_EQ(voice->oscillatorVoices.size(), 2u);
    renderLayer(128);
    EXPECT_EQ(voice->oscillatorVoices.size(), 1u);
    EXPECT_EQ(second->activeVoices(), 0) << "back in its pool";

    // Both oscillators now give voices of 50 frames, so the new note loses both within the next
    // 100 frames and ends with them. The note on key 60 started its sine voice earlier and keeps
    // it.
    sine->voiceFrames = 50;
    layer->noteOn(0, 62, 100);
    EXPECT_TRUE(renderLayer(100)) << "the first note still plays";
    EXPECT_EQ(manager()->getActiveCount(), 1) << "the note whose last oscillator ended is gone";
}

// The piece in which the layer's last voice ends still holds that voice's last frames: it sounds
// and gets the layer's level and pan like the pieces before it.
TEST_F(LayerVoicesTest, ThePieceInWhichTheLastVoiceEndsKeepsItsFramesAndTheLayerLevel)
{
    // A constant signal makes every frame of the note equal, so frames from different pieces can
    // be compared exactly.
    sine->dc = true;
    // The voice lasts 178 frames: the first piece of 128 is full, and the second holds 50 frames
    // of sound followed by 78 of silence.
    sine->voiceFrames = 128 + 50;
    layer->noteOn(0, 60, 100);
    ASSERT_TRUE(renderLayer(128));
    // This frame already includes the layer's level and pan. If the ending piece skipped them, its
    // 50 frames would differ from this value.
    const float held = outL[127];
    ASSERT_NE(held, 0.0f);
    EXPECT_TRUE(renderLayer(128)) << "the ending piece sounds";
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(outL[static_cast<std::size_t>(i)], held) << "frame " << i;
    for (int i = 50; i < 128; ++i)
        ASSERT_EQ(outL[static_cast<std::size_t>(i)], 0.0f) << "frame " << i;
    EXPECT_EQ(manager()->getActiveCount(), 0);
    EXPECT_FALSE(renderLayer(128)) << "nothing left to sound";
}

TEST_F(LayerVoicesTest, VelocityZeroNoteOnStartsAndReleases)
{
    layer->noteOn(0, 60, 0);
    // The voice must be looked up before the render: it has no oscillator to keep it, so the next
    // piece removes it.
    Krv::Voice* voice = voiceOf(60);
    ASSERT_NE(voice, nullptr) << "started";
    EXPECT_FALSE(voice->gate) << "and released at once";
    EXPECT_TRUE(voice->oscillatorVoices.empty()) << "a released note starts no oscillator";
    EXPECT_FALSE(renderLayer(128));
    EXPECT_EQ(manager()->getActiveCount(), 0);
}

TEST_F(LayerVoicesTest, MainEnvelopeCutsTheReleaseTailButNeverWhileTheNoteIsHeld)
{
    TestEnvelope* envelope = addEnvelope(layer, "L1.env");
    ASSERT_EQ(layer->getMainEnvelope(), envelope);
    // A held note thus has the same envelope value as a finished release. If the layer looked at
    // the value alone, it would cut notes whose key is still down.
    envelope->sustain = 0.0f; // the envelope sits at 0 while the key is down
    layer->noteOn(0, 60, 100);
    Krv::Voice* voice = voiceOf(60);
    // The envelope is the layer's only modulator, so its voice comes first in the list, and the
    // main envelope refers to that same voice.
    ASSERT_EQ(voice->mainEnvelopeVoice, voice->modulatorVoices[0]);
    for (int i = 0; i < 4; ++i) {
        layer->controlTick();
        renderLayer(128);
    }
    EXPECT_EQ(voice->fadeStep, 0.0f) << "the key holds";
    // The pedal goes down before the key comes up, so the note-off leaves the gate open.
    layer->sustainPedal(0, true);
    layer->noteOff(0, 60, 0);
    for (int i = 0; i < 4; ++i) {
        layer->controlTick();
        renderLayer(128);
    }
    EXPECT_TRUE(voice->gate);
    EXPECT_EQ(voice->fadeStep, 0.0f) << "the pedal holds";
    // Lifting the pedal is the real release. The envelope is at 0 already, so the tail begins to
    // fade after a single tick and chunk.
    layer->sustainPedal(0, false);
    layer->controlTick();
    renderLayer(128);
    // 100 ms at 48 kHz are 4800 frames, which makes the step 1/4800, much slower than the 1/128 of
    // a stolen voice.
    EXPECT_FLOAT_EQ(voice->fadeStep, 1.0f / 4800.0f) << "100 ms at 48 kHz";
}

TEST_F(LayerVoicesTest, MainEnvelopeIsReadOncePerChunkAndInterpolated)
{
    sine->dc = true;
    TestEnvelope* envelope = addEnvelope(layer, "L1.env");
    // One tick covers 128 frames, so an attack of four ticks raises the envelope by 0.25 each
    // time.
    envelope->attackSeconds = 4.0f * 128.0f / 48000.0f; // four ticks of 0.25
    layer->noteOn(0, 60, 100);
    layer->controlTick();
    renderLayer(128);
    // The gain ramps from 0 to 0.25 across the chunk: frame j has (j + 1) / 128 of the end value.
    ASSERT_GT(outL[127], 0.0f);
    // Ratios within one channel cancel the layer's level and pan and the oscillator's own level.
    // Frame 63 has 64/128 of the end value, which is 0.5.
    EXPECT_NEAR(outL[63] / outL[127], 0.5f, 1e-4f);
    EXPECT_NEAR(outL[0] / outL[127], 1.0f / 128.0f, 1e-5f);
    layer->controlTick();
    renderLayer(128);
    // The second chunk runs from 0.25 to 0.5, so frame 63 stands at 0.25 + 0.25 x 64/128 = 0.375.
    // A chunk that began at 0 again would give a ratio of 2 instead of 1.33.
    EXPECT_NEAR(outL[127] / outL[63], 0.5f / 0.375f, 1e-4f) << "from 0.25 to 0.5";
}

// ---------------------------------------------------------------------------------------------
// Per-note links

TEST_F(LayerVoicesTest, PerVoiceModulatorLinksEveryNoteAndGivesTheLinkBack)
{
    // The oscillator voices end at the note-off, so one render is enough to finish a released note
    // and return its link.
    sine->endAtRelease = true;
    TestModulator* modulator = addModulator(layer, "L1.mod", Krv::PerVoice);
    modulator->setOutput(0, 0.5f);
    modulator->createLink(sine, Krv::KrvOsc::kLevel, 0);
    Sunfold::ModulationLinkPool& pool = layer->getLinkPool();
    const std::size_t capacity = pool.getCapacity();
    ASSERT_GE(capacity, 96u);
    ASSERT_EQ(pool.getFreeCount(), capacity);

    layer->noteOn(0, 60, 100);
    layer->noteOn(0, 62, 100);
    for (std::uint8_t note : {60, 62}) {
        Krv::Voice* voice = voiceOf(note);
        EXPECT_EQ(voice->getNumNoteLinks(), 1u);
        ASSERT_EQ(voice->oscillatorVoices.size(), 1u);
        EXPECT_EQ(voice->oscillatorVoices[0]->getNumLinks(), 1u);
    }
    // Each of the two notes takes one link from the pool for its own pair of modulator voice and
    // oscillator voice.
    EXPECT_EQ(pool.getFreeCount(), capacity - 2);
    // The modulated value is worked out on the control tick, so it is read only after one.
    layer->controlTick();
    EXPECT_FLOAT_EQ(voiceOf(60)->oscillatorVoices[0]->getModulatedValue(Krv::KrvOsc::kLevel),
                    0.5f * sine->getParameter(Krv::KrvOsc::kLevel));

    layer->noteOff(0, 60, 0);
    renderLayer(128);
    EXPECT_EQ(manager()->getActiveCount(), 1);
    EXPECT_EQ(pool.getFreeCount(), capacity - 1) << "the released note's link is back";
    layer->noteOff(0, 62, 0);
    renderLayer(128);
    EXPECT_EQ(pool.getFreeCount(), capacity);
    EXPECT_EQ(pool.getExhaustedCount(), 0u);
}

TEST_F(LayerVoicesTest, GlobalModulatorLinksEveryNotesVoice)
{
    TestModulator* global = addModulator(layer, "L1.gmod", Krv::AfterVoices);
    global->createLink(sine, Krv::KrvOsc::kPan, 1);
    layer->noteOn(0, 60, 100);
    layer->noteOn(0, 64, 100);
    EXPECT_EQ(voiceOf(60)->getNumNoteLinks(), 1u);
    EXPECT_EQ(voiceOf(64)->oscillatorVoices[0]->getNumLinks(), 1u);
    // The global modulator has one voice for the whole layer, so the links of both notes gather on
    // it. A per-voice modulator would spread them over one voice per note.
    EXPECT_EQ(static_cast<Sunfold::ModulationSource*>(global->getFirstVoice())->getNumLinks(), 2u);
    manager()->stopAllVoices(false);
    renderLayer(64);
    // The source outlives the notes, so links that stayed on it would point to oscillator voices
    // that have already ended.
    EXPECT_EQ(static_cast<Sunfold::ModulationSource*>(global->getFirstVoice())->getNumLinks(), 0u);
}

// ---------------------------------------------------------------------------------------------
// End to end

// The magnitude of frequency f in the samples (Goertzel).
double magnitudeAt(const std::vector<float>& x, double f, double rate)
{
    const double w = 2.0 * std::numbers::pi * f / rate;
    // The recurrence needs only this one cosine per frequency, and two past values are its whole
    // state.
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The result is not divided by the number of samples, so magnitudes can be compared only
    // between runs over the same length.
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2);
}

TEST_F(LayerVoicesTest, ANoteFromMidiSoundsAtItsPitchAndEndsInSilence)
{
    TestEnvelope* envelope = addEnvelope(layer, "L1.env");
    envelope->releaseSeconds = 0.05f;
    std::vector<float> all;
    EventList on;
    // The note starts at frame 100 of its block, which shows that events take effect at their own
    // frame and not at the block's start.
    on.note(100, 0x90, 69, 100);
    render(512, &on);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(left[static_cast<std::size_t>(i)], 0.0f) << "silence before the note, frame " << i;
    // The offset comes to 100, so the silence before the note is dropped and the 412 frames from
    // its start are kept.
    all.insert(all.end(), left.begin() + 512 - 412 + 0, left.end());
    while (all.size() < 48000)
        render(512), all.insert(all.end(), left.begin(), left.end());
    // The first 1024 frames are left out, so the start of the note does not blur the measurement.
    // The 32768 that follow give a resolution of about 1.5 Hz.
    std::vector<float> held(all.begin() + 1024, all.begin() + 1024 + 32768);
    double best = 0.0;
    double bestF = 0.0;
    // The scan takes steps of 0.1 Hz and keeps the strongest one. MIDI note 69 is 440 Hz in
    // standard tuning.
    for (double f = 420.0; f <= 460.0; f += 0.1) {
        const double m = magnitudeAt(held, f, 48000.0);
        if (m > best) {
            best = m;
            bestF = f;
        }
    }
    EXPECT_NEAR(bestF, 440.0, 1.0);

    EventList off;
    off.note(0, 0x80, 69, 0);
    render(512, &off);
    // Release time + 100 ms after the note-off.
    const int until = static_cast<int>((0.05 + 0.1) * 48000.0);
    // The time comes to 7200 frames. The note-off block and 14 more make 7680, so the block
    // rendered after the loop lies wholly beyond the end of the tail.
    for (int done = 512; done < until; done += 512)
        render(512);
    render(512);
    double sum = 0.0;
    for (std::size_t i = 0; i < left.size(); ++i)
        sum += double(left[i]) * left[i] + double(right[i]) * right[i];
    const double rms = std::sqrt(sum / (2.0 * double(left.size())));
    // The small addend keeps the logarithm finite: perfect silence gives -600 dB instead of minus
    // infinity.
    EXPECT_LT(20.0 * std::log10(rms + 1e-30), -80.0);
    EXPECT_EQ(layer->getActiveVoices(), 0) << "the voice is back in its pool";
    EXPECT_EQ(sine->activeVoices(), 0);
    EXPECT_FALSE(layer->isProducingSound());
    EXPECT_EQ(layer->getHeldNoteCount(), 0);
}

} // namespace
} // namespace KrvTest
