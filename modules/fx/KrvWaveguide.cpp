/*
 * Runs each channel through its own pitched feedback loop and crossfades the result with the dry
 * input. Parameter values reach a voice through parameterChanged, which turns them into a pitch
 * target, filter coefficients and gains; feedback alone is read in render, once per block. The
 * settings hold the ranges those values are mapped onto, and the display texts repeat the voice's
 * formulas, so both sides have to change together. Line memory grows in reserveLines, away from
 * the audio thread, while start sets the lengths and reset clears what still rings.
 */
#include "modules/fx/KrvWaveguide.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "modules/fx/ModuleValues.h"
#include "modules/fx/VoiceLineGrowth.h"

#include <algorithm>
#include <cmath>

namespace Krv {

namespace {

// The cubic meets the limits without a step or a corner: at 1.5 it gives 1.5 * (1 - 0.3333) = 1
// and its slope is 0 there.
float softClip(float x)
{
    if (x > 1.5f)
        return 1.0f;
    if (x < -1.5f)
        return -1.0f;
    return x * (1.0f - 0.14814815f * x * x);
}

// Maps 0..1 onto note numbers 0..127 in equal temperament; 0.057762265 is ln(2) / 12. A value of
// 0.5 is note 63.5, about 320 Hz.
float pitchFrequency(float v)
{
    return 440.0f * std::exp((v * 127.0f - 69.0f) * 0.057762265f);
}

} // namespace

void KrvWaveguide::WaveguideEffectSettings::reset()
{
    *this = WaveguideEffectSettings();
}

void KrvWaveguide::WaveguideEffectSettings::write(picojson::value& v)
{
    picojson::object o;
    o["minFeedback"] = picojson::value(static_cast<double>(minFeedback));
    o["maxFeedback"] = picojson::value(static_cast<double>(maxFeedback));
    o["minCoupling"] = picojson::value(static_cast<double>(minCoupling));
    o["maxCoupling"] = picojson::value(static_cast<double>(maxCoupling));
    o["minCutoff"] = picojson::value(static_cast<double>(minCutoff));
    o["maxCutoff"] = picojson::value(static_cast<double>(maxCutoff));
    o["dryWetDezipperTime"] = picojson::value(static_cast<double>(dryWetDezipperTime));
    o["pitchDezipperTime"] = picojson::value(static_cast<double>(pitchDezipperTime));
    v = picojson::value(std::move(o));
}

bool KrvWaveguide::WaveguideEffectSettings::read(const picojson::value& v)
{
    // Defaults go in first, so a field that readNumber leaves alone does not keep its value from
    // an earlier state.
    reset();
    EffectSettings::readNumber(v, "minFeedback", minFeedback);
    EffectSettings::readNumber(v, "maxFeedback", maxFeedback);
    EffectSettings::readNumber(v, "minCoupling", minCoupling);
    EffectSettings::readNumber(v, "maxCoupling", maxCoupling);
    EffectSettings::readNumber(v, "minCutoff", minCutoff);
    EffectSettings::readNumber(v, "maxCutoff", maxCutoff);
    EffectSettings::readNumber(v, "dryWetDezipperTime", dryWetDezipperTime);
    EffectSettings::readNumber(v, "pitchDezipperTime", pitchDezipperTime);
    return true;
}

const KrvPluginInfo& KrvWaveguide::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Waveguide");
    return row;
}

float KrvWaveguide::loopGainHold(float coupling, float feedback, float scaling)
{
    // With coupling 0.9, feedback 0.25 and scaling 0.65 the sum is 1.0625 and the factor 0.999 /
    // 1.0625, about 0.94. A sum of 0 takes the other branch, so nothing is divided by zero.
    const float sum = std::abs(coupling) + std::abs(feedback * scaling);
    return sum > kMaxLoopGain ? kMaxLoopGain / sum : 1.0f;
}

