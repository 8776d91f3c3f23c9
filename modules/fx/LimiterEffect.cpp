/*
 * Applies a pre-gain, a soft knee and a post-gain to each sample, and keeps a flag that tells the
 * editor when the knee has bent the signal. parameterChanged converts the values to gains and a
 * knee ahead of time, so render only copies them once per block. The editor's curve comes from the
 * same softKnee function as the audio, which keeps the two in agreement.
 */
#include "modules/fx/LimiterEffect.h"

#include "engine/factory/ModuleDescriptors.h"

#include <cmath>
#include <stdexcept>

namespace Krv {

const KrvPluginInfo& LimiterEffect::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Limiter");
    return row;
}

float LimiterEffect::gainOf(float value)
{
    // The middle value 0.5 gives 4^0 = 1, no change, and 0.75 gives a gain of 2.
    return std::pow(4.0f, 2.0f * value - 1.0f);
}

LimiterEffect::~LimiterEffect() = default;

void LimiterEffect::attachToEvents(Sunfold::LocalEvents* hub)
{
    clipped_.store(false, std::memory_order_relaxed);
    KrvEffect::attachToEvents(hub);
}

const ParameterRow LimiterEffect::kParameterRows[] = {
    {"PreGain", 0.5f, shownBy<&LimiterEffect::gainText>},
    {"PostGain", 0.5f, shownBy<&LimiterEffect::gainText>},
    {"Hardness", 0.5f},
};
static_assert(std::size(LimiterEffect::kParameterRows) == LimiterEffect::kNumParameters - LimiterEffect::kPreGain);

const ParameterRow* LimiterEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kPreGain, index, KrvEffect::parameterRow(index));
}

std::string LimiterEffect::gainText(float value)
{
    return formatDecibels(gainOf(value));
}

Sunfold::IVoiceManager* LimiterEffect::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

Sunfold::SampleProvider* LimiterEffect::getWaveformProvider(int, int points, int)
{
    // The curve is a snapshot: a later change of "Hardness" needs a new provider.
    return new CurveProvider(points, kneeOf(getParameter(kHardness)));
}

std::string LimiterEffect::getWaveformName(int)
{
    return getProgramName();
}

void LimiterEffect::voiceClipped() noexcept
{
    // Relaxed order is enough, as no other data is published through the flag.
    clipped_.store(true, std::memory_order_relaxed);
    requestRefresh();
}

// ---------------------------------------------------------------------------------------------
// Voice

void LimiterEffect::Voice::parameterChanged(int index, float value)
{
    switch (index) {
    case kPreGain:
        preGain = gainOf(value);
        break;
    case kPostGain:
        postGain = gainOf(value);
        break;
    case kHardness:
        knee = kneeOf(value);
        lowerKnee = -knee;
        break;
    default:
        KrvVoice::parameterChanged(index, value);
        break;
    }
}

bool LimiterEffect::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const float w = getModulatedValue(kDryWet);
    const float k = knee;
    const float pre = preGain;
    const float post = postGain;
    bool bent = false;
    for (int ch = 0; ch < 2; ++ch) {
        const float* in = inputs[ch];
        float* out = outputs[ch];
        for (int i = offset; i < offset + count; ++i) {
            const float x = in[i];
            // softKnee sets bent but never clears it, so it covers both channels of the block.
            // With k = 0.8, an input of 1.5 gives 0.8 + 0.7 * 0.2 / 0.9, about 0.956.
            const float y = softKnee(x * pre, k, bent);
            out[i] = x + w * (y * post - x);
        }
    }
    clipped = bent;
    // Raised at most once per block and voice, however many samples were bent.
    if (bent)
        static_cast<LimiterEffect*>(getModule())->voiceClipped();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Curve provider

LimiterEffect::CurveProvider::CurveProvider(int points, float knee)
{
    // Set before the early return, so an empty curve has its display mode too.
    peakMode = kAbsolute;
    if (points <= 0)
        return;
    points_.resize(static_cast<std::size_t>(points));
    // Five points fall on 0, 0.25, 0.5, 0.75 and 1; the end of the range is not reached.
    const float step = kCurveRange / static_cast<float>(points);
    float x = 0.0f;
    // softKnee needs a flag to write to; a local one keeps drawing the curve from raising the clip
    // indicator.
    bool unused = false;
    for (float& p : points_) {
        p = softKnee(x, knee, unused);
        x += step;
    }
}

float LimiterEffect::CurveProvider::getSample(std::int64_t index)
{
    // Checked while still signed, since a negative index would turn into a huge one in the cast
    // below. An empty curve throws for every index.
    if (index < 0 || index >= getLength())
        throw std::out_of_range("LimiterEffect::CurveProvider::sample: index out of range");
    return points_[static_cast<std::size_t>(index)];
}

} // namespace Krv
