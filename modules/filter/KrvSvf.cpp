/*
 * Supplies the curves, names and stored settings behind a state-variable filter whose audio loop
 * is the voice template in the header. The voice's smoother target and the cutoff text both go
 * through cutoffFrequency, so display and sound follow one curve. Settings travel through write
 * and read as a picojson object.
 */
#include "modules/filter/KrvSvf.h"

#include "engine/effect/EffectSettings.h"
#include "engine/factory/ModuleDescriptors.h"
#include "modules/fx/ModuleValues.h"

#include <cmath>

namespace Krv::Filter {

namespace {
// Indexed directly by the row from modeForValue, so the order has to match the rows of
// kModeWeights.
const char* const kModeNames[] = {"LowPass", "HiPass", "BandPass", "Notch", "Peak"};
}

void KrvSvf::KrvSvfSettings::reset()
{
    *this = KrvSvfSettings();
}

void KrvSvf::KrvSvfSettings::write(picojson::value& v)
{
    picojson::object o;
    o["cutoffDezipperTime"] = picojson::value(static_cast<double>(cutoffDezipperTime));
    o["rezDezipperTime"] = picojson::value(static_cast<double>(rezDezipperTime));
    o["modeDezipperTime"] = picojson::value(static_cast<double>(modeDezipperTime));
    o["internalClipping"] = picojson::value(internalClipping);
    v = picojson::value(std::move(o));
}

bool KrvSvf::KrvSvfSettings::read(const picojson::value& v)
{
    // Starts from the defaults, so a field the reads leave alone does not keep its value from the
    // previous state.
    reset();
    EffectSettings::readNumber(v, "cutoffDezipperTime", cutoffDezipperTime);
    EffectSettings::readNumber(v, "rezDezipperTime", rezDezipperTime);
    EffectSettings::readNumber(v, "modeDezipperTime", modeDezipperTime);
    EffectSettings::readBool(v, "internalClipping", internalClipping);
    return true;
}

KrvSvf::KrvSvf(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvEffect(registry, uid) {}

float KrvSvf::cutoffFrequency(float v)
{
    // Rises fast at first and flattens towards 1: v = 0.5 gives n = 0.6875, note 87.3 and about
    // 2218 Hz.
    const float n = v * 0.5f * (3.0f - v * v);
    return 1.75f * 440.0f * std::exp((127.0f * n - 69.0f) * 0.057762265f);
}

float KrvSvf::stageResonance(float v)
{
    // For v from 0 to 1 the result runs from about 0.06 to 0.999, so it stays below 1.
    const float rho = 0.04f + 0.96f * v;
    return 0.999f * rho * (3.0f - rho * rho) / 2.0f;
}

const char* KrvSvf::modeName(float v)
{
    return kModeNames[Sunfold::Dsp::CytomicMixSVF<float>::modeForValue(v)];
}

namespace {

std::string cutoffText(float value)
{
    return frequencyText(KrvSvf::cutoffFrequency(value));
}

std::string modeText(float value)
{
    return KrvSvf::modeName(value);
}

} // namespace

// "Rez" shows as the plain number; the mode has no name of its own.
const ParameterRow KrvSvf::kParameterRows[] = {
    {"Cutoff", 0.5f, shownBy<cutoffText>},
    {"Rez", 0.5f},
    {"", 0.0f, shownBy<modeText>},
};
static_assert(std::size(KrvSvf::kParameterRows) == KrvSvf::kNumParameters - KrvSvf::kCutoff);

const ParameterRow* KrvSvf::parameterRow(int index) const
{
    return rowAt(kParameterRows, kCutoff, index, KrvEffect::parameterRow(index));
}

const KrvPluginInfo& KrvSvf12::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@SVF");
    return row;
}

const KrvPluginInfo& KrvSvf24::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@SVF2");
    return row;
}

} // namespace Krv::Filter