KrvWaveguide::KrvWaveguide(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvEffect(registry, uid)
{
}

// Rows follow the order of the index constants from kPitch on; the assertion below checks their
// number, not their order. The "Scaling" default maps to 0.25 + 0.75 * 0.5333 = 0.65, the value a
// new voice starts with.
const ParameterRow KrvWaveguide::kParameterRows[] = {
    {"Pitch", 0.5f},
    {"Damping", 0.5f, shownBy<&KrvWaveguide::dampingText>},
    {"Coupling", 0.0f},
    {"Feedback", 0.0f},
    {"Scaling", 0.53333336f, shownBy<&KrvWaveguide::scalingText>},
};
static_assert(std::size(KrvWaveguide::kParameterRows) == KrvWaveguide::kNumParameters - KrvWaveguide::kPitch);

const ParameterRow* KrvWaveguide::parameterRow(int index) const
{
    return rowAt(kParameterRows, kPitch, index, KrvEffect::parameterRow(index));
}

std::string KrvWaveguide::dampingText(float value)
{
    const WaveguideEffectSettings& s = waveguideSettings();
    return frequencyText(s.minCutoff + (s.maxCutoff - s.minCutoff) * value);
}

std::string KrvWaveguide::scalingText(float value)
{
    return formatDecibels(0.25f + 0.75f * value);
}

bool KrvWaveguide::isParameterBipolar(int index)
{
    const WaveguideEffectSettings& s = waveguideSettings();
    // A range is bipolar when its ends mirror each other around 0. The default feedback range,
    // -0.25 to 0.25, is; the default coupling range, 0.9 to 1, is not.
    if (index == kFeedback)
        return s.minFeedback + s.maxFeedback == 0.0f;
    if (index == kCoupling)
        return s.minCoupling + s.maxCoupling == 0.0f;
    return false;
}

Sunfold::IVoiceManager* KrvWaveguide::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

void KrvWaveguide::reserveLines()
{
    // Reached on the audio thread, it allocates nothing: the
    // lines keep their room until the next change on the main thread.
    if (Sunfold::MainThread::isAudioThread())
        return;
    const float rate = getSampleRate();
    // The lengths follow at each note, which sizes the lines for the rate (VariableDelayPair::prepare).
    growVoiceLines<Voice>(
        *this,
        [rate](Voice& voice, auto&& add) {
            for (Sunfold::Dsp::VariableDelayPair* unit : {&voice.leftUnit, &voice.rightUnit}) {
                add(unit->lineA, unit->lineLengthFor(rate));
                add(unit->lineB, unit->lineLengthFor(rate));
            }
        },
        [](Voice&) {},
        [this] { reserveLines(); });
}

std::size_t KrvWaveguide::rateBoundBytes(float moduleRate)
{
    // The lengths reserveLines gives at that rate.
    const Sunfold::Dsp::VariableDelayPair unit;
    // Two lines per unit, then two units per voice: 16 bytes for each sample of line length in
    // each voice.
    const auto perUnit = 2 * static_cast<std::size_t>(unit.lineLengthFor(moduleRate));
    return perUnit * 2 * sizeof(float) * static_cast<std::size_t>(voicesToMake());
}

void KrvWaveguide::setSampleRate(float)
{
    // The argument goes unused because reserveLines asks getSampleRate(), which must already
    // return the new rate here.
    reserveLines();
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvWaveguide::Voice::Voice(Sunfold::InternalSynth* module) : VoiceWithDryWetDezipper(module)
{
    reserve(getModule()->getSampleRate());
}

void KrvWaveguide::Voice::reserve(float rate)
{
    leftUnit.reserve(rate);
    rightUnit.reserve(rate);
}

// Clears only what sounds or glides. Coupling, scaling and the filter coefficients stay, since
// they come from parameterChanged and would otherwise be missing until the next change.
void KrvWaveguide::Voice::reset()
{
    const WaveguideEffectSettings& s = waveguide()->waveguideSettings();
    pitchSmoother.setCoefficient(s.pitchDezipperTime, getModule()->getSampleRate());
    pitchSmoother.jump();
    setupDezipper(s.dryWetDezipperTime);
    lastLeft = lastRight = 0.0f;
    for (Sunfold::Dsp::VariableDelayPair* unit : {&leftUnit, &rightUnit}) {
        unit->lineA.clear();
        unit->lineB.clear();
        unit->lastReturn = 0.0f;
        unit->highPassX1 = 0.0f;
        unit->highPassY1 = 0.0f;
    }
    leftFilter.state = 0.0f;
    rightFilter.state = 0.0f;
}

void KrvWaveguide::Voice::start()
{
    const float rate = getModule()->getSampleRate();
    // Has to precede the delay computation below, which is limited by the line length set here.
    leftUnit.prepare(rate);
    rightUnit.prepare(rate);
    VoiceWithDryWetDezipper::start();
    pitchSmoother.jump();
    const float f = pitchFrequency(getModulatedValue(kPitch));
    for (Sunfold::Dsp::VariableDelayPair* unit : {&leftUnit, &rightUnit}) {
        unit->glideCount = 0;
        unit->glideStep = 0.0f;
        // One period of the pitch in samples, for example 150 at 48 kHz and 320 Hz, but no more
        // than the line holds.
        unit->delay = std::min(static_cast<float>(unit->lineA.length()), unit->sampleRate / f);
    }
}

void KrvWaveguide::Voice::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    VoiceWithDryWetDezipper::noteOn(channel, note, velocity);
    reset();
}

void KrvWaveguide::Voice::setBypassed(bool bypassed)
{
    VoiceWithDryWetDezipper::setBypassed(bypassed);
    // Wiping on the way into bypass keeps an old ring from sounding when the effect is switched
    // back on.
    if (bypassed)
        reset();
}

void KrvWaveguide::Voice::parameterChanged(int index, float v)
{
    const WaveguideEffectSettings& s = waveguide()->waveguideSettings();
    switch (index) {
    case kPitch:
        pitchSmoother.setTarget(pitchFrequency(v));
        break;
    case kDamping: {
        const float fc = s.minCutoff + (s.maxCutoff - s.minCutoff) * v;
        // The tangent below grows without bound as x nears 0.5, so the cutoff is held just under
        // half the sample rate. At 48 kHz a cutoff of 4005 Hz gives x = 0.0834, g = 0.268 and gain
        // = 0.788.
        const float x = std::clamp(fc / getModule()->getSampleRate(), 0.0f, 0.4999f);
        const float g = static_cast<float>(std::tan(static_cast<double>(x) * 3.14159265358979323846));
        for (LowPass* f : {&leftFilter, &rightFilter}) {
            f->g = g;
            f->gain = 1.0f / (g + 1.0f);
        }
        break;
    }
    case kCoupling:
        // Stored without the loop gain hold; render applies that to local copies, so the factor
        // never accumulates from block to block.
        leftUnit.coupling = rightUnit.coupling = s.minCoupling + (s.maxCoupling - s.minCoupling) * v;
        break;
    case kScaling:
        scaling = 0.25f + 0.75f * v;
        break;
    // Nothing to store: render reads the modulated value itself.
    case kFeedback:
        break;
    default:
        VoiceWithDryWetDezipper::parameterChanged(index, v);
        break;
    }
}

bool KrvWaveguide::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const WaveguideEffectSettings& s = waveguide()->waveguideSettings();
    float fb = s.minFeedback + (s.maxFeedback - s.minFeedback) * getModulatedValue(kFeedback);
    // Both units share the coupling; the hold scales it with the feedback for this block.
    const float hold = loopGainHold(leftUnit.coupling, fb, scaling);
    // Scaling fb is enough for the whole feedback path, whose gain is fb * scaling. Leaving
    // scaling itself alone keeps the input level unchanged.
    fb *= hold;
    const float couplingL = leftUnit.coupling * hold;
    const float couplingR = rightUnit.coupling * hold;
    float e = lastLeft;
    float d = lastRight;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    Sunfold::Dsp::VariableDelayPair& L = leftUnit;
    Sunfold::Dsp::VariableDelayPair& R = rightUnit;
    const float maxDelayL = static_cast<float>(L.lineA.length());
    const float maxDelayR = static_cast<float>(R.lineA.length());
    for (int i = 0; i < count; ++i) {
        const float xL = inL[i], xR = inR[i];
        const float w = dryWet.next();
        const float f = pitchSmoother.next();
        // The delay is set anew for every sample from the smoothed pitch, so the units' own glide
        // is kept at zero.
        L.glideCount = R.glideCount = 0;
        L.glideStep = R.glideStep = 0.0f;
        L.delay = std::min(maxDelayL, L.sampleRate / f);
        R.delay = std::min(maxDelayR, R.sampleRate / f);
        // a drives the right unit and b the left one. Both use the wet output of the sample
        // before, held in d and e.
        const float a = softClip((d * fb + xR) * scaling);
        const float b = softClip((e * fb + xL) * scaling);
        {
            L.lineA.write(softClip(b + L.lastReturn * L.returnGain));
            const float s1 = L.lineA.read(L.delay);
            // The offset keeps the filter state far above the denormal range (below about 1.2e-38)
            // when the loop falls silent. The low-pass passes a constant at gain 1, so the
            // subtraction before line B takes the settled offset out again.
            const float u = s1 * couplingL + 1e-24f;
            const float y = (u * leftFilter.g + leftFilter.state) * leftFilter.gain;
            // The state update completes the trapezoidal step. With g = 1, a constant input of 1
            // from silence gives y = 0.5, then 1, and stays there.
            leftFilter.state = 2.0f * y - leftFilter.state;
            L.lineB.write(y - 1e-24f);
            L.lastReturn = L.lineB.read(L.delay);
            // Taken from line A ahead of coupling and damping; it is both this sample's wet output
            // and the next sample's feedback.
            e = L.highPass(s1) * L.outputGain;
        }
        {
            R.lineA.write(softClip(R.lastReturn * R.returnGain + a));
            const float s1 = R.lineA.read(R.delay);
            const float u = s1 * couplingR - 1e-24f;
            const float y = (u * rightFilter.g + rightFilter.state) * rightFilter.gain;
            rightFilter.state = 2.0f * y - rightFilter.state;
            R.lineB.write(y - 1e-24f);
            R.lastReturn = R.lineB.read(R.delay);
            d = R.highPass(s1) * R.outputGain;
        }
        outL[i] = xL + w * (e - xL);
        outR[i] = xR + w * (d - xR);
    }
    // Carries the feedback over, so the loop continues across block borders.
    lastLeft = e;
    lastRight = d;
    return true;
}

} // namespace Krv
