/*
 * Shapes the input with a sine whose drive grows with the scale parameter, then blends the result
 * with the dry signal. The settings object loads the limits, smoothing times and gain
 * compensation, and the voice reads them when it resets its smoothers and once per render. Scale
 * and mix glide per frame, while the offset is held for the block. A start, a settings change or a
 * bypass goes through resetScale, so the smoothers are set up in one place.
 */
#include "modules/fx/SineShaperEffect.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "framework/dsp/Dsp.h"

namespace Krv {

namespace {

// These strings are the keys in saved states: renaming one makes existing states lose that
// setting.
const std::string kMaxFrequency = "maxFrequency";
const std::string kDryWetDezipperTime = "dryWetDezipperTime";
const std::string kScaleDezipperTime = "scaleDezipperTime";
const std::string kDynamicGainCompensationDB = "dynamicGainCompensationDB";

constexpr double kPi = 3.14159265358979323846;

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void SineShaperEffect::SineShaperSettings::reset()
{
    *this = SineShaperSettings();
}

void SineShaperEffect::SineShaperSettings::write(picojson::value& v)
{
    // The linear gain is not written, because read derives it again from the decibels.
    picojson::object& o = EffectSettings::objectOf(v);
    EffectSettings::writeNumber(o, kMaxFrequency, maxFrequency);
    EffectSettings::writeNumber(o, kDryWetDezipperTime, dryWetDezipperTime);
    EffectSettings::writeNumber(o, kScaleDezipperTime, scaleDezipperTime);
    EffectSettings::writeNumber(o, kDynamicGainCompensationDB, dynamicGainCompensationDB);
}

bool SineShaperEffect::SineShaperSettings::read(const picojson::value& v)
{
    // Starts from the defaults, so nothing from the settings held before is carried into the new
    // ones.
    reset();
    EffectSettings::readNumber(v, kMaxFrequency, maxFrequency);
    EffectSettings::readNumber(v, kDryWetDezipperTime, dryWetDezipperTime);
    EffectSettings::readNumber(v, kScaleDezipperTime, scaleDezipperTime);
    EffectSettings::readNumber(v, kDynamicGainCompensationDB, dynamicGainCompensationDB);
    // Converted once at load, so the render needs no decibel conversion. It has to follow the read
    // of the decibel value.
    compensationLinear = EffectSettings::flooredGainOfDecibels(dynamicGainCompensationDB);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& SineShaperEffect::info()
{
    // A copy made on the first call and shared by every later one. The lookup result is
    // dereferenced untested, so the descriptor has to be registered under this key.
    static const KrvPluginInfo row = *findModuleDescriptor("@SineShaper");
    return row;
}

SineShaperEffect::SineShaperEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvEffectWithSmoothedMute(registry, uid, kMuteRampTicks)
{
}

const ParameterRow SineShaperEffect::kParameterRows[] = {
    {"Scale", 0.5f},
    {"Offset", 0.0f},
};
// Ties the table to the parameter count, so a new parameter needs its row before the code builds.
static_assert(std::size(SineShaperEffect::kParameterRows) ==
              SineShaperEffect::kNumParameters - SineShaperEffect::kScale);

const ParameterRow* SineShaperEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kScale, index, KrvEffectWithSmoothedMute::parameterRow(index));
}

Sunfold::IVoiceManager* SineShaperEffect::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

// ---------------------------------------------------------------------------------------------
// Voice

SineShaperEffect::Voice::Voice(Sunfold::InternalSynth* module) : VoiceWithDryWetDezipper(module) {}

void SineShaperEffect::Voice::parameterChanged(int index, float value)
{
    // Scale goes to its smoother as a target. Other indices from kNumEffectParameters up stop
    // here; render fetches kOffset itself through getModulatedValue.
    if (index == kScale)
        scaleSmoother.setTarget(value);
    else if (index < kNumEffectParameters)
        VoiceWithDryWetDezipper::parameterChanged(index, value);
}

void SineShaperEffect::Voice::start()
{
    VoiceWithDryWetDezipper::start();
    resetScale();
}

void SineShaperEffect::Voice::settingsChanged()
{
    resetScale();
}

void SineShaperEffect::Voice::setBypassed(bool bypassed)
{
    VoiceWithDryWetDezipper::setBypassed(bypassed);
    if (bypassed)
        resetScale();
}

void SineShaperEffect::Voice::resetScale()
{
    // Reads the settings and the sample rate afresh, so it must run again whenever either time
    // changes; settingsChanged sees to that.
    const SineShaperSettings& s = shaper()->shaperSettings();
    scaleSmoother.setCoefficient(s.scaleDezipperTime, getModule()->getSampleRate());
    scaleSmoother.jump();
    setupDezipper(s.dryWetDezipperTime);
}

bool SineShaperEffect::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const SineShaperSettings& s = shaper()->shaperSettings();
    // Formed in double, stored as a float; once per block, unsmoothed.
    const float g = static_cast<float>(static_cast<double>(getModulatedValue(kOffset)) * kPi);
    const float maxFrequency = s.maxFrequency;
    const float compensation = s.compensationLinear;
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    // Local copies, so that the stores to the outputs cannot alias the smoothers' state.
    Dezipper mix = dryWet;
    Dezipper scaling = scaleSmoother;
    for (int i = offset; i < offset + count; ++i) {
        const float w = mix.next();
        const float scale = scaling.next();
        // The sine's drive: 1 at scale 0, and 1 + maxFrequency at scale 1. Were maxFrequency 7, a
        // scale of 0.5 would give 4.5.
        const float h = 1.0f + scale * maxFrequency;
        // Gain that moves from 1 at scale 0 to the full compensation at scale 1. A compensation of
        // 0.5 at scale 0.5 gives 0.75.
        const float m = 1.0f + (compensation - 1.0f) * scale;
        // fastCos4 takes quarter periods: cos(pi/2 (u - 1)) = sin(pi/2 u).
        const float l = inL[i];
        const float r = inR[i];
        // The - 1 turns the cosine into a sine, so with no offset a zero input stays zero. At h =
        // 1 and m = 1 an input of 0.5 becomes sin(pi/4), about 0.71. The offset is added after the
        // drive, so its shift does not depend on scale.
        outL[i] = l + w * (Sunfold::Dsp::fastCos4(l * h + g - 1.0f) * m - l);
        outR[i] = r + w * (Sunfold::Dsp::fastCos4(r * h + g - 1.0f) * m - r);
    }
    // Without the write-back each block would begin its glides again from the same point.
    dryWet = mix;
    scaleSmoother = scaling;
    return true;
}

} // namespace Krv
