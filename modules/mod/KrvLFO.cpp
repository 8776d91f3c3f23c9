/*
 * Turns the shape, speed and range parameters into one modulation value per voice.
 * parameterChanged() caches the shape number and the phase step in the voice, sourceTick() moves
 * the phase by that step and stores the waveform value, and output() scales it into Min to Max
 * when asked. Whatever alters the rate, a tempo change included, has to pass through
 * parameterChanged(), because the tick never recomputes the step. The settings supply the rate
 * limits, start phases and enabled shapes, and the editor's display evaluates the same waveform
 * code without a voice.
 */
#include "modules/mod/KrvLFO.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/display/SampleProvider.h"
#include "framework/dsp/ProcessRandom.h"
#include "framework/platform/NumberText.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Krv {

namespace {

const char* const kLfoKey = "lLFO";
const std::string kLfoMinFreq = "minFreq";
const std::string kLfoMaxFreq = "maxFreq";
const std::string kStartPhases = "startPhases";
const std::string kLegacyMode = "legacyMode";
const std::string kOneShot = "oneShot";
const std::string kShapes = "shapes";
const char* const kShapeNames[KrvLFO::kNumShapes] = {"Ramp Down", "Ramp Up", "Triangle", "Sine", "Square"};
// Indexed by shape number, in the order of kShapeNames. The settings hold five slots as well,
// while startPhase() checks against kNumShapes, so these sizes have to stay equal.
constexpr std::array<float, 5> kDefaultStartPhases = {-1.0f, -1.0f, 0.0f, -0.5f, -1.0f};
constexpr float kRateFactors[9] = {1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f};

// The module's waveform for the editor: Min to Max over -1..1, starting at phase -1.
class LfoDisplay : public Sunfold::SampleProvider {
public:
    // Zero or negative points give length 0 and step 0, which avoids the division. The shape is
    // fixed here, but Min and Max are read again for each sample, so an existing display follows
    // them.
    LfoDisplay(KrvLFO* module, int points, int cycles)
        : module_(module),
          points_(points < 0 ? 0 : points),
          cyclesPerPoint_(points > 0 ? static_cast<float>(cycles) / static_cast<float>(points) : 0.0f)
    {
        peakMode = kAbsolute;
        lfo_.shape = module->shapeForValue(module->getParameter(KrvLFO::kShape));
    }

