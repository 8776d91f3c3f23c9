/*
 * Holds a table of 512 steps that can be drawn, recorded, generated or reshaped, and plays it
 * through voices as a modulation source. Edits go through storeStep() and reads through
 * loadStep(), one atomic step at a time, so a voice that reads during an edit may meet old and new
 * steps side by side but no half-written one. A running voice moves its position through 0..512 by
 * stepIncrement_ at each tick; time, speed and tempo changes only mark that increment for
 * recomputing. The jump modes choose where a voice goes when it is started, triggered, released or
 * bypassed.
 */
#include "modules/mod/KrvFreedrawCurve.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/display/SampleProvider.h"
#include "framework/dsp/ProcessRandom.h"
#include "framework/voice/IVoiceManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Krv {

namespace {

const char* const kCurveKey = "lFreeDrawStepper";
const std::string kStepsKey = "steps";
const std::string kCurveMinFreq = "minFreq";
const std::string kCurveMaxFreq = "maxFreq";
const std::string kStartJumpMode = "startJumpMode";
const std::string kReleaseJumpMode = "releaseJumpMode";
const std::string kBypassJumpMode = "bypassJumpMode";
const std::string kTriggerAtStartup = "triggerAtStartup";
// Works as a wrap-around only while kSteps is a power of two: 512 & 511 is 0.
constexpr std::size_t kMask = KrvFreedrawCurve::kSteps - 1;
constexpr float kPeriodFactors[9] = {16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};

// NaN goes to 0: a pen position or step value from a script may be NaN, and a NaN position would
// become a step index by an undefined conversion.
float clamp01(float x)
{
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

// A step an edit computed in double, as a float step: NaN as 0, beyond the float range held to it.
float finiteStep(double x)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    return x == x ? static_cast<float>(std::clamp(x, -kMax, kMax)) : 0.0f;
}

std::int64_t steadyMicros()
{
    // A steady clock never runs backwards, which keeps the gaps that record() measures from going
    // negative.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int loopModeOf(float value)
{
    // Rounds 0..1 to the nearest of four modes: 0.4 gives 1.2 + 0.5 = 1.7, so mode 1.
    return static_cast<int>(value * 3.0f + 0.5f);
}

// The curve for the editor, starting at the stored "Phase".
class CurveDisplay : public Sunfold::SampleProvider {
public:
    // One cycle in 256 points moves 2 table steps per point. "Phase" is taken once, here, while
    // the steps are read as each point is asked for, so a later edit shows but a later phase does
    // not.
    CurveDisplay(KrvFreedrawCurve* module, int points, int cycles)
        : module_(module),
          points_(points < 0 ? 0 : points),
          step_(points > 0 ? static_cast<double>(cycles) * 512.0 / static_cast<double>(points) : 0.0),
          offset_(static_cast<double>(module->getParameter(KrvFreedrawCurve::kPhase)) * 511.0)
    {
        peakMode = kAbsolute;
    }

    std::int64_t getLength() override { return points_; }
    float getSample(std::int64_t index) override
    {
        if (index < 0 || index >= points_)
            throw std::out_of_range("CurveDisplay::sample");
        return module_->interpolate(static_cast<double>(index) * step_ + offset_);
    }

private:
    KrvFreedrawCurve* module_;
    std::int64_t points_;
    double step_;
    double offset_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void KrvFreedrawSettings::reset()
{
    // The periods are the reciprocals of the frequencies (1 / 20 = 0.05 s, 1 / 0.1 = 10 s) and
    // must change with them. Each field is atomic on its own, so a voice may briefly see a new one
    // beside an old one.
    minPeriod.store(0.05f, std::memory_order_relaxed);
    maxPeriod.store(10.0f, std::memory_order_relaxed);
    minFreq.store(0.1f, std::memory_order_relaxed);
    maxFreq.store(20.0f, std::memory_order_relaxed);
    startJumpMode.store(0, std::memory_order_relaxed);
    releaseJumpMode.store(0, std::memory_order_relaxed);
    bypassJumpMode.store(0, std::memory_order_relaxed);
    triggerAtStartup.store(true, std::memory_order_relaxed);
}

void KrvFreedrawSettings::write(picojson::value& v)
{
    // The periods are not saved, since read() derives them from the two frequencies. Whatever v
    // held is replaced.
    picojson::object o;
    o[kCurveMinFreq] = picojson::value(static_cast<double>(minFreq.load(std::memory_order_relaxed)));
    o[kCurveMaxFreq] = picojson::value(static_cast<double>(maxFreq.load(std::memory_order_relaxed)));
    o[kStartJumpMode] = picojson::value(startJumpMode.load(std::memory_order_relaxed));
    o[kReleaseJumpMode] = picojson::value(releaseJumpMode.load(std::memory_order_relaxed));
    o[kBypassJumpMode] = picojson::value(bypassJumpMode.load(std::memory_order_relaxed));
    o[kTriggerAtStartup] = picojson::value(triggerAtStartup.load(std::memory_order_relaxed));
    v = picojson::value(std::move(o));
}

bool KrvFreedrawSettings::read(const picojson::value& v)
{
    reset();
    // A number written with or without a decimal point; anything else keeps the default.
    if (const picojson::value& x = v.get(kCurveMinFreq); x.is_number())
        minFreq.store(static_cast<float>(x.to_double()), std::memory_order_relaxed);
    if (const picojson::value& x = v.get(kCurveMaxFreq); x.is_number())
        maxFreq.store(static_cast<float>(x.to_double()), std::memory_order_relaxed);
    // The highest frequency gives the shortest period. A frequency of 0 gives an infinite one,
    // which recomputeIncrement() and record() catch with their tests for finite values.
    minPeriod.store(1.0f / maxFreq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    maxPeriod.store(1.0f / minFreq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    const auto readMode = [&v](const std::string& key, std::atomic<std::int32_t>& out) {
        const picojson::value& mode = v.get(key);
        // Takes only a number stored as an integer, but any integer: jumpValue() treats a mode it
        // does not know like mode 0.
        if (mode.is<std::int32_t>())
            out.store(mode.get<std::int32_t>(), std::memory_order_relaxed);
    };
    readMode(kStartJumpMode, startJumpMode);
    readMode(kReleaseJumpMode, releaseJumpMode);
    readMode(kBypassJumpMode, bypassJumpMode);
    const picojson::value& trigger = v.get(kTriggerAtStartup);
    if (trigger.is<bool>())
        triggerAtStartup.store(trigger.get<bool>(), std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& KrvFreedrawCurve::info()
{
    return *findModuleDescriptor(kCurveKey);
}

KrvFreedrawCurve::KrvFreedrawCurve(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvModulator(registry, uid), curve_(kSteps), clock_(&steadyMicros)
{
    std::fill(curve_.data(), curve_.data() + kSteps, 0.0f);
}

std::string KrvFreedrawCurve::getPluginKey()
{
    return kCurveKey;
}

std::string KrvFreedrawCurve::getPluginName()
{
    return info().name;
}

void KrvFreedrawCurve::setClock(Clock clock)
{
    clock_ = clock ? std::move(clock) : Clock(&steadyMicros);
}

// ---- the curve ----

float KrvFreedrawCurve::loadStep(std::size_t i) const noexcept
{
    // The table is never reallocated; only its elements are shared.
    return std::atomic_ref<float>(const_cast<float&>(curve_[i & kMask])).load(std::memory_order_relaxed);
}

void KrvFreedrawCurve::storeStep(std::size_t i, float v) noexcept
{
    std::atomic_ref<float>(curve_[i & kMask]).store(v, std::memory_order_relaxed);
}

void KrvFreedrawCurve::copyCurve(float* out) const noexcept
{
    for (std::size_t i = 0; i < kSteps; ++i)
        out[i] = loadStep(i);
}

void KrvFreedrawCurve::writeCurve(const float* in) noexcept
{
    for (std::size_t i = 0; i < kSteps; ++i)
        storeStep(i, in[i]);
}

float KrvFreedrawCurve::getStepValue(int index) const noexcept
{
    if (index < 0 || index >= kSteps)
        return 0.0f;
    return loadStep(static_cast<std::size_t>(index));
}

void KrvFreedrawCurve::setStepValue(int index, float value) noexcept
{
    if (index >= 0 && index < kSteps)
        storeStep(static_cast<std::size_t>(index), value);
}

float KrvFreedrawCurve::interpolate(double position) const noexcept
{
    // Step 511 leads back into step 0: position 511.5 lies halfway between them. The position must
    // not be negative, because the conversion to an integer rounds towards 0 and the fraction
    // would turn negative; sourceTick() wraps it first.
    const float r = static_cast<float>(position);
    const auto i = static_cast<std::int64_t>(r);
    const float a = loadStep(static_cast<std::size_t>(i) & kMask);
    const float b = loadStep(static_cast<std::size_t>(i + 1) & kMask);
    return a + (b - a) * (r - static_cast<float>(i));
}

void KrvFreedrawCurve::clear()
{
    for (std::size_t i = 0; i < kSteps; ++i)
        storeStep(i, 0.0f);
}

void KrvFreedrawCurve::smooth()
{
    // Each pass mixes a step with its neighbours by 1/4, 1/2, 1/4, so a lone 1 among zeros becomes
    // 0.25, 0.5, 0.25. The copy keeps a pass from reading steps it has already smoothed, and the
    // mask makes step 511 the left neighbour of step 0.
    float c[kSteps];
    for (int pass = 0; pass < 16; ++pass) {
        copyCurve(c);
        for (std::size_t i = 0; i < kSteps; ++i) {
            const float a = c[(i - 1) & kMask];
            const float b = c[(i + 1) & kMask];
            float v = (2.0f * c[i] + a + b) * 0.25f;
            // Steps near the float range (a script's or a state's) would overflow in float.
            if (!std::isfinite(v))
                v = finiteStep((2.0 * c[i] + a + b) * 0.25);
            storeStep(i, v);
        }
    }
}

void KrvFreedrawCurve::normalize()
{
    float c[kSteps];
    copyCurve(c);
    float hi = 0.0f;
    float lo = 1e11f;
    for (float v : c) {
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
    // Without a range there is nothing to stretch, and 1 / (hi - lo) would divide by zero; the
    // curve stays as it is.
    if (hi - lo == 0.0f)
        return;
    if (!std::isfinite(hi - lo)) {
        // Steps far apart (a script's or a state's): in double, so no step becomes NaN.
        const double low = finiteStep(lo);
        const double range = static_cast<double>(finiteStep(hi)) - low;
        for (std::size_t i = 0; i < kSteps; ++i)
            storeStep(i, finiteStep(range > 0.0 ? (finiteStep(c[i]) - low) / range : 0.0));
        return;
    }
    const float scale = 1.0f / (hi - lo);
    for (std::size_t i = 0; i < kSteps; ++i)
        storeStep(i, (c[i] - lo) * scale);
}

void KrvFreedrawCurve::fractalize(float amount)
{
    float c[kSteps];
    copyCurve(c);
    for (std::size_t i = 0; i < kSteps; ++i) {
        // Adds the curve at double speed onto itself, as step i takes step 2i. With amount 0.25, a
        // step of 0.5 and a partner of 1 give 0.5 + 2 x 0.25 x 0.5 = 0.75. The copy matters from
        // step 256 on, where 2i wraps to steps already rewritten.
        const float d = c[(2 * i) & kMask];
        float v = c[i] + (d + 1.0f) * amount * 0.5f;
        if (!std::isfinite(v))
            v = finiteStep(c[i] + (d + 1.0) * amount * 0.5);
        storeStep(i, v);
    }
    normalize();
}

void KrvFreedrawCurve::randomize()
{
    for (std::size_t i = 0; i < kSteps; ++i)
        storeStep(i, static_cast<float>(Sunfold::Dsp::ProcessRandom::next() >> 16) * (1.0f / 65536.0f));
    normalize();
}

void KrvFreedrawCurve::surpriseMe()
{
    namespace Random = Sunfold::Dsp::ProcessRandom;
    const std::uint32_t s = Random::step(Random::current());
    // The top three bits choose 1 to 8 whole sine waves; dividing by 511 makes the last step
    // finish the last wave.
    const float w = static_cast<float>((s >> 29) + 1) * 6.2831855f;
    for (std::size_t i = 0; i < kSteps; ++i)
        storeStep(i, (std::sin(static_cast<float>(i) / 511.0f * w) + 1.0f) * 0.5f);
    const std::uint32_t r = Random::advance(2);
    const unsigned n = (r >> 28) + 1;
    float c[kSteps];
    for (unsigned k = 0; k < n; ++k) {
        switch (Random::next() >> 30) {
        case 0:
            smooth();
            break;
        case 1:
            fractalize(0.25f);
            break;
        case 2:
            fractalize(-0.25f);
            break;
        default:
            // Bends the curve through itself: each step's value becomes the position that is read.
            // A value of 0.5 reads at 255.5, midway between steps 255 and 256. It reads from a
            // copy, since the steps it looks up may already be rewritten.
            copyCurve(c);
            for (std::size_t i = 0; i < kSteps; ++i) {
                const float x = c[i] * 511.0f;
                const auto j = static_cast<std::int64_t>(x);
                const float a = c[static_cast<std::size_t>(j) & kMask];
                const float b = c[static_cast<std::size_t>(j + 1) & kMask];
                storeStep(i, a + (b - a) * (x - static_cast<float>(j)));
            }
            break;
        }
    }
    // smooth() lowers peaks and may be the last edit, so the range is stretched to 0..1 again
    // here.
    normalize();
}

void KrvFreedrawCurve::drawStart(float x, float value)
{
    // x = 0.5 gives 255.5 + 0.5, so step 256. drawMove() carries on from the index and value kept
    // here, and record() uses the same two fields, so a stroke must begin with this call.
    const auto i = static_cast<std::uint64_t>(clamp01(x) * 511.0f + 0.5f);
    storeStep(i, value);
    drawValue_ = value;
    drawIndex_ = i;
}

void KrvFreedrawCurve::drawMove(float x, float value)
{
    const auto d = static_cast<std::int32_t>(clamp01(x) * 511.0f + 0.5f);
    // A fast pen skips steps, so the gap is filled: from step 10 at 0.2 to step 14 at 0.6, steps
    // 11 to 14 take 0.3, 0.4, 0.5 and 0.6.
    const std::int32_t n = std::abs(d - static_cast<std::int32_t>(drawIndex_));
    if (n == 0) {
        storeStep(drawIndex_, value);
    } else {
        // Each step walked takes its point of the line from the last value to this one, held to
        // 0..1 (the line's own point, so a stroke from a value past 0..1 keeps its slope); the
        // last step takes the value itself.
        const float span = value - drawValue_;
        for (std::int32_t k = 1; k <= n; ++k) {
            if (static_cast<std::int32_t>(drawIndex_) < d)
                ++drawIndex_;
            else if (drawIndex_ != 0)
                --drawIndex_;
            drawIndex_ = std::min<std::uint64_t>(drawIndex_, kMask);
            const float f = k == n ? value : drawValue_ + span * static_cast<float>(k) / static_cast<float>(n);
            storeStep(drawIndex_, clamp01(f));
        }
    }
    drawValue_ = value;
}

// ---- timing ----

float KrvFreedrawCurve::period(float time)
{
    if (isTempoSynced())
        return getSyncedTime(time);
    const float lo = freedrawSettings_->minPeriod.load(std::memory_order_relaxed);
    const float hi = freedrawSettings_->maxPeriod.load(std::memory_order_relaxed);
    // The square gives short periods more of the control's travel: with 0.05 to 10 s, a time of
    // 0.5 gives 9.95 x 0.25 + 0.05 = 2.5375 s. timeText() repeats this formula and has to change
    // with it.
    return (hi - lo) * time * time + lo;
}

float KrvFreedrawCurve::speedFactor(float speed)
{
    // Speed 0.5 picks factor 1 and 0.75 picks 0.25, a quarter of the period and so four times as
    // fast. The clamp keeps a speed outside 0..1 inside the table.
    const int k = std::clamp(static_cast<int>(speed * 8.0f + 0.5f), 0, 8);
    return kPeriodFactors[k];
}

float KrvFreedrawCurve::jumpValue(int mode, float x) const noexcept
{
    switch (mode) {
    case 0:
        return x;
    case 1:
        return 0.0f;
    case 2:
        return 1.0f;
    case 3:
        return loadStep(0);
    case 4:
        return loadStep(kMask);
    case 5:
    case 6: {
        // The step at the stored "Phase" (mode 6: the one after it), held at the last step.
        const float phase = clamp01(const_cast<KrvFreedrawCurve*>(this)->getParameter(kPhase));
        const auto i = static_cast<std::size_t>(phase * 511.0f + 0.5f) + (mode == 6 ? 1 : 0);
        return loadStep(std::min<std::size_t>(i, kMask));
    }
    default:
        return x;
    }
}

// ---- parameters ----

void KrvFreedrawCurve::setParameter(int index, float value)
{
    KrvModulator::setParameter(index, value);
    // Recording is only armed here; the first "Input" afterwards writes step 0 and sets the time
    // that later gaps are measured from, so waiting before it takes no room in the curve.
    if (index == kRecord)
        recordArmed_ = value == 1.0f;
    else if (index == kInput && getParameter(kRecord) == 1.0f)
        record(value);
}

void KrvFreedrawCurve::record(float value)
{
    const std::int64_t now = clock_();
    if (recordArmed_) {
        recordArmed_ = false;
        storeStep(0, value);
        drawIndex_ = 0;
        drawValue_ = value;
    } else {
        const std::int64_t ms = (now - lastRecordTime_) / 1000;
        // The time for one step: a period of 2.5375 s at factor 1 gives 4.97 ms, so an input 50 ms
        // after the last one moves on 10 steps.
        const float stepMs = period(getParameter(kTime)) * 1000.0f * speedFactor(getParameter(kSpeed)) / 511.0f;
        const float steps = static_cast<float>(ms) / stepMs;
        // A zero or invalid step time counts as no advance. The cap of 1024 keeps the conversion
        // to an integer in range and is still enough to pass the last step from anywhere.
        const float advance = std::isfinite(steps) && steps > 0.0f ? std::min(steps, 1024.0f) : 0.0f;
        std::uint64_t g = drawIndex_ + static_cast<std::uint64_t>(advance);
        bool stop = false;
        if (g > kMask) {
            g = kMask;
            stop = true;
        }
        if (g == drawIndex_) {
            storeStep(g, value);
        } else {
            const float span = static_cast<float>(g - drawIndex_);
            // Draws a line from the last input to this one, so that no step in between keeps its
            // old value; k = 0 writes the last value again.
            for (std::uint64_t k = 0; k <= g - drawIndex_; ++k)
                storeStep(drawIndex_ + k, drawValue_ + static_cast<float>(k) * (value - drawValue_) / span);
        }
        drawIndex_ = g;
        drawValue_ = value;
        if (stop)
            setParameter(kRecord, 0.0f);
    }
    lastRecordTime_ = now;
}

const ParameterRow KrvFreedrawCurve::kParameterRows[] = {
    {"Time", 0.5f, shownBy<&KrvFreedrawCurve::timeText>},
    {"Retrigger", 0.0f},
    {"Record", 0.0f},
    {"Input", 0.0f},
    {"Loop", 0.0f, shownBy<&KrvFreedrawCurve::loopText>},
    {"Phase", 0.0f},
    {"Speed x", 0.5f, shownBy<&KrvFreedrawCurve::formatRateFactor>},
    {"Unused", 0.5f},
    {"Slave Mode", 0.0f},
};
// Guards the number of rows only; their order must follow the parameter indices from kTime.
static_assert(std::size(KrvFreedrawCurve::kParameterRows) ==
              KrvFreedrawCurve::kNumParameters - KrvFreedrawCurve::kTime);

const ParameterRow* KrvFreedrawCurve::parameterRow(int index) const
{
    return rowAt(kParameterRows, kTime, index, KrvModulator::parameterRow(index));
}

std::string KrvFreedrawCurve::timeText(float value)
{
    if (isTempoSynced())
        return getSyncedDivisionName(value);
    const float lo = freedrawSettings_->minPeriod.load(std::memory_order_relaxed);
    const float hi = freedrawSettings_->maxPeriod.load(std::memory_order_relaxed);
    return formatTime((hi - lo) * value * value + lo);
}

std::string KrvFreedrawCurve::loopText(float value)
{
    static const char* const modes[] = {"OFF", "Playthrough", "Forward", "PingPong"};
    const int m = loopModeOf(value);
    if (m >= 0 && m <= 3)
        return modes[m];
    return Sunfold::InternalSynth::getParameterDisplay(kLoop, value);
}

std::string KrvFreedrawCurve::getOutputName(int index)
{
    if (index == 0)
        return "Freedraw";
    if (index == 1)
        return "Playhead";
    return std::string();
}

Sunfold::IVoiceManager* KrvFreedrawCurve::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<FreeDrawVoice>(this, getNumOutputs(), voices);
}

// ---- state ----

void KrvFreedrawCurve::saveState(picojson::value& state)
{
    KrvModulator::saveState(state);
    if (!state.is<picojson::object>())
        state = picojson::value(picojson::object());
    picojson::array steps;
    steps.reserve(kSteps);
    for (std::size_t i = 0; i < kSteps; ++i)
        steps.emplace_back(static_cast<double>(loadStep(i)));
    state.get<picojson::object>()[kStepsKey] = picojson::value(std::move(steps));
}

bool KrvFreedrawCurve::loadState(const picojson::value& state, bool fullRead)
{
    // Steps missing from the state, or not numbers, stay 0 instead of keeping the old curve.
    clear();
    const picojson::value& steps = state.get(kStepsKey);
    if (steps.is<picojson::array>()) {
        // A longer array fills the 512 steps; the rest is ignored.
        const picojson::array& values = steps.get<picojson::array>();
        const std::size_t n = std::min<std::size_t>(values.size(), kSteps);
        for (std::size_t i = 0; i < n; ++i)
            if (values[i].is_number())
                storeStep(i, static_cast<float>(values[i].to_double()));
    }
    const bool loaded = KrvModulator::loadState(state, fullRead);
    // Comes after the base has loaded its part, so that a state saved while recording does not let
    // the next "Input" overwrite the loaded curve.
    setParameter(kRecord, 0.0f);
    return loaded;
}

// ---- editor ----

Sunfold::SampleProvider* KrvFreedrawCurve::getWaveformProvider(int, int points, int cycles)
{
    return new CurveDisplay(this, points, cycles);
}

std::string KrvFreedrawCurve::getWaveformName(int)
{
    return getPluginName();
}

std::string KrvFreedrawCurve::getDeformerName(int index)
{
    if (index == 1)
        return "Sync";
    if (index == 2)
        return "Clip";
    return "Pwm";
}

void KrvFreedrawCurve::setCurrentDeformer(int index)
{
    if (index < 3)
        deformerIndex_ = index;
}

bool KrvFreedrawCurve::createDeformer()
{
    deformer_ = Sunfold::ICurveDisplayer::makeDeformer(deformerIndex_);
    return deformer_ != nullptr;
}

void KrvFreedrawCurve::deleteDeformer()
{
    deformer_.reset();
}

void KrvFreedrawCurve::applyDeformer()
{
    if (!deformer_)
        return;
    CurveDisplay display(this, 511, 1);
    // Positions up to 1 name point 511 of a 511-point display: the last point stands in for it.
    const std::function<float(float)> f = [&display](float x) {
        const auto i = std::clamp<std::int64_t>(static_cast<std::int64_t>(x * 512.0f), 0, display.getLength() - 1);
        return display.getSample(i);
    };
    // Gathered apart from the table, because f reads the live steps: writing at once would feed
    // deformed steps to the positions still to come.
    float result[kSteps];
    for (std::size_t i = 0; i < kSteps; ++i)
        result[i] = clamp01(deformer_->map(static_cast<float>(i) / 512.0f, f));
    writeCurve(result);
}

bool KrvFreedrawCurve::deformStart(float x, float y)
{
    // Until deformEnd() the drag only updates the deformer; the table itself changes once, at the
    // end. Without a deformer this call and the deformMove() and deformEnd() after it return
    // false.
    createDeformer();
    if (!deformer_)
        return false;
    deformerActive_ = true;
    deformer_->init(clamp01(x), clamp01(y));
    return true;
}

bool KrvFreedrawCurve::deformMove(float x, float y)
{
    if (!deformer_)
        return false;
    deformer_->update(clamp01(x), clamp01(y));
    return true;
}

bool KrvFreedrawCurve::deformEnd(float, float)
{
    if (!deformer_)
        return false;
    applyDeformer();
    deformerActive_ = false;
    deleteDeformer();
    return true;
}

float KrvFreedrawCurve::deformValue(float position, const std::function<float(float)>& curve)
{
    return deformer_ ? deformer_->map(position, curve) : 0.0f;
}

// ---------------------------------------------------------------------------------------------
// Voice

float KrvFreedrawCurve::FreeDrawVoice::output(int index)
{
    if (index == 0)
        return value_;
    if (index == 1)
        return curve_ ? static_cast<float>(position_ / 512.0) : 0.0f;
    return 0.0f;
}

void KrvFreedrawCurve::FreeDrawVoice::recomputeIncrement()
{
    if (slave_) {
        // A slave takes its position from "Phase" at each tick, so it has no pace of its own.
        increment_ = 0.0f;
        stepIncrement_ = 0.0;
        return;
    }
    KrvFreedrawCurve* module = freedraw();
    // p is the length of a cycle in samples. 2.5375 s at 48000 Hz is 121800 samples; a control
    // period of 16 then gives 0.000131 of a cycle per tick, or 0.067 steps.
    const float p = module->period(getModulatedValue(kTime)) * module->getSampleRate() *
                    speedFactor(getModulatedValue(kSpeed));
    const float control = static_cast<float>(module->getControlPeriod());
    // A zero or invalid period runs at the fastest rate rather than dividing by zero.
    increment_ = p > 0.0f && std::isfinite(p) ? std::min(0.5f, control / p) : 0.5f;
    stepIncrement_ = static_cast<double>(increment_) * 512.0;
}

void KrvFreedrawCurve::FreeDrawVoice::start()
{
    KrvFreedrawCurve* module = freedraw();
    stopped_ = false;
    slave_ = false;
    curve_ = &module->curve_;
    stepIncrement_ = static_cast<double>(increment_) * 512.0;
    ModulatorVoice::start();
    // Follows the base start because it reads modulated values; clearing the flag spares the first
    // tick the same work.
    recomputeIncrement();
    recompute_ = false;
    value_ = module->jumpValue(module->freedrawSettings_->startJumpMode.load(std::memory_order_relaxed), 0.0f);
}

void KrvFreedrawCurve::FreeDrawVoice::trigger()
{
    KrvFreedrawSettings& settings = *freedraw()->freedrawSettings_;
    // With triggerAtStartup off, a trigger parks the voice on its release value until something
    // else, such as a high "Retrigger", sets it going.
    if (settings.triggerAtStartup.load(std::memory_order_relaxed)) {
        stopped_ = false;
        value_ = freedraw()->jumpValue(settings.startJumpMode.load(std::memory_order_relaxed), value_);
        position_ = 0.0;
    } else {
        value_ = freedraw()->jumpValue(settings.releaseJumpMode.load(std::memory_order_relaxed), value_);
        stopped_ = true;
    }
}

void KrvFreedrawCurve::FreeDrawVoice::noteOn(uint8_t channel, uint8_t note, uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    trigger();
}

void KrvFreedrawCurve::FreeDrawVoice::parameterChanged(int index, float value)
{
    KrvFreedrawCurve* module = freedraw();
    KrvFreedrawSettings& settings = *module->freedrawSettings_;
    const int startMode = settings.startJumpMode.load(std::memory_order_relaxed);
    const int releaseMode = settings.releaseJumpMode.load(std::memory_order_relaxed);
    switch (index) {
    case kTime:
    case kSpeed:
        recompute_ = true;
        break;
    case kRetrigger:
        // In "Playthrough" a low value is ignored and the curve runs to its end. A high value
        // applies the release jump and then the start jump, so release mode 2 with start mode 0
        // begins at 1.
        if (loopMode_ == 1) {
            if (value >= 0.5f) {
                value_ = module->jumpValue(startMode, module->jumpValue(releaseMode, value_));
                stopped_ = false;
                position_ = 0.0;
            }
        } else if (value < 0.5f) {
            value_ = module->jumpValue(releaseMode, value_);
            stopped_ = true;
        } else {
            stopped_ = false;
            value_ = module->jumpValue(startMode, value_);
            position_ = 0.0;
        }
        break;
    case kLoop: {
        const int m = loopModeOf(value);
        // Switching to a looping mode, 2 "Forward" or 3 "PingPong", revives a curve that had run
        // out.
        if (m != loopMode_ && (m == 2 || m == 3))
            stopped_ = false;
        loopMode_ = m;
        // The increment is negative on the way back in "PingPong"; after a "Loop" change the curve
        // runs forwards again.
        if (increment_ < 0.0f) {
            increment_ = std::min(-increment_, 0.5f);
            stepIncrement_ = static_cast<double>(increment_) * 512.0;
        }
        break;
    }
    case kSlaveMode: {
        const bool s = value >= 0.5f;
        if (s != slave_) {
            // A slave has to be stopped for sourceTick() to take its position from "Phase". On
            // leaving, only the looping modes run on by themselves; the others wait for a trigger.
            if (s)
                stopped_ = true;
            else if (loopMode_ == 2 || loopMode_ == 3)
                stopped_ = false;
            slave_ = s;
            recompute_ = true;
        }
        break;
    }
    case kRecord:
    case kInput:
    case kPhase:
    case 14:
        break;
    default:
        ModulatorVoice::parameterChanged(index, value);
        break;
    }
}

void KrvFreedrawCurve::FreeDrawVoice::sourceTick()
{
    if (recompute_) {
        recompute_ = false;
        recomputeIncrement();
    }
    if (!curve_)
        return;
    KrvFreedrawCurve* module = freedraw();
    const auto wrap = [](double r) {
        while (r > 512.0)
            r -= 512.0;
        while (r < 0.0)
            r += 512.0;
        return r;
    };
    if (!stopped_) {
        // The end is tested on the coming position in either direction: from 511.8 with an
        // increment of 0.5 it is 512.3, past the end; going back, 0 or less counts.
        const float ahead = static_cast<float>(position_ + stepIncrement_);
        const bool atEnd = ahead <= 0.0f || ahead >= 512.0f;
        const double phase = getModulatedValue(kPhase);
        position_ += stepIncrement_;
        value_ = module->interpolate(wrap(phase * 512.0 + position_));
        if (atEnd) {
            switch (loopMode_) {
            case 0:
            case 1:
                // A single run holds the last step, whatever "Phase" is, and goes back to position
                // 0 for the next run.
                stopped_ = true;
                value_ = module->loadStep(kMask);
                position_ = 0.0;
                break;
            case 2:
                // Keeps the overshoot, 512.3 becoming 0.3, so that the loop does not drift from
                // its period.
                if (position_ < 0.0)
                    position_ += 512.0;
                else if (position_ >= 512.0)
                    position_ -= 512.0;
                break;
            case 3:
                // Turns around and pulls the position back inside: 512.3 becomes 511, and the next
                // tick moves down from there.
                increment_ = std::min(-increment_, 0.5f);
                stepIncrement_ = static_cast<double>(increment_) * 512.0;
                if (position_ < 0.0)
                    position_ = 0.0;
                else if (position_ >= 512.0)
                    position_ = 511.0;
                break;
            default:
                break;
            }
        }
        const float next = static_cast<float>(position_ + stepIncrement_);
        if (next <= 0.0f || next >= 512.0f) {
            if (position_ < 0.0)
                position_ += 512.0;
            else if (position_ >= 512.0)
                position_ -= 512.0;
        }
    } else if (slave_) {
        // Reached only while stopped. A "Phase" of 0.25 with factor 1 and no tempo sync gives
        // position 128. A division that is not above 0 counts as 1, which rules out dividing by
        // zero.
        const float factor = speedFactor(getModulatedValue(kSpeed));
        float d = 1.0f;
        if (module->isTempoSynced()) {
            d = module->getTimeDivisions().getDivisionValue(getModulatedValue(kTime), false);
            if (!(d > 0.0f))
                d = 1.0f;
        }
        position_ = wrap(static_cast<double>(getModulatedValue(kPhase)) * factor / d * 512.0);
        value_ = module->interpolate(position_);
    }
}

void KrvFreedrawCurve::FreeDrawVoice::setBypassed(bool bypassed)
{
    if (bypassed && curve_) {
        // The jump value serves as a position here, 0 to 1 over the table: mode 1 goes to the
        // start, mode 0 stays in place.
        const int mode = freedraw()->freedrawSettings_->bypassJumpMode.load(std::memory_order_relaxed);
        position_ = static_cast<double>(freedraw()->jumpValue(mode, static_cast<float>(position_ / 512.0))) * 512.0;
    }
    ModulatorVoice::setBypassed(bypassed);
}

void KrvFreedrawCurve::FreeDrawVoice::tempoChanged(float)
{
    if (!slave_)
        recompute_ = true;
}

void KrvFreedrawCurve::FreeDrawVoice::tempoSyncChanged(bool)
{
    // The switch decides whether period() takes its time from the tempo or from the settings'
    // range.
    if (!slave_)
        recompute_ = true;
}

} // namespace Krv
