#include "modules/fx/MonoEffect.h"

#include "engine/factory/ModuleDescriptors.h"

#include <algorithm>

namespace Krv {

namespace {

// Both channels faded towards m, the mid or side signal of the frame.
inline void towards(float* outL, float* outR, int i, float l, float r, float m, float w)
{
    outL[i] = l + w * (m - l);
    outR[i] = r + w * (m - r);
}

// The rebuilt frames of modes 2 to 5: m = (l + r) * factor, or (l - r) * factor.
template <bool Side>
void rebuild(const float* inL, const float* inR, float* outL, float* outR, int begin, int end, float factor, float w)
{
    for (int i = begin; i < end; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        towards(outL, outR, i, l, r, (Side ? l - r : l + r) * factor, w);
    }
}

} // namespace

const KrvPluginInfo& MonoEffect::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@Mono");
    return row;
}

int MonoEffect::modeOf(float value)
{
    // A NaN or out-of-range value (from a hand-edited state) still names a mode.
    const float scaled = value * 6.0f + 0.5f;
    if (!(scaled >= 0.0f))
        return 0;
    return std::min(kNumModes - 1, static_cast<int>(scaled));
}

const char* MonoEffect::modeName(int mode)
{
    static const char* const names[kNumModes] = {"L", "R", "L+R (-3dB)", "L+R (-6dB)", "L-R (+3dB)", "L-R (+6dB)", "Swapped"};
    return names[std::clamp(mode, 0, kNumModes - 1)];
}

MonoEffect::~MonoEffect() = default;

const ParameterRow MonoEffect::kParameterRows[] = {
    {"Mode", 0.0f, shownBy<&MonoEffect::modeText>},
};
static_assert(std::size(MonoEffect::kParameterRows) == MonoEffect::kNumParameters - MonoEffect::kMode);

const ParameterRow* MonoEffect::parameterRow(int index) const
{
    return rowAt(kParameterRows, kMode, index, KrvEffect::parameterRow(index));
}

Sunfold::IVoiceManager* MonoEffect::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

void MonoEffect::Voice::parameterChanged(int index, float value)
{
    if (index == kMode)
        mode = modeOf(value);
    else
        KrvVoice::parameterChanged(index, value);
}

bool MonoEffect::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    const float w = getModulatedValue(kDryWet);
    const float* inL = inputs[0];
    const float* inR = inputs[1];
    float* outL = outputs[0];
    float* outR = outputs[1];
    const int end = offset + count;
    switch (mode) {
    case 0: // "L": the left channel passes, the right one fades towards it
        for (int i = offset; i < end; ++i) {
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l;
            outR[i] = r + w * (l - r);
        }
        break;
    case 1: // "R"
        for (int i = offset; i < end; ++i) {
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l + w * (r - l);
            outR[i] = r;
        }
        break;
    // The factors are the floats written, not the square roots of 1/2 and 2.
    case 2:
        rebuild<false>(inL, inR, outL, outR, offset, end, 0.707f, w);
        break;
    case 3:
        rebuild<false>(inL, inR, outL, outR, offset, end, 0.5f, w);
        break;
    case 4:
        rebuild<true>(inL, inR, outL, outR, offset, end, 1.414f, w);
        break;
    case 5:
        rebuild<true>(inL, inR, outL, outR, offset, end, 2.0f, w);
        break;
    default: // "Swapped"
        for (int i = offset; i < end; ++i) {
            const float l = inL[i];
            const float r = inR[i];
            outL[i] = l + w * (r - l);
            outR[i] = r + w * (l - r);
        }
        break;
    }
    return true;
}

} // namespace Krv
