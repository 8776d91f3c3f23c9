/*
 * Sounds one note of a layer by adding a global oscillator voice, a main envelope and a fade to
 * the shared macro voice behaviour. A note-on starts and links the sub-voices, picks out the
 * envelope's voice among them and then fades competing layers of the same zone. Each render call
 * mixes the sub-voices chunk by chunk, applies envelope and fade, and returns false when the note
 * is over. The two extra voice pointers refer to voices kept by their own modules, so they are
 * cleared whenever such a voice stops, is destroyed or is released.
 */
#include "engine/layer/Voice.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"

#include <cmath>

namespace Krv {

namespace {

// From a gain of 1 the 128th frame reaches exactly 0, and the 129th goes below it, which is what
// sets `fading` in render.
constexpr float kFadeStep = 1.0f / 128.0f;

// The smoothed absolute level after the frames: level = 0.1 |x| + 0.9 level + 1e-24 per frame (the
// tiny constant keeps a decaying level out of the denormal range), four frames per step of the
// recurrence so that the chain of dependent operations is a quarter as long.
float trackLevel(float level, const float* x, int n)
{
    constexpr float a1 = 0.9f;
    constexpr float a2 = a1 * a1;
    constexpr float a3 = a2 * a1;
    constexpr float a4 = a2 * a2;
    auto in = [x](int j) { return 0.1f * std::fabs(x[j]) + 1e-24f; };
    int j = 0;
    // Four silent frames take a level of 1 to about 0.6561, the same as four single steps of 0.9.
    // The loop below handles the zero to three frames left over.
    for (; j + 4 <= n; j += 4)
        level = a4 * level + (a3 * in(j) + a2 * in(j + 1) + (a1 * in(j + 2) + in(j + 3)));
    for (; j < n; ++j)
        level = a1 * level + in(j);
    return level;
}

void fadeOut(Sunfold::IVoiceWithFadeout* voice)
{
    voice->fadeGain = 1.0f;
    voice->fadeStep = kFadeStep;
}

} // namespace

Voice::Voice(Sunfold::InternalSynth* layer) : MacroVoice<KrvPlugin::KrvVoice>(layer) {}

KrvLayer* Voice::getLayer() const
{
    // An unchecked cast: a Voice may only be created for a KrvLayer.
    return static_cast<KrvLayer*>(getModule());
}

EffectsStack* Voice::getEffectRack()
{
    return &getLayer()->getVoiceEffects();
}

OscsStack* Voice::getOscillatorRack()
{
    return &getLayer()->getOscillators();
}

ModulatorsStack* Voice::getModulatorRack()
{
    return &getLayer()->getVoiceModulators();
}

bool Voice::startsReleaseVoices()
{
    return channel != KrvLayer::kAuditionChannel && !getLayer()->isAllNotesOffInProgress();
}

Sunfold::ModulationLinkPool* Voice::getLinkPool()
{
    return &getLayer()->getLinkPool();
}

void Voice::startSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self)
{
    // Starting at full level keeps a new note from counting as quiet before it has sounded. In
    // silence the level needs about 73 frames to fall below 0.0005, the lowest threshold of
    // isQuietRelease.
    levelLeft = 1.0f;
    levelRight = 1.0f;
    globalOscVoice = nullptr;
    // Started ahead of the other sub-voices, because the base call ends by linking and this voice
    // can itself be a link target.
    if (KrvLayer::LayerGlobalOscParameters* global = getLayer()->getGlobalOscParameters())
        globalOscVoice = dynamic_cast<KrvPlugin::KrvVoice*>(global->startVoice(note, velocity, channel, self));
    MacroVoiceBase::startSubVoices(channel, note, velocity, self);
}

void Voice::noteOffSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self)
{
    MacroVoiceBase::noteOffSubVoices(channel, note, velocity, self);
    if (globalOscVoice)
        globalOscVoice->noteOff(channel, note, velocity);
}

