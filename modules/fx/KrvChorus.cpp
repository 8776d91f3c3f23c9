/*
 * Delays each channel in its own line, moves the two read points in opposite directions with one
 * LFO, and mixes the result, less a share of the other channel, with the dry signal. The module
 * sizes the lines for the longest delay on the main thread and flags each voice through roomGrown.
 * The voice turns parameter values into targets and line lengths in parameterChanged, and render
 * picks up the flag before it processes the block. Entering bypass and starting a note both empty
 * the lines.
 */
#include "modules/fx/KrvChorus.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "modules/fx/ModuleValues.h"
#include "modules/fx/VoiceLineGrowth.h"

#include <algorithm>
#include <cmath>

namespace Krv {

void KrvChorus::ChorusSettings::reset()
{
    *this = ChorusSettings();
}

void KrvChorus::ChorusSettings::write(picojson::value& v)
{
    picojson::object o;
    o["minDelayTime"] = picojson::value(static_cast<double>(minDelayTime));
    o["maxDelayTime"] = picojson::value(static_cast<double>(maxDelayTime));
    o["minLfoSpeed"] = picojson::value(static_cast<double>(minLfoSpeed));
    o["maxLfoSpeed"] = picojson::value(static_cast<double>(maxLfoSpeed));
    o["minCutoff"] = picojson::value(static_cast<double>(minCutoff));
    o["maxCutoff"] = picojson::value(static_cast<double>(maxCutoff));
    o["dryWetDezipperTime"] = picojson::value(static_cast<double>(dryWetDezipperTime));
    v = picojson::value(std::move(o));
}

bool KrvChorus::ChorusSettings::read(const picojson::value& v)
{
    reset();
    EffectSettings::readNumber(v, "minDelayTime", minDelayTime);
    EffectSettings::readNumber(v, "maxDelayTime", maxDelayTime);
    EffectSettings::readNumber(v, "minLfoSpeed", minLfoSpeed);
    EffectSettings::readNumber(v, "maxLfoSpeed", maxLfoSpeed);
    EffectSettings::readNumber(v, "minCutoff", minCutoff);
    EffectSettings::readNumber(v, "maxCutoff", maxCutoff);
    EffectSettings::readNumber(v, "dryWetDezipperTime", dryWetDezipperTime);
    // The lower bound is settled first because the upper one is then raised to it: bounds of 15
    // and 5 ms become 15 and 15, given a ceiling of at least 15. The result keeps minDelayTime <=
    // maxDelayTime <= kMaxDelayCeiling.
    if (!(minDelayTime <= kMaxDelayCeiling))
        minDelayTime = kMaxDelayCeiling;
    // Written so that a value that is not a number lands on a limit.
    if (!(maxDelayTime >= minDelayTime))
        maxDelayTime = minDelayTime;
    maxDelayTime = std::min(maxDelayTime, kMaxDelayCeiling);
    return true;
}

const KrvPluginInfo& KrvChorus::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Chorus");
    return row;
}

