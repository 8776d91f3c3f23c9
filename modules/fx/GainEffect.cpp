/*
 * Turns the "Gain" value into a signed linear factor and applies it to both channels, blended with
 * the dry signal. The settings hold the bounds in dB and a linear copy of them; gainOf maps a
 * value between them for the display and the voice alike. The voice caches that factor in
 * parameterChanged and settingsChanged, so render does no dB conversion and only has to step the
 * mix smoother.
 */
#include "modules/fx/GainEffect.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"

#include <algorithm>
#include <cmath>

namespace Krv {

namespace {

const std::string kMinGain = "minGain";
const std::string kMaxGain = "maxGain";
const std::string kLinear = "linear";
const std::string kInvert = "invert";
const std::string kDryWetDezipperTime = "dryWetDezipperTime";
constexpr float kMaxGainDb = 600.0f;

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void GainEffect::GainEffectSettings::updateLinearGains()
{
    // Must run after every change of the dB bounds, because the linear law reads only these
    // copies. The defaults of -1000 and 6 dB give 0 and about 1.995.
    minGainLinear = EffectSettings::flooredGainOfDecibels(minGain);
    maxGainLinear = EffectSettings::flooredGainOfDecibels(maxGain);
}

void GainEffect::GainEffectSettings::reset()
{
    minGain = -1000.0f;
    maxGain = 6.0f;
    linear = true;
    invert = false;
    dryWetDezipperTime = 50.0f;
    updateLinearGains();
}

void GainEffect::GainEffectSettings::write(picojson::value& v)
{
    picojson::object& o = EffectSettings::objectOf(v);
    EffectSettings::writeNumber(o, kMinGain, minGain);
    EffectSettings::writeNumber(o, kMaxGain, maxGain);
    o[kLinear] = picojson::value(linear);
    o[kInvert] = picojson::value(invert);
    EffectSettings::writeNumber(o, kDryWetDezipperTime, dryWetDezipperTime);
}

bool GainEffect::GainEffectSettings::read(const picojson::value& v)
{
    // Starting from the defaults keeps a value of the previous state from surviving in a field
    // that the new state does not set.
    reset();
    EffectSettings::readNumber(v, kMinGain, minGain);
    EffectSettings::readNumber(v, kMaxGain, maxGain);
    EffectSettings::readBool(v, kLinear, linear);
    EffectSettings::readBool(v, kInvert, invert);
    EffectSettings::readNumber(v, kDryWetDezipperTime, dryWetDezipperTime);
    // Beyond about 770 dB the linear gain is infinite, and a Gain of 0 between such bounds is NaN.
    minGain = std::min(minGain, kMaxGainDb);
    // Only the upper ends are limited. The bounds may come in either order; with minGain above
    // maxGain, "Gain" simply runs downwards.
    maxGain = std::min(maxGain, kMaxGainDb);
    updateLinearGains();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& GainEffect::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Gain");
    return row;
}

GainEffect::GainEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvEffect(registry, uid) {}

const ParameterRow GainEffect::kParameterRows[] = {
    {"Gain", 0.5f, shownBy<&GainEffect::gainText>},
};
// The table starts at kGain, so its size must be the number of parameters from there on, here 6 -
// 5 = 1.
static_assert(std::size(GainEffect::kParameterRows) == GainEffect::kNumParameters - GainEffect::kGain);

const ParameterRow* GainEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kGain, index, KrvEffect::parameterRow(index));
}

std::string GainEffect::gainText(float value)
{
    // An inverted gain is negative and has no logarithm, so the text shows its size without the
    // polarity.
    return formatDecibels(std::fabs(gainOf(value)));
}

bool GainEffect::isParameterBipolar(int index)
{
    // Bounds of -12 and 12 dB make it bipolar, the defaults do not. The linear flag plays no part
    // in this.
    return index == kGain && gainSettings_->minGain + gainSettings_->maxGain == 0.0f;
}

Sunfold::IVoiceManager* GainEffect::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

float GainEffect::gainOf(float value) const
{
    const GainEffectSettings& s = *gainSettings_;
    float g;
    if (s.linear) {
        // The two laws differ widely over the same bounds. With the defaults, a value of 0.5 gives
        // about 0.998 here, close to unity, while the dB law lands on -497 dB, which is floored to
        // 0.
        g = s.minGainLinear + (s.maxGainLinear - s.minGainLinear) * value;
    } else {
        const float dB = s.minGain + (s.maxGain - s.minGain) * value;
        g = EffectSettings::flooredGainOfDecibels(dB);
    }
    // The sign comes last, so that inverting works the same under both laws.
    return s.invert ? -g : g;
}

// ---------------------------------------------------------------------------------------------
// Voice

GainEffect::Voice::Voice(Sunfold::InternalSynth* module) : VoiceWithDryWetDezipper(module) {}

void GainEffect::Voice::parameterChanged(int index, float value)
{
    if (index < kNumEffectParameters)
        VoiceWithDryWetDezipper::parameterChanged(index, value);
    else if (index == kGain)
        gain = effect()->gainOf(value);
}

void GainEffect::Voice::start()
{
    VoiceWithDryWetDezipper::start();
    setupDezipper(effect()->gainSettings().dryWetDezipperTime);
}

void GainEffect::Voice::settingsChanged()
{
    setupDezipper(effect()->gainSettings().dryWetDezipperTime);
    // A state that brings new bounds with an unchanged "Gain" value would otherwise keep the gain
    // of the old bounds: the value reaches parameterChanged only when it changes.
    gain = effect()->gainOf(getModulatedValue(kGain));
}

void GainEffect::Voice::setBypassed(bool bypassed)
{
    VoiceWithDryWetDezipper::setBypassed(bypassed);
    if (bypassed)
        setupDezipper(effect()->gainSettings().dryWetDezipperTime);
}

bool GainEffect::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    // Holding gain - 1 lets one multiplication do the crossfade: g * w + 1 equals (1 - w) + gain *
    // w. A gain of 2 at a mix of 0.5 gives 1.5, and a mix of 0 gives exactly 1.
    const float g = gain - 1.0f;
    const int end = offset + count;
    if (dryWet.settled) {
        // The mix is still: one factor for the whole block.
        const float factor = g * dryWet.target + 1.0f;
        for (int i = offset; i < end; ++i) {
            outL[i] = inL[i] * factor;
            outR[i] = inR[i] * factor;
        }
        return true;
    }
    // The smoother steps once per channel sample: the right sample of a frame gets the next step.
    // A local copy, so that the stores to the outputs cannot alias its state.
    Dezipper mix = dryWet;
    for (int i = offset; i < end; ++i) {
        outL[i] = inL[i] * (g * mix.next() + 1.0f);
        outR[i] = inR[i] * (g * mix.next() + 1.0f);
    }
    // Without storing the copy back, the next block would start the same ramp again and the mix
    // would never arrive.
    dryWet = mix;
    return true;
}

} // namespace Krv
