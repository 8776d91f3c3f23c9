/*
 * Turns jumps of a value into glides, one step per tick and voice. A change of the time sets the
 * pole of a one-pole filter, a change of the amount sets the target and the direction, and the
 * tick moves the voice until it lands, after which it just repeats the target. The limits of the
 * time are two atomic settings, saved as JSON, which the module turns into milliseconds and the
 * voices read through it.
 */
#include "modules/mod/KrvSmoother.h"

#include "engine/factory/ModuleDescriptors.h"
#include "framework/voice/IVoiceManager.h"

#include <cmath>

namespace Krv {

namespace {

const char* const kSmootherKey = "@SMO";
const std::string kMinDelayTime = "minDelayTime";
const std::string kSmootherMaxDelayTime = "maxDelayTime";

} // namespace

const KrvPluginInfo& KrvSmoother::info()
{
    return *findModuleDescriptor(kSmootherKey);
}

KrvSmoother::KrvSmoother(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvModulator(registry, uid)
{
}

std::string KrvSmoother::getPluginKey()
{
    return kSmootherKey;
}

std::string KrvSmoother::getPluginName()
{
    return info().name;
}

const ParameterRow KrvSmoother::kParameterRows[] = {
    {"Time", 0.5f, shownBy<&KrvSmoother::timeText>},
    {"Amount", 0.0f},
};
// Indices 7 and 8 need one row each, in that order (9 - 7 = 2), since the lookup below counts from
// kTime.
static_assert(std::size(KrvSmoother::kParameterRows) == KrvSmoother::kNumParameters - KrvSmoother::kTime);

const ParameterRow* KrvSmoother::parameterRow(int index) const
{
    return rowAt(kParameterRows, kTime, index, KrvModulator::parameterRow(index));
}

float KrvSmoother::glideMs(float value) const
{
    const float lo = smootherSettings_->minDelayTime.load(std::memory_order_relaxed);
    const float hi = smootherSettings_->maxDelayTime.load(std::memory_order_relaxed);
    return value * value * value * (hi - lo) + lo;
}

Sunfold::IVoiceManager* KrvSmoother::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
}

// ---------------------------------------------------------------------------------------------
// Settings

void KrvSmoother::SmootherSettings::reset()
{
    minDelayTime.store(1.0f, std::memory_order_relaxed);
    maxDelayTime.store(1000.0f, std::memory_order_relaxed);
}

void KrvSmoother::SmootherSettings::write(picojson::value& v)
{
    picojson::object o;
    o[kMinDelayTime] = picojson::value(static_cast<double>(minDelayTime.load(std::memory_order_relaxed)));
    o[kSmootherMaxDelayTime] = picojson::value(static_cast<double>(maxDelayTime.load(std::memory_order_relaxed)));
    v = picojson::value(std::move(o));
}

bool KrvSmoother::SmootherSettings::read(const picojson::value& v)
{
    // Defaults come first, so a key that is absent does not leave the value of an earlier state
    // behind.
    reset();
    // A number written with or without a decimal point; anything else keeps the default.
    if (const picojson::value& x = v.get(kMinDelayTime); x.is_number())
        minDelayTime.store(static_cast<float>(x.to_double()), std::memory_order_relaxed);
    if (const picojson::value& x = v.get(kSmootherMaxDelayTime); x.is_number())
        maxDelayTime.store(static_cast<float>(x.to_double()), std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Voice

void KrvSmoother::Voice::start()
{
    ModulatorVoice::start();
    const float amount = getModulatedValue(kAmount);
    // With all four equal the voice begins on its target; a new note does not glide in from the
    // value of the last one.
    out_ = current_ = aim_ = target_ = amount;
    reached_ = true;
}

void KrvSmoother::Voice::parameterChanged(int index, float value)
{
    if (index == kTime) {
        auto* module = static_cast<KrvSmoother*>(getModule());
        const float t = module->glideMs(value);
        // Ticks per second. At 1000 of them, 1000 ms gives exp(-0.00628) = 0.9937 per tick; after
        // the full time e^-6.28, about 0.2 % of the distance, is left.
        const float rate = module->getInverseControlPeriod() * module->getSampleRate();
        // A time at or below 0 (negative settings) is the shortest: a coefficient above 1 would
        // run away from the target.
        const float coef = t > 0.0f && rate > 0.0f ? std::exp(-6.2831855f / (t * 0.001f * rate)) : 0.0f;
        setCoefficient(coef);
        return;
    }
    if (index == kAmount) {
        target_ = value;
        // Direction is judged from where the glide stands now, not from the old target, so a
        // change in mid-glide turns around without a jump.
        rising_ = value > current_;
        aim_ = rising_ ? value + 1e-10f : value - 1e-10f;
        reached_ = value == current_;
        return;
    }
    ModulatorVoice::parameterChanged(index, value);
}

void KrvSmoother::Voice::sourceTick()
{
    if (reached_) {
        out_ = target_;
        return;
    }
    const float next = current_ * coef_ + aim_ * oneMinusCoef_;
    // The offset of the aim is below a float step for most targets: a glide that no longer moves
    // has arrived (otherwise it would settle a step short of the target and never snap).
    reached_ = (rising_ ? next >= target_ : next <= target_) || next == current_;
    current_ = next;
    // Snapping removes the tiny overshoot of the aim, and the next tick takes the short path
    // above.
    if (reached_)
        current_ = target_;
    out_ = current_;
}

} // namespace Krv
