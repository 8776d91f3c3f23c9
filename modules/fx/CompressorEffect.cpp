/*
 * Compresses a stereo signal with one gain for both channels. For each sample, render smooths the
 * signal power, measures in decibels how far the level exceeds the threshold, follows that excess
 * with separate attack and release times, and turns it into a gain reduction multiplied by a
 * make-up gain. Parameter changes are converted through the module's settings ranges into
 * coefficients and smoother targets held by the voice. New settings therefore need a full
 * recalculation in the voice, even if no parameter moved.
 */
#include "modules/fx/CompressorEffect.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "framework/platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace Krv {

namespace {

// Shared by write and read so that both use the same keys; renaming one would leave its value in
// existing states unread.
const std::string kMinAttack = "minAttack";
const std::string kMaxAttack = "maxAttack";
const std::string kMinRelease = "minRelease";
const std::string kMaxRelease = "maxRelease";
const std::string kMinWindow = "minWindow";
const std::string kMaxWindow = "maxWindow";
const std::string kMinThreshold = "minThreshold";
const std::string kGainScale = "gainScale";
const std::string kAutogainDezipper = "autogainDezipper";
const std::string kRatioDezipper = "ratioDezipper";

// Keeps the detector's logarithm and powers off 0.
constexpr float kTiny = 1e-25f;

// The slope above the threshold of a "Ratio" value (0 gives 4:1, 1 gives 1:1), and the share of the
// threshold that the make-up gain leaves.
inline float slopeOf(float value) { return 0.25f + 0.75f * value; }
inline float autogainRatioOf(float value) { return 0.5f + 0.5f * value; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void CompressorEffect::KrvCompressorSettings::reset()
{
    *this = KrvCompressorSettings();
}

void CompressorEffect::KrvCompressorSettings::write(picojson::value& v)
{
    picojson::object& o = EffectSettings::objectOf(v);
    EffectSettings::writeNumber(o, kMinAttack, minAttack);
    EffectSettings::writeNumber(o, kMaxAttack, maxAttack);
    EffectSettings::writeNumber(o, kMinRelease, minRelease);
    EffectSettings::writeNumber(o, kMaxRelease, maxRelease);
    EffectSettings::writeNumber(o, kMinWindow, minWindow);
    EffectSettings::writeNumber(o, kMaxWindow, maxWindow);
    EffectSettings::writeNumber(o, kMinThreshold, minThreshold);
    EffectSettings::writeNumber(o, kGainScale, gainScale);
    EffectSettings::writeNumber(o, kAutogainDezipper, autogainDezipper);
    EffectSettings::writeNumber(o, kRatioDezipper, ratioDezipper);
}

bool CompressorEffect::KrvCompressorSettings::read(const picojson::value& v)
{
    // Fields that the state does not set fall back to their defaults instead of keeping the
    // previous state's values.
    reset();
    EffectSettings::readNumber(v, kMinAttack, minAttack);
    EffectSettings::readNumber(v, kMaxAttack, maxAttack);
    EffectSettings::readNumber(v, kMinRelease, minRelease);
    EffectSettings::readNumber(v, kMaxRelease, maxRelease);
    EffectSettings::readNumber(v, kMinWindow, minWindow);
    EffectSettings::readNumber(v, kMaxWindow, maxWindow);
    EffectSettings::readNumber(v, kMinThreshold, minThreshold);
    EffectSettings::readNumber(v, kGainScale, gainScale);
    EffectSettings::readNumber(v, kAutogainDezipper, autogainDezipper);
    EffectSettings::readNumber(v, kRatioDezipper, ratioDezipper);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& CompressorEffect::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Compressor");
    return row;
}

CompressorEffect::CompressorEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvEffect(registry, uid)
{
    // Creates the slot that render stores the level in, so it has to exist before a voice runs.
    // Value and name are added together to keep the two lists in step.
    kmodOutputs.push_back(0.0f);
    kmodOutputNames.emplace_back("RMS");
}

const ParameterRow CompressorEffect::kParameterRows[] = {
    {"Attack", 0.0f, shownBy<&CompressorEffect::timeText<kAttack>>},
    {"Release", 0.5f, shownBy<&CompressorEffect::timeText<kRelease>>},
    {"Window", 0.5f, shownBy<&CompressorEffect::timeText<kWindow>>},
    {"Threshold", 0.5f, shownBy<&CompressorEffect::thresholdText>},
    {"Ratio", 0.5f, shownBy<&CompressorEffect::ratioText>},
    {"Autogain", 1.0f, shownBy<&CompressorEffect::autogainText>},
};
// Adding a parameter without its row, or a row without its index, stops the build here.
static_assert(std::size(CompressorEffect::kParameterRows) ==
              CompressorEffect::kNumParameters - CompressorEffect::kAttack);

const ParameterRow* CompressorEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kAttack, index, KrvEffect::parameterRow(index));
}