void Voice::releaseSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    // The base call comes first because it unlinks through this class's override, which still
    // needs globalOscVoice to remove that voice's links.
    MacroVoiceBase::releaseSubVoices(channel, note, velocity);
    mainEnvelopeVoice = nullptr;
    if (KrvPlugin::KrvVoice* global = globalOscVoice) {
        // Cleared before finish, so a callback from the finishing voice no longer matches it.
        globalOscVoice = nullptr;
        global->finish();
    }
}

void Voice::unlinkSubVoices()
{
    if (globalOscVoice)
        globalOscVoice->removeAllLinks();
    MacroVoiceBase::unlinkSubVoices();
}

void Voice::linkSubVoices()
{
    // The base makes the links, including those aimed at the global voice, so its modulations are
    // applied afterwards.
    MacroVoiceBase::linkSubVoices();
    if (globalOscVoice)
        globalOscVoice->applyModulations();
}

float Voice::getPitchBendRatio()
{
    return getLayer()->getPitchBendRatio();
}

KrvPlugin::KrvVoice* Voice::findSubVoiceOf(const std::string& uid)
{
    if (globalOscVoice && globalOscVoice->getModule()->getUid() == uid)
        return globalOscVoice;
    return MacroVoiceBase::findSubVoiceOf(uid);
}

void Voice::childDestroyed(Sunfold::IVoice* child)
{
    // Render reads this pointer in every chunk, so it must not outlive the voice. Without it the
    // note goes on at an envelope gain of 1.
    if (child == mainEnvelopeVoice)
        mainEnvelopeVoice = nullptr;
    if (child == globalOscVoice)
        globalOscVoice = nullptr;
    MacroVoice::childDestroyed(child);
}

void Voice::childStopped(Sunfold::IVoice* child)
{
    if (child == mainEnvelopeVoice)
        mainEnvelopeVoice = nullptr;
    if (child == globalOscVoice)
        globalOscVoice = nullptr;
    MacroVoice::childStopped(child);
}

void Voice::start()
{
    MacroVoice::start();
    setPitchBendRatio(getPitchBendRatio());
}

void Voice::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    KrvLayer* layer = getLayer();
    levelLeft = 1.0f;
    levelRight = 1.0f;
    mainEnvelopeVoice = nullptr;
    // The first chunk then ramps up from silence instead of from the last value of the previous
    // note.
    envelopePrevious = 0.0f;
    // This fills modulatorVoices, so the envelope's voice can only be looked up after it.
    MacroVoice::noteOn(channel, note, velocity);

    if (KrvModulator* envelope = layer->getMainEnvelope())
        for (KrvModulator::ModulatorVoice* voice : modulatorVoices)
            if (voice->getModule() == envelope)
                mainEnvelopeVoice = voice;

    // Exclusive zones: a sounding note of this layer fades out the voices of the other layers of
    // the same zone. Only fades are set: no voice leaves its manager's list here.
    const int zone = layer->getLayerSettings().exclusiveZone;
    KrvInstrument* instrument = layer->getInstrument();
    // Zone 0 means no zone, and a note that started no oscillator voice does not cut off other
    // layers.
    if (zone != 0 && !oscillatorVoices.empty() && instrument) {
        for (KrvLayer* other : instrument->getLayers().modules()) {
            if (other == layer || other->getLayerSettings().exclusiveZone != zone)
                continue;
            Sunfold::IVoiceManager* manager = other->getVoiceManager();
            if (!manager)
                continue;
            const int n = manager->getActiveCount();
            for (int i = 0; i < n; ++i) {
                auto* voice = static_cast<Voice*>(manager->getActiveVoice(i));
                // A voice already fading out is left alone, since a restart would put its gain
                // back to 1. Steady voices and those fading in are caught.
                if (voice->fadeStep <= 0.0f)
                    fadeOut(voice);
            }
        }
    }

    // Brings the new voice up to date with the layer's current parameter values.
    for (int i = 0; i < KrvLayer::kNumParameters; ++i)
        parameterChanged(i, layer->getParameter(i));
}