KrvChorus::KrvChorus(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvEffect(registry, uid) {}

const ParameterRow KrvChorus::kParameterRows[] = {
    {"Speed", 0.5f},
    {"Intensity", 0.5f},
    {"Depth", 0.5f},
    {"Tone", 0.5f},
    {"Cross-mix", 0.5f},
};
static_assert(std::size(KrvChorus::kParameterRows) == KrvChorus::kNumParameters - KrvChorus::kSpeed);

const ParameterRow* KrvChorus::parameterRow(int index) const
{
    return rowAt(kParameterRows, kSpeed, index, KrvEffect::parameterRow(index));
}

Sunfold::IVoiceManager* KrvChorus::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

// Takes the rate as an argument, so the memory can be worked out for a rate the module does not
// run at. Two float lines per voice: with lines of 1024 samples and 8 voices that is 1024 * 2 * 4
// * 8 = 65536 bytes.
std::size_t KrvChorus::rateBoundBytes(float moduleRate)
{
    // What samplesForMs gives at that rate.
    const float samples = moduleRate * 0.001f * chorusSettings().maxDelayTime;
    const std::int32_t line = samples >= 1.0f ? Sunfold::Dsp::VariableDelay::samplesFor(samples, 1.0) : 1;
    return static_cast<std::size_t>(line) * 2 * sizeof(float) * static_cast<std::size_t>(voicesToMake());
}

std::int32_t KrvChorus::samplesForMs(float ms) const
{
    const float samples = getSampleRate() * 0.001f * ms;
    // The negated test also catches a value that is not a number, so a line has at least one
    // sample. At 44100 Hz, 0.01 ms is 0.441 samples and gives 1.
    if (!(samples >= 1.0f))
        return 1;
    return Sunfold::Dsp::VariableDelay::samplesFor(samples, 1.0);
}

void KrvChorus::reserveLines()
{
    // Reached on the audio thread, it allocates nothing: the
    // lines keep their room until the next change on the main thread.
    if (Sunfold::MainThread::isAudioThread())
        return;
    // Sized for maxDelayTime rather than the present "Intensity", so that moving that parameter on
    // the audio thread needs no new memory.
    const std::int32_t samples = samplesForMs(chorusSettings().maxDelayTime);
    growVoiceLines<Voice>(
        *this,
        [samples](Voice& voice, auto&& add) {
            add(voice.leftLine, samples);
            add(voice.rightLine, samples);
        },
        [](Voice& voice) { voice.roomGrown.store(true, std::memory_order_relaxed); },
        [this] { reserveLines(); });
}

void KrvChorus::setSampleRate(float)
{
    // The argument is ignored: samplesForMs asks getSampleRate, which must already return the new
    // rate here.
    reserveLines();
}

bool KrvChorus::loadState(const picojson::value& state, bool fullRead)
{
    const bool result = KrvEffect::loadState(state, fullRead);
    // Comes after the base has read the state, since the state may bring a new maxDelayTime.
    reserveLines();
    return result;
}

void KrvChorus::settingsChanged()
{
    reserveLines();
    KrvEffect::settingsChanged();
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvChorus::Voice::Voice(Sunfold::InternalSynth* module) : VoiceWithDryWetDezipper(module)
{
    reserve(chorus()->samplesForMs(chorus()->chorusSettings().maxDelayTime));
}

void KrvChorus::Voice::reserve(std::int32_t samples)
{
    leftLine.reserve(samples);
    rightLine.reserve(samples);
}

void KrvChorus::Voice::reset()
{
    const float rate = getModule()->getSampleRate();
    // One-pole smoothing of the depth that covers all but about 0.2 per cent of a step in 0.2 s,
    // as exp(-2 pi) is 0.0019. At 44100 Hz the coefficient is about 0.99929.
    depthA = std::exp(-Dezipper::kTwoPi / (rate * 0.2f));
    depthOneMinusA = 1.0f - depthA;
    // From zero the sweep opens gradually, with both reads starting at a delay of one sample.
    depth = 0.0f;
    leftLine.clear();
    rightLine.clear();
    const std::int32_t n = chorus()->samplesForMs(chorus()->chorusSettings().maxDelayTime);
    leftLine.resize(n);
    rightLine.resize(n);
    // A lowered "maxDelayTime" cuts the lines here, and a bypass lifted later sets no length again.
    followLineLength();
}

void KrvChorus::Voice::followLineLength()
{
    // One scale serves both reads, so the shorter line decides it.
    delayScale = delayScaleFor(std::min(leftLine.length(), rightLine.length()));
}

void KrvChorus::Voice::start()
{
    reset();
    VoiceWithDryWetDezipper::start();
    setupDezipper(chorus()->chorusSettings().dryWetDezipperTime);
}

void KrvChorus::Voice::settingsChanged()
{
    setupDezipper(chorus()->chorusSettings().dryWetDezipperTime);
}

void KrvChorus::Voice::setBypassed(bool bypassed)
{
    VoiceWithDryWetDezipper::setBypassed(bypassed);
    if (bypassed) {
        // Emptying the lines on the way into bypass keeps old sound from coming out when the
        // bypass is lifted.
        reset();
        setupDezipper(chorus()->chorusSettings().dryWetDezipperTime);
    }
}

void KrvChorus::Voice::parameterChanged(int index, float v)
{
    const ChorusSettings& s = chorus()->chorusSettings();
    switch (index) {
    case kSpeed: {
        // Halving before the fourth power means that "Speed" 1 covers only a sixteenth of the
        // range. With bounds of 0 and 16 Hz, 1 gives 1 Hz and 0.5 gives 0.0625 Hz, which leaves
        // fine control over slow speeds.
        const float h = v * 0.5f;
        const float f = s.minLfoSpeed + (s.maxLfoSpeed - s.minLfoSpeed) * (h * h * h * h);
        // The speed is held at half a cycle per sample, so the increment stays at or below 1.
        lfo.increment = 2.0f * std::min(f / getModule()->getSampleRate(), 0.5f);
        break;
    }
    case kIntensity: {
        const std::int32_t d = chorus()->samplesForMs(s.minDelayTime + (s.maxDelayTime - s.minDelayTime) * v);
        // A line that lacks the room for d (its growth waits for the main thread) is held at the
        // room it has, and the sweep spans that; the room's arrival sets d again (roomGrown).
        leftLine.setLength(d);
        rightLine.setLength(d);
        followLineLength();
        break;
    }
    case kDepth:
        // Half, because render multiplies the sweep by 1 + g, which reaches 2 when g is 1; full
        // "Depth" then spans delayScale once.
        depthTarget = v * 0.5f;
        break;
    case kTone: {
        const float rate = getModule()->getSampleRate();
        const float fc = std::clamp(s.minCutoff + (s.maxCutoff - s.minCutoff) * v, 1.0f, rate * 0.5f);
        toneCos = std::cos(Dezipper::kTwoPi * std::min(0.5f, std::max(0.0f, fc / rate)));
        break;
    }
    case kCrossMix:
        crossMix = v * 0.75f;
        break;
    default:
        VoiceWithDryWetDezipper::parameterChanged(index, v);
        break;
    }
}

bool KrvChorus::Voice::render(float** inputs, float** outputs, int offset, int count)
{
    // A length asked for before the lines had the room was held at the room they had.
    if (roomGrown.exchange(false, std::memory_order_relaxed))
        parameterChanged(kIntensity, getModulatedValue(kIntensity));
    Sunfold::IVoice* fbVoice = getFeedbackVoice();
    KrvPlugin* fbModule = getModule()->getCustomFeedbackPlugin();
    // A feedback voice whose module is gone or bypassed is left out, and the cross-fed samples
    // stay as read.
    if (fbVoice && (!fbModule || fbModule->isBypassed()))
        fbVoice = nullptr;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // A small offset of opposite sign in the two channels keeps silence in the lines from decaying
    // into denormal numbers.
    const float s = denormalOffset;
    const float e = crossMix;
    for (int i = 0; i < count; ++i) {
        // The mix steps once per frame here, so both channels share it.
        const float w = dryWet.next();
        const float xL = inL[i] - s;
        const float xR = inR[i] + s;
        leftLine.write(xL);
        rightLine.write(xR);
        depth = depthA * depth + depthOneMinusA * depthTarget;
        const float g = lfo.next();
        const float sweep = depth * delayScale;
        // With a sweep of 200 samples, g = 1 reads the left line at 401 and the right at 1; g = 0
        // reads both at 201. The added 1 keeps the delay at one sample or more while g stays
        // within -1 to 1.
        float l = leftLine.read(1.0f + sweep * (1.0f + g));
        float r = rightLine.read(1.0f + sweep * (1.0f - g));
        // Copies, so that the feedback module changes only what crosses to the other channel,
        // while l and r go to their own outputs untouched.
        float tl = l, tr = r;
        if (fbVoice) {
            float* frame[2] = {&tl, &tr};
            // Runs in place on a single frame, since each frame's cross-feed is needed before its
            // output can be written.
            fbVoice->render(frame, frame, 0, 1);
        }
        // The tone stage on the cross-fed samples passes them unchanged (its radius is 0).
        outL[i] = xL + w * (l - e * tr - xL);
        // A mix of 0 leaves the dry sample, and 1 leaves r - e * tl.
        outR[i] = xR + w * (r - e * tl - xR);
    }
    // Flipping the sign after every block lets the offset average out instead of staying as a
    // constant level.
    denormalOffset = -denormalOffset;
    return true;
}

} // namespace Krv