std::string CompressorEffect::thresholdText(float value)
{
    return Sunfold::formatText("%.1f dB", static_cast<double>(thresholdOf(value)));
}

std::string CompressorEffect::ratioText(float value)
{
    // Shows the strength of the compression, not an n:1 ratio: value 0 (4:1) reads 100, 0.5 reads
    // 50 and 1 (no compression) reads 0.
    return Sunfold::formatText("%d", static_cast<int>((1.0f - value) * 100.0f));
}

std::string CompressorEffect::autogainText(float value)
{
    // Only an exact 0 reads "OFF". Other values round to the nearest percent: 0.256 gives 25.6 +
    // 0.4999, cut to 26.
    if (value == 0.0f)
        return "OFF";
    return Sunfold::formatText("%d %%", static_cast<int>(value * 100.0f + 0.4999f));
}

Sunfold::IVoiceManager* CompressorEffect::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

float CompressorEffect::timeOf(int index, float value) const
{
    // Reads the current ranges on each call, so the displayed time and the voice's coefficient
    // agree. With a range of 10 to 110 ms, a value of 0.5 gives 60 ms.
    const KrvCompressorSettings& s = *compressorSettings_;
    switch (index) {
    case kAttack:
        return s.minAttack + (s.maxAttack - s.minAttack) * value;
    case kRelease:
        return s.minRelease + (s.maxRelease - s.minRelease) * value;
    // Every index other than kAttack and kRelease gets the window range, so callers must pass one
    // of the three time parameters.
    default:
        return s.minWindow + (s.maxWindow - s.minWindow) * value;
    }
}

float CompressorEffect::thresholdOf(float value) const
{
    // Value 0 is 0 dB and value 1 is the full minThreshold; with a minimum of -60 dB, 0.5 gives
    // -30 dB.
    return value * compressorSettings_->minThreshold;
}

// ---------------------------------------------------------------------------------------------
// Voice

CompressorEffect::Voice::Voice(Sunfold::InternalSynth* module)
    : KrvVoice(module),
      attackCoef(std::exp(-1.0f / 441.0f)),
      releaseCoef(std::exp(-1.0f / 4410.0f)),
      windowCoef(std::exp(-1.0f / 220.0f))
{
}

float CompressorEffect::Voice::timeCoefficient(float ms) const
{
    // Whole samples, at least one: an "Attack" of 0 ms is a one-sample time constant.
    const float samples = getModule()->getSampleRate() * 0.001f * ms;
    // The bounds keep the conversion to int in range. NaN fails both comparisons and, like a time
    // too long for an int, ends up as one sample.
    int n = samples >= 1.0f && samples < 2147483520.0f ? static_cast<int>(samples) : 0;
    if (n == 0)
        n = 1;
    // The share of the old value kept per sample: after n samples about 37 % of a step remains. At
    // 48 kHz, 10 ms is 480 samples and gives about 0.9979.
    return std::exp(-1.0f / static_cast<float>(n));
}

void CompressorEffect::Voice::applyTime(int index, float value)
{
    const float coef = timeCoefficient(compressor()->timeOf(index, value));
    if (index == kAttack)
        attackCoef = coef;
    else if (index == kRelease)
        releaseCoef = coef;
    else
        windowCoef = coef;
}

void CompressorEffect::Voice::applyThreshold(float value)
{
    // The make-up gain depends on this too, so callers follow up with updateAutogain.
    threshold = autogainThreshold = compressor()->thresholdOf(value);
}

void CompressorEffect::Voice::parameterChanged(int index, float value)
{
    switch (index) {
    case kAttack:
    case kRelease:
    case kWindow:
        applyTime(index, value);
        break;
    case kThreshold:
        applyThreshold(value);
        updateAutogain();
        break;
    case kRatio:
        // The ratio sets both the slope, which glides, and the share of the threshold used by the
        // make-up gain, so that gain is renewed as well.
        autogainRatio = autogainRatioOf(value);
        ratioSmoother.setTarget(slopeOf(value));
        updateAutogain();
        break;
    case kAutogain:
        // The new value is not passed on: updateAutogain reads it through getModulatedValue, which
        // must already return it at this point.
        updateAutogain();
        break;
    default:
        KrvVoice::parameterChanged(index, value);
        break;
    }
}