bool Voice::render(float**, float** outputs, int offset, int count)
{
    if (count <= 0)
        return true;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    int remaining = count;
    while (remaining > 0) {
        const int n = remaining < kChunk ? remaining : kChunk;
        // For offset 64 and count 300 the chunks are 128, 128 and 44 frames long and start at 64,
        // 192 and 320.
        chunkStart = offset + (count - remaining);
        renderSubVoices(n);

        // Tested after the sub-voices have rendered, as a callback during that could have cleared
        // the pointer.
        const bool withEnvelope = mainEnvelopeVoice != nullptr;
        const float target = withEnvelope ? mainEnvelopeVoice->output(0) : 1.0f;
        // From 0.2 to 0.6 over 4 frames the step is 0.1 and the gains are 0.3, 0.4, 0.5 and 0.6.
        // The last frame lands on the target, where the next chunk picks up without a jump.
        const float envelopeStep = withEnvelope ? (target - envelopePrevious) / static_cast<float>(n) : 0.0f;
        float envelope = withEnvelope ? envelopePrevious : 1.0f;
        if (fadeStep == 0.0f) {
            // Steady fade gain: a plain ramp the compiler can vectorise. The scratch keeps what was
            // added, for the level trackers.
            const float g = fadeGain;
            for (int j = 0; j < n; ++j) {
                const float gain = g * (envelope + envelopeStep * static_cast<float>(j + 1));
                scratchLeft[j] *= gain;
                scratchRight[j] *= gain;
            }
        } else {
            for (int j = 0; j < n; ++j) {
                fadeGain -= fadeStep;
                // With the step set to 0 the gain stays at 0, so the rest of the chunk is silent.
                if (fadeGain < 0.0f) {
                    fading = true;
                    fadeGain = 0.0f;
                    fadeStep = 0.0f;
                } else if (fadeGain > 1.0f) {
                    fadeGain = 1.0f;
                    fadeStep = 0.0f;
                }
                const float gain = fadeGain * (envelope + envelopeStep * static_cast<float>(j + 1));
                scratchLeft[j] *= gain;
                scratchRight[j] *= gain;
            }
        }
        for (int j = 0; j < n; ++j) {
            left[j] += scratchLeft[j];
            right[j] += scratchRight[j];
        }
        // The levels follow the signal after envelope and fade, so a faded note counts as quiet
        // even if its oscillators are loud.
        levelLeft = trackLevel(levelLeft, scratchLeft, n);
        levelRight = trackLevel(levelRight, scratchRight, n);

        if (withEnvelope) {
            envelopePrevious = target;
            if (fading)
                return false;
            // A fade-out already under way is not restarted, which also makes this trigger just
            // once per tail. At 44100 Hz the fade takes 4410 frames.
            if (fadeStep <= 0.0f && target <= kTailThreshold && !gate) {
                fadeGain = 1.0f;
                const int frames = static_cast<int>(static_cast<double>(getLayer()->getSampleRate()) * kTailFadeSeconds);
                fadeStep = frames > 0 ? 1.0f / static_cast<float>(frames) : 1.0f;
            }
        }
        // Ends the voice even with frames left to render; what was mixed so far is already in the
        // output.
        if (oscillatorVoices.empty() || fading)
            return false;
        left += n;
        right += n;
        remaining -= n;
    }
    return true;
}

bool Voice::isQuietRelease()
{
    if (oscillatorVoices.empty())
        return true;
    if (gate && heldVelocity == 0)
        return false;
    // The threshold rises with the note: 0.0005 for note 0, about 0.00074 for note 60 and 0.001
    // for note 127. Both channels must be below it.
    const auto threshold = static_cast<float>(0.001 * (0.5 + static_cast<double>(note) / 254.0));
    return levelLeft < threshold && levelRight < threshold;
}

} // namespace Krv
