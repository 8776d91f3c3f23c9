/*
 * Turns each input channel into a swept copy of itself through six chained first-order all-pass
 * stages with feedback, then crossfades that copy with the input. Parameter, tempo and settings
 * changes reach the voice as a depth, a saturation blend, a smoother target or an oscillator step.
 * The render advances one oscillator per sample and derives both channels' coefficients from it, a
 * quarter turn apart. Starting a voice clears the chains and sets the oscillator to a non-zero
 * point before the smoothers jump to their targets.
 */
#include "modules/fx/KrvPhaser.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "framework/platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

namespace Krv {

namespace {

// These keys are shared by write() and read(); changing one orphans the value in states already
// stored.
const std::string kFeedbackDezipperTime = "feedbackDezipperTime";
const std::string kMinLfoFrequency = "minLfoFrequency";
const std::string kMaxLfoFrequency = "maxLfoFrequency";
const std::string kPhaserDryWetDezipperTime = "dryWetDezipperTime";

constexpr float kPi = 3.14159265f;
// The chain's feedback at "Feedback" 1.
constexpr float kMaxFeedback = 0.98f;
// The chains run at a quarter of the input level; the output is scaled back by 4.
constexpr float kChainLevel = 0.25f;
constexpr float kOutputLevel = 4.0f;

// y - 4/27 y^3 within +-1.5, +-1 beyond.
inline float phaserSoftClip(float y)
{
    if (y > 1.5f)
        return 1.0f;
    if (y < -1.5f)
        return -1.0f;
    // The cubic meets the limits without a step or a kink: at 1.5 it gives 1.5 - 0.5 = 1, and its
    // slope there is 0.
    return y - 0.14814815f * y * y * y;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void KrvPhaser::PhaserEffectSettings::reset()
{
    feedbackDezipperTime = 20.0f;
    minLfoFrequency = 0.01f;
    maxLfoFrequency = 10.0f;
    dryWetDezipperTime = 50.0f;
}

void KrvPhaser::PhaserEffectSettings::write(picojson::value& v)
{
    picojson::object& o = EffectSettings::objectOf(v);
    EffectSettings::writeNumber(o, kFeedbackDezipperTime, feedbackDezipperTime);
    EffectSettings::writeNumber(o, kMinLfoFrequency, minLfoFrequency);
    EffectSettings::writeNumber(o, kMaxLfoFrequency, maxLfoFrequency);
    EffectSettings::writeNumber(o, kPhaserDryWetDezipperTime, dryWetDezipperTime);
}

bool KrvPhaser::PhaserEffectSettings::read(const picojson::value& v)
{
    // Defaults go in first, so a field that readNumber leaves untouched does not keep the value of
    // the previous state.
    reset();
    EffectSettings::readNumber(v, kFeedbackDezipperTime, feedbackDezipperTime);
    EffectSettings::readNumber(v, kMinLfoFrequency, minLfoFrequency);
    EffectSettings::readNumber(v, kMaxLfoFrequency, maxLfoFrequency);
    EffectSettings::readNumber(v, kPhaserDryWetDezipperTime, dryWetDezipperTime);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& KrvPhaser::info()
{
    // Copied once, at the first call. The lookup is dereferenced unchecked, so the "@Phaser" row
    // must exist.
    static const KrvPluginInfo row = *findModuleDescriptor("@Phaser");
    return row;
}

KrvPhaser::KrvPhaser(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvEffect(registry, uid) {}

// Rows stand in index order from kSpeed. The assertion below checks their count (9 - 5 = 4), not
// their order.
const ParameterRow KrvPhaser::kParameterRows[] = {
    {"Speed", 0.5f, shownBy<&KrvPhaser::speedText>},
    {"Depth", 0.5f},
    {"Feedback", 0.5f},
    {"Dirt", 0.0f},
};
static_assert(std::size(KrvPhaser::kParameterRows) == KrvPhaser::kNumParameters - KrvPhaser::kSpeed);

const ParameterRow* KrvPhaser::parameterRow(int index) const
{
    return rowAt(kParameterRows, kSpeed, index, KrvEffect::parameterRow(index));
}

std::string KrvPhaser::speedText(float value)
{
    if (isTempoSynced())
        return getSyncedDivisionName(value);
    return Sunfold::formatText("%.2f Hz", static_cast<double>(speedOf(value)));
}

Sunfold::IVoiceManager* KrvPhaser::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

float KrvPhaser::speedOf(float value)
{
    if (isTempoSynced())
        return getSyncedFrequency(value);
    const PhaserEffectSettings& s = *phaserSettings_;
    const float v2 = value * value;
    return s.minLfoFrequency + (s.maxLfoFrequency - s.minLfoFrequency) * (v2 * v2);
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvPhaser::Voice::Voice(Sunfold::InternalSynth* module) : VoiceWithDryWetDezipper(module) {}

float KrvPhaser::Voice::Chain::step(float u, float b)
{
    // The last stage still holds its previous output here, which gives the feedback loop its
    // one-sample delay. The alternating offset adds no lasting DC.
    float v = y1[kStages - 1] * feedback + u + denormalOffset;
    denormalOffset = -denormalOffset;
    for (int j = 0; j < kStages; ++j) {
        // First-order all-pass, (b + z^-1) / (1 + b z^-1): unity gain at every frequency, only the
        // phase moves. x1[j] must be read before v replaces it.
        const float y = (v - y1[j]) * b + x1[j];
        x1[j] = v;
        y1[j] = y;
        v = y;
    }
    // 1.875 y - 1.25 y^3 + 0.375 y^5, blended in by "Dirt"; no clamp inside the chain.
    const float saturated = v * (1.875f + v * v * (0.375f * v * v - 1.25f));
    // Adding the phase-shifted signal to u makes the notches; at depth 0 only u remains. The
    // saturated value is not stored in y1, so "Dirt" never enters the feedback loop.
    return u + depth * (dirt * saturated + (1.0f - dirt) * v);
}

// The factor 2 sin(w / 2) is the step that makes the render's recurrence turn by exactly w per
// sample. A rate not above 0 gives step 0, and the sweep stands still.
void KrvPhaser::Voice::updateSpeed(float value)
{
    const float rate = getModule()->getSampleRate();
    const float f = phaser()->speedOf(value);
    // The oscillator turns by 2 pi f r / rate per sample: the sweep runs at f r Hz.
    lfoStep = rate > 0.0f ? 2.0f * std::sin(kPi * f * getModule()->getInverseControlPeriod() / rate) : 0.0f;
}

void KrvPhaser::Voice::parameterChanged(int index, float value)
{
    switch (index) {
    case kSpeed:
        updateSpeed(value);
        break;
    case kDepth:
        leftChain.depth = rightChain.depth = value;
        break;
    case kFeedback:
        // The smoother carries the shaped value and the render applies the 0.98: "Feedback" 0.5
        // becomes 0.875, then 0.8575 in the chain.
        feedbackSmoother.setTarget(feedbackOf(value));
        break;
    case kDirt:
        leftChain.dirt = rightChain.dirt = value;
        break;
    default:
        VoiceWithDryWetDezipper::parameterChanged(index, value);
        break;
    }
}

void KrvPhaser::Voice::start()
{
    for (Chain* c : {&leftChain, &rightChain}) {
        std::fill(std::begin(c->x1), std::end(c->x1), 0.0f);
        std::fill(std::begin(c->y1), std::end(c->y1), 0.0f);
    }
    // The oscillator needs a non-zero start, since (0, 0) would stay there. From here the left
    // chain begins at -0.9 and the right at -0.5.
    lfoSine = 1.0f;
    lfoCosine = 0.0f;
    VoiceWithDryWetDezipper::start();
    // Runs after the base start, so that the jump lands on the target set by then instead of
    // gliding from an old one.
    resetFeedback();
}

void KrvPhaser::Voice::resetFeedback()
{
    const PhaserEffectSettings& s = phaser()->phaserSettings();
    feedbackSmoother.setCoefficient(s.feedbackDezipperTime, getModule()->getSampleRate());
    feedbackSmoother.jump();
    setupDezipper(s.dryWetDezipperTime);
}

void KrvPhaser::Voice::settingsChanged()
{
    resetFeedback();
    // A state that brings a new rate range with an unchanged "Speed" value would otherwise keep
    // the rate of the old range: the value reaches parameterChanged only when it changes.
    updateSpeed(getModulatedValue(kSpeed));
}

void KrvPhaser::Voice::setBypassed(bool bypassed)
{
    VoiceWithDryWetDezipper::setBypassed(bypassed);
    // Only entering bypass jumps the feedback smoother, so no unfinished glide is left to resume.
    if (bypassed)
        resetFeedback();
}

void KrvPhaser::Voice::tempoChanged(float)
{
    // The tempo argument is not needed: speedOf asks for the synced frequency itself, and without
    // sync the result is unchanged.
    updateSpeed(getModulatedValue(kSpeed));
}

void KrvPhaser::Voice::tempoSyncChanged(bool)
{
    updateSpeed(getModulatedValue(kSpeed));
}

void KrvPhaser::Voice::noteOff(std::uint8_t, std::uint8_t, std::uint8_t)
{
    // The sweep and the chains run on through the note's release.
}

bool KrvPhaser::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const float rate = getModule()->getSampleRate();
    const float t = rate > 0.0f ? 44100.0f / rate : 1.0f;
    const float k = lfoStep;
    float s = lfoSine;
    float c = lfoCosine;
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    // Local copies, so that the stores to the outputs cannot alias the chains' and smoothers' state.
    Chain left = leftChain;
    Chain right = rightChain;
    Dezipper mix = dryWet;
    Dezipper feedback = feedbackSmoother;
    for (int i = offset; i < offset + count; ++i) {
        const float w = mix.next();
        // Quadrature oscillator; n pulls the amplitude back to 1.
        const float e = s + k * c;
        // Uses the new e, not s; with the old value the amplitude would grow at every step.
        const float cNext = c - k * e;
        // One Newton step towards 1 / sqrt(x) around x = 1: a squared amplitude of 1.02 gives n =
        // 0.99.
        const float n = 1.5f - 0.5f * (cNext * cNext + e * e);
        s = e * n;
        c = cNext * n;
        // All-pass stages have unity gain, so the loop gain is this factor; it must stay below 1
        // for the chain to decay.
        const float fb = kMaxFeedback * feedback.next();
        left.feedback = right.feedback = fb;
        // Both inputs are read before either output is written, so the buffers may be the same.
        const float l = inL[i];
        const float r = inR[i];
        // |s| from 0 to 1 moves the position from -0.5 to -0.9, twice per oscillator turn. At 88.2
        // kHz t is 0.5, and -0.5 becomes -1.25 / 1.75, about -0.714.
        const float yL = left.step(l * kChainLevel, coefficient(-0.5f - 0.4f * std::fabs(s), t));
        const float yR = right.step(r * kChainLevel, coefficient(-0.5f - 0.4f * std::fabs(c), t));
        // At w = 0 this is the untouched input, at w = 1 the chain alone, which the clipper holds
        // within +-4.
        outL[i] = l + w * (kOutputLevel * phaserSoftClip(yL) - l);
        outR[i] = r + w * (kOutputLevel * phaserSoftClip(yR) - r);
    }
    // Everything advanced in the local copies goes back, or the next block would repeat this one's
    // sweep and glides.
    leftChain = left;
    rightChain = right;
    dryWet = mix;
    feedbackSmoother = feedback;
    lfoSine = s;
    lfoCosine = c;
    return true;
}

} // namespace Krv