void CompressorEffect::Voice::start()
{
    // A new note starts with no gain reduction left over from the one before.
    envelope = 0.0f;
    KrvVoice::start();
    resetSmoothers();
}

void CompressorEffect::Voice::settingsChanged()
{
    // A state that brings new ranges with unchanged parameter values would otherwise keep the times
    // and threshold of the old ranges: values reach parameterChanged only when they change.
    for (int index : {kAttack, kRelease, kWindow})
        applyTime(index, getModulatedValue(index));
    applyThreshold(getModulatedValue(kThreshold));
    // Comes after applyThreshold, whose result it uses, and before resetSmoothers, which jumps to
    // the target set here. The ratio needs no renewal, since it does not depend on the settings.
    updateAutogain();
    resetSmoothers();
}

void CompressorEffect::Voice::updateAutogain()
{
    const float a = getModulatedValue(kAutogain);
    const float gainScale = compressor()->compressorSettings().gainScale;
    // Gives back part of what the threshold takes away. With a threshold of -30 dB, a "Ratio" of
    // 0.5 (share 0.75), a gain scale of 0 and full "Autogain", this is -22.5 + 30 = 7.5 dB.
    // "Autogain" at 0 gives 0 dB.
    const float dB = a * (gainScale + autogainThreshold * autogainRatio - autogainThreshold);
    autogainSmoother.setTarget(EffectSettings::gainOfDecibels(dB));
}

void CompressorEffect::Voice::resetSmoothers()
{
    const KrvCompressorSettings& s = compressor()->compressorSettings();
    const float rate = getModule()->getSampleRate();
    autogainSmoother.setCoefficient(s.autogainDezipper, rate);
    ratioSmoother.setCoefficient(s.ratioDezipper, rate);
    // Both smoothers land on their targets at once, so a note start or a settings change is not
    // heard as a glide.
    autogainSmoother.jump();
    ratioSmoother.jump();
}

bool CompressorEffect::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const float w = getModulatedValue(kDryWet);
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    float ms = meanSquare;
    float env = envelope;
    float level = rms;
    const float win = windowCoef;
    const float attack = attackCoef;
    const float release = releaseCoef;
    const float thr = threshold;
    // Local copies, so that the stores to the outputs cannot alias the smoothers' state.
    Dezipper ratio = ratioSmoother;
    Dezipper makeUp = autogainSmoother;
    for (int i = offset; i < offset + count; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        const float slope = ratio.next();
        // The channels' powers are added, not averaged: the same signal on both sides measures
        // about 3 dB higher than on one side alone.
        const float p = r * r + l * l + kTiny;
        // One-pole average, the same as ms * win + p * (1 - win); a coefficient nearer 1 reacts
        // more slowly.
        ms = (ms - p) * win + p;
        level = std::sqrt(ms);
        // Decibels above the threshold, held at 0 below it. A level of 0.5 is about -6 dB, so a
        // threshold of -30 dB gives an excess of about 24.
        const float over = std::max(0.0f, std::log(level + kTiny) * EffectSettings::kLogToDecibels - thr) + kTiny;
        // A rising excess moves at the attack rate and a falling one at the release rate.
        env = (env - over) * (over > env ? attack : release) + over;
        // An excess of 20 dB at slope 0.25 gives 20 * -0.75 = -15 dB, a gain of about 0.18, which
        // leaves 5 dB above the threshold: 4:1. Taking kTiny off again makes an envelope at rest
        // give exactly 1.
        const float reduction = std::exp((env - kTiny) * (slope - 1.0f) * EffectSettings::kDecibelsToLog);
        const float g = makeUp.next() * reduction;
        // Dry/wet mix: w = 0 leaves the input as it is, w = 1 gives the fully compressed signal.
        outL[i] = l + w * (g * l - l);
        outR[i] = r + w * (g * r - r);
    }
    // Without these stores the next block would repeat the glides and detector movement of this
    // one.
    ratioSmoother = ratio;
    autogainSmoother = makeUp;
    meanSquare = ms;
    envelope = env;
    rms = level;
    // The "RMS" output: written here on the audio thread, read by nothing yet.
    compressor()->kmodOutputs[kRmsOutput] = std::min(1.0f, std::max(0.0f, level));
    return true;
}

} // namespace Krv