    std::int64_t getLength() override { return points_; }
    float getSample(std::int64_t index) override
    {
        if (index < 0 || index >= points_)
            throw std::out_of_range("LfoDisplay::sample");
        // The fraction of the cycle is stretched to the phase range -1..1. With 100 points over 2
        // cycles the step is 0.02, so index 75 gives t = 1.5, fraction 0.5 and phase 0.
        const float t = static_cast<float>(index) * cyclesPerPoint_;
        const float x = (t - std::trunc(t)) * 2.0f - 1.0f;
        const float v = lfo_.getValue(x);
        const float min = module_->getParameter(KrvLFO::kMin);
        const float max = module_->getParameter(KrvLFO::kMax);
        return ((max - min) * v + min) * 2.0f - 1.0f;
    }

private:
    KrvLFO* module_;
    std::int64_t points_;
    float cyclesPerPoint_;
    Sunfold::Dsp::SimpleLfo<float> lfo_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

KrvLFO::KrvLfoSettings::KrvLfoSettings()
{
    restoreDefaults(false);
}

// Shared by the constructor, reset() and read(), which differ only in the legacy flag. Setting the
// shapes through setShapesText() keeps the vector, the text and the published list in step.
void KrvLFO::KrvLfoSettings::restoreDefaults(bool legacy)
{
    minFreq = 0.1f;
    maxFreq = 20.0f;
    startPhases = kDefaultStartPhases;
    legacyMode = legacy;
    oneShot = false;
    setShapesText(kAllShapes);
}

void KrvLFO::KrvLfoSettings::reset()
{
    restoreDefaults(true);
}

// Text that does not parse as an array leaves an empty list, for which shapeForValue() returns -1.
// Elements that are not integers are skipped. Numbers outside 0-4 are kept; startPhase() and
// shapeName() have their own fallbacks for them.
void KrvLFO::KrvLfoSettings::setShapesText(const std::string& text)
{
    shapes.clear();
    picojson::value parsed;
    if (picojson::parse(parsed, text).empty() && parsed.is<picojson::array>()) {
        for (const picojson::value& element : parsed.get<picojson::array>())
            if (element.is<std::int32_t>() && shapes.size() < static_cast<std::size_t>(kMaxShapes))
                shapes.push_back(element.get<std::int32_t>());
    }
    picojson::array list;
    for (std::int32_t shape : shapes)
        list.emplace_back(shape);
    shapesText = picojson::value(std::move(list)).serialize();

    // The entries are atomics in fixed storage, so a voice that took the old count and is still
    // reading meets an old or a new number, not a half-written one.
    publishedCount_.store(0, std::memory_order_release);
    const int n = static_cast<int>(shapes.size());
    for (int i = 0; i < n; ++i)
        published_[static_cast<std::size_t>(i)].store(shapes[static_cast<std::size_t>(i)], std::memory_order_relaxed);
    // Pairs with the acquire load in shapeCount(): a reader that sees this n also sees the n
    // entries stored before it.
    publishedCount_.store(n, std::memory_order_release);
}

// Adds to an object that is already there and leaves its other keys alone. The shapes go out as
// one string holding the list's text, the form read() expects.
void KrvLFO::KrvLfoSettings::write(picojson::value& v)
{
    if (!v.is<picojson::object>())
        v = picojson::value(picojson::object_type);
    picojson::object& o = v.get<picojson::object>();
    o[kLfoMinFreq] = picojson::value(static_cast<double>(minFreq));
    o[kLfoMaxFreq] = picojson::value(static_cast<double>(maxFreq));
    picojson::array phases;
    for (float p : startPhases)
        phases.emplace_back(static_cast<double>(p));
    o[kStartPhases] = picojson::value(std::move(phases));
    o[kLegacyMode] = picojson::value(legacyMode);
    o[kOneShot] = picojson::value(oneShot);
    o[kShapes] = picojson::value(shapesText);
}

bool KrvLFO::KrvLfoSettings::read(const picojson::value& v)
{
    // Starting from the defaults means that a missing or wrongly typed key ends up at its default,
    // not at the value held before the load.
    restoreDefaults(false);
    if (v.get(kLegacyMode).is<bool>())
        legacyMode = v.get(kLegacyMode).get<bool>();
    if (v.get(kOneShot).is<bool>())
        oneShot = v.get(kOneShot).get<bool>();
    // A number written with or without a decimal point; anything else keeps the default.
    if (const picojson::value& x = v.get(kLfoMinFreq); x.is_number())
        minFreq = static_cast<float>(x.to_double());
    if (const picojson::value& x = v.get(kLfoMaxFreq); x.is_number())
        maxFreq = static_cast<float>(x.to_double());
    // A negative rate would run the phase down past -1, where it never wraps back.
    if (!(minFreq >= 0.0f))
        minFreq = 0.0f;
    // The negated comparison is also true for NaN, which therefore becomes 0 as well.
    if (!(maxFreq >= 0.0f))
        maxFreq = 0.0f;
    if (v.get(kStartPhases).is<picojson::array>()) {
        // n elements fill the last n slots; elements that would land before slot 0 are dropped.
        const picojson::array& a = v.get(kStartPhases).get<picojson::array>();
        // With 3 elements the first lands in slot 2 and slots 0 and 1 keep their defaults; with 7
        // the first two get slots -2 and -1 and are dropped.
        const auto n = static_cast<std::int64_t>(a.size());
        const auto slots = static_cast<std::int64_t>(startPhases.size());
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t slot = slots - n + i;
            if (const picojson::value& x = a[static_cast<std::size_t>(i)]; slot >= 0 && x.is_number())
                startPhases[static_cast<std::size_t>(slot)] = static_cast<float>(x.to_double());
        }
        // The phase lives in -1..1 (1 being -1 again); outside it the waveforms leave 0..1.
        for (float& p : startPhases) {
            // NaN needs its own test because std::clamp would hand it back unchanged.
            p = std::isnan(p) ? -1.0f : std::clamp(p, -1.0f, 1.0f);
            if (p == 1.0f)
                p = -1.0f;
        }
    }
    // Three cases: a string is parsed, an absent key selects a list without shape 0, and a value
    // of another type keeps the full list set by restoreDefaults().
    const picojson::value& shapesValue = v.get(kShapes);
    if (shapesValue.is<std::string>())
        setShapesText(shapesValue.get<std::string>());
    else if (!v.contains(kShapes))
        setShapesText("[1, 2, 3, 4]");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& KrvLFO::info()
{
    // The key must be in the descriptor table, since the lookup result is dereferenced directly.
    return *findModuleDescriptor(kLfoKey);
}

KrvLFO::KrvLFO(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvModulator(registry, uid) {}

std::string KrvLFO::getPluginKey()
{
    return kLfoKey;
}

std::string KrvLFO::getPluginName()
{
    return info().name;
}

// Row 0 belongs to kShape and the rest follow in the order of the index constants. With default
// settings, Speed 0.25 gives 19.9 x 0.25^4 + 0.1, about 0.18 Hz, and Speed x 0.5 gives a factor of
// 1.
const ParameterRow KrvLFO::kParameterRows[] = {
    {"Shape", 0.0f, shownBy<&KrvLFO::shapeText>},
    {"Min", 0.0f},
    {"Max", 1.0f},
    {"Speed", 0.25f, shownBy<&KrvLFO::speedText>},
    {"Speed x", 0.5f, shownBy<&KrvLFO::formatRateFactor>},
    {"Random Phase", 0.0f, shownBy<&KrvLFO::formatOnOff>},
    {"Retrigger", 0.0f, shownBy<&KrvLFO::formatOnOff>},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(KrvLFO::kParameterRows) == KrvLFO::kNumParameters - KrvLFO::kShape);

const ParameterRow* KrvLFO::parameterRow(int index) const
{
    return rowAt(kParameterRows, kShape, index, KrvModulator::parameterRow(index));
}

// Shows the rate before the "Speed x" multiplier, as rateHz() leaves that out.
std::string KrvLFO::speedText(float value)
{
    if (isTempoSynced())
        return getSyncedDivisionName(value);
    return Sunfold::formatText("%.2f Hz", static_cast<double>(rateHz(value)));
}

void KrvLFO::attachToEvents(Sunfold::LocalEvents* hub)
{
    DefaultTempoSyncDivisionsManager::instance();
    KrvModulator::attachToEvents(hub);
}

bool KrvLFO::loadState(const picojson::value& state, bool fullRead)
{
    // The base load has to come first, because it fills the settings that hold the legacy flag. In
    // legacy mode the loaded "Speed x" is then replaced: 0.375 x 8 + 0.5 = 3.5 picks entry 3, a
    // factor of 1/2.
    const bool result = KrvModulator::loadState(state, fullRead);
    if (result && lfoSettings_->legacyMode)
        setParameter(kSpeedFactor, 0.375f);
    return result;
}

Sunfold::IVoiceManager* KrvLFO::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
}

int KrvLFO::shapeForValue(float value) const noexcept
{
    // The count is read once, so the index below is limited by the same n that was tested for
    // zero.
    const int n = lfoSettings_->shapeCount();
    if (n == 0)
        return -1;
    // Rounds to the nearest entry. For the list 1, 2, 3, 4 a value of 0.5 gives 3 x 0.5 + 0.5 = 2,
    // which is shape 3; a value of 1 gives 3.5, so index 3 and shape 4.
    float position = static_cast<float>(n - 1) * value + 0.5f;
    // Also catches NaN. Together with the float limit on the next step, it keeps the conversion to
    // int in range, where an unrepresentable float would be undefined behaviour.
    if (!(position >= 0.0f))
        position = 0.0f;
    const int index = std::min(n - 1, static_cast<int>(std::min(position, static_cast<float>(n))));
    return lfoSettings_->shapeAt(index);
}

const char* KrvLFO::shapeName(int shape) noexcept
{
    return shape >= 0 && shape < kNumShapes ? kShapeNames[shape] : "";
}

float KrvLFO::startPhase(int shape) const noexcept
{
    return shape >= 0 && shape < kNumShapes ? lfoSettings_->startPhases[static_cast<std::size_t>(shape)] : -1.0f;
}

// When synced, the settings' frequency limits play no part. Otherwise the fourth power spends most
// of the travel on slow rates: with 0.1 to 20 Hz, a value of 0.5 gives 19.9 x 0.0625 + 0.1, about
// 1.34 Hz.
float KrvLFO::rateHz(float v)
{
    if (isTempoSynced())
        return getSyncedFrequency(v);
    const KrvLfoSettings& s = *lfoSettings_;
    return (s.maxFreq - s.minFreq) * v * v * v * v + s.minFreq;
}

float KrvLFO::rateFactor(float value) noexcept
{
    // Nearest of nine steps: 0.4 gives 3.7, so entry 3 and a factor of 1/2. A value of 1 gives 8.5
    // and is limited to entry 8; negative values and NaN take entry 0.
    float position = value * 8.0f + 0.5f;
    if (!(position >= 0.0f))
        position = 0.0f;
    return kRateFactors[std::min(8, static_cast<int>(std::min(position, 8.0f)))];
}

// A cycle spans 2 in phase, hence the doubling. At 2 Hz, factor 1, a period of 64 and 48000 Hz,
// the step is about 0.00533, or 375 ticks per cycle. The limit of half a cycle keeps a step at 1
// or less, and without a positive sample rate the phase stands still.
float KrvLFO::incrementFor(float hz, float factor)
{
    const float sampleRate = getSampleRate();
    if (!(sampleRate > 0.0f))
        return 0.0f;
    const float cycles = hz * factor * static_cast<float>(getControlPeriod()) / sampleRate;
    return 2.0f * std::min(0.5f, cycles);
}

Sunfold::SampleProvider* KrvLFO::getWaveformProvider(int, int points, int cycles)
{
    // The waveform number is ignored: the display shows the shape that "Shape" selects now. It
    // keeps a pointer to this module, which must outlive it.
    return new LfoDisplay(this, points, cycles);
}

std::string KrvLFO::getWaveformName(int index)
{
    // The index is a shape number here, not a position in the enabled list.
    return shapeName(index);
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvLFO::Voice::Voice(Sunfold::InternalSynth* module) : ModulatorVoice(module) {}

void KrvLFO::Voice::start()
{
    ModulatorVoice::start();
    resetPhase();
}

// Uses the shape cached by the last "Shape" change. The value is computed at once so that output()
// is right before the first tick. The one-shot flag is copied here, so a changed setting reaches a
// running voice at its next reset; 2 is the phase length of one cycle.
void KrvLFO::Voice::resetPhase() noexcept
{
    KrvLFO* module = getLfo();
    if (module->getParameter(kRandomPhase) == 0.0f)
        lfo.phase = module->startPhase(lfo.shape);
    else
        lfo.phase = Sunfold::Dsp::ProcessRandom::nextBipolar();
    value = lfo.getValue(lfo.phase);
    oneShot = module->getLfoSettings().oneShot;
    oneShotRemaining = 2.0f;
}

void KrvLFO::Voice::parameterChanged(int index, float v)
{
    KrvLFO* module = getLfo();
    switch (index) {
    case kShape:
        // Only the waveform changes; the phase carries on, and the new shape shows in the value
        // from the next tick.
        lfo.shape = module->shapeForValue(v);
        break;
    case kSpeed:
        // The step combines both speed parameters, so a change of either has to rebuild it.
        lfo.increment = module->incrementFor(module->rateHz(v), rateFactor(module->getParameter(kSpeedFactor)));
        break;
    case kSpeedFactor:
        lfo.increment = module->incrementFor(module->rateHz(getModulatedValue(kSpeed)), rateFactor(v));
        break;
    case kRetrigger:
        // There is no edge detection: each reported change to 0.5 or more restarts the phase.
        if (v >= 0.5f)
            resetPhase();
        break;
    default:
        // Min, Max and Random Phase need no action, as output() and resetPhase() read them when
        // they run.
        if (index < kNumModulatorParameters)
            ModulatorVoice::parameterChanged(index, v);
        break;
    }
}

void KrvLFO::Voice::sourceTick()
{
    // The step is taken off before the test, so the tick that brings the remainder below zero no
    // longer advances. With a step of 0.3 the value moves six times and the seventh tick returns
    // early.
    if (oneShot) {
        if (oneShotRemaining > 0.0f)
            oneShotRemaining -= lfo.increment;
        if (oneShotRemaining < 0.0f)
            return; // one cycle played: hold
    }
    value = lfo.next();
}

float KrvLFO::Voice::output(int)
{
    // Read on every call, so range modulation still works while the value is held. Min above Max
    // inverts the wave: 0.8 to 0.2 with a value of 0.25 gives 0.65.
    const float min = getModulatedValue(kMin);
    const float max = getModulatedValue(kMax);
    return min + (max - min) * value;
}

void KrvLFO::Voice::tempoChanged(float)
{
    // The cached step holds the old tempo, so the "Speed" case is run again with the same value to
    // fetch the new synced frequency.
    parameterChanged(kSpeed, getModulatedValue(kSpeed));
}

void KrvLFO::Voice::tempoSyncChanged(bool)
{
    // Switching sync changes the branch rateHz() takes, so the step is rebuilt here too.
    parameterChanged(kSpeed, getModulatedValue(kSpeed));
}

} // namespace Krv
