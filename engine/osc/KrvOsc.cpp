/*
 * Turns the shared oscillator parameters into gains, pitch ratios and a portamento glide for each
 * voice, and handles their settings, display texts and saved form. Voices read their modulated
 * parameter values and scale them by the ranges in the settings, so a change of range alters what
 * a stored value means. A note-on sets up glide and ratios before the base voice starts; later
 * parameter changes recompute a ratio and hand it to the subclass through the ...Changed hooks,
 * and control ticks advance the glide. The voices share the last started note, kept in the module,
 * as the glide's origin. Loading moves older parameter arrays into the present layout.
 */
#include "engine/osc/KrvOsc.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/BalanceText.h"
#include "framework/dsp/Dsp.h"
#include "framework/platform/NumberText.h"

#include <algorithm>
#include <cmath>

namespace Krv {

namespace {

const std::string kTransposeRange = "transposeRange";
const std::string kPitchRange = "pitchRange";
const std::string kMaxPortaTime = "maxPortaTime";
const std::string kGainBoost = "gainBoost";
const std::string kSkipRenderingIfZeroLevel = "skipRenderingIfZeroLevel";
const std::string kKeyTrackValid = "keyTrackValid";
const std::string kNcop = "ncop";

// ln(10) / 20 and 20 / ln(10).
constexpr float kDbToLog = 0.115129255f;
constexpr float kLogToDb = 8.685889f;
// ln(2) / 12: a semitone as a natural-log frequency step.
constexpr float kSemitoneLog = 0.057762265f;

// A number of a state held to low..high before it is converted; anything that is no number in
// that range (NaN, a value beyond the type) takes the nearer end, NaN the low one.
double heldTo(double number, double low, double high)
{
    // Both comparisons are false for NaN, which is how it falls through to low.
    return number >= high ? high : (number > low ? number : low);
}

// Frequency of a MIDI note, for the glide's starting ratio.
float noteFrequency(int note)
{
    // Note 69 gives 440 Hz; note 57 gives 440 x exp(-12 x 0.0577623), about 220 Hz.
    return 440.0f * std::exp(static_cast<float>(note - 69) * kSemitoneLog);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

KrvOsc::OscSettings::OscSettings()
{
    updateBoostGain();
}

// Must follow each change of gainBoost, since voices and the level text read the derived gain. A
// boost of 6 dB gives exp(0.691), about 1.995.
void KrvOsc::OscSettings::updateBoostGain()
{
    boostGain = std::exp(gainBoost * kDbToLog);
}

// Repeats the defaults of the member initialisers in the header; the two have to be changed
// together.
void KrvOsc::OscSettings::reset()
{
    transposeRange = 12;
    pitchRange = 48;
    maxPortaTime = 400.0f;
    gainBoost = 0.0f;
    skipRenderingIfZeroLevel = false;
    updateBoostGain();
    if (extra)
        extra->reset();
}

void KrvOsc::OscSettings::write(picojson::value& v)
{
    // Anything but an object is replaced, while an existing object keeps its other keys, so extra
    // can add its own beside these.
    if (!v.is<picojson::object>())
        v = picojson::value(picojson::object_type);
    picojson::object& o = v.get<picojson::object>();
    o[kTransposeRange] = picojson::value(static_cast<std::int32_t>(transposeRange));
    o[kPitchRange] = picojson::value(static_cast<std::int32_t>(pitchRange));
    o[kMaxPortaTime] = picojson::value(static_cast<double>(maxPortaTime));
    o[kGainBoost] = picojson::value(static_cast<double>(gainBoost));
    o[kSkipRenderingIfZeroLevel] = picojson::value(skipRenderingIfZeroLevel);
    if (extra)
        extra->write(v);
}

bool KrvOsc::OscSettings::read(const picojson::value& v)
{
    // A key the state lacks takes its default, not the value of the state read before.
    reset();
    // Numbers written with or without a decimal point, held to what the voices can use before they
    // are converted: a range or glide time beyond them would not fit the integer it becomes.
    if (const picojson::value& x = v.get(kTransposeRange); x.is_number())
        transposeRange = static_cast<int>(heldTo(x.to_double(), 0.0, kMaxSemitoneRange));
    if (const picojson::value& x = v.get(kPitchRange); x.is_number())
        pitchRange = static_cast<int>(heldTo(x.to_double(), 0.0, kMaxSemitoneRange));
    if (const picojson::value& x = v.get(kMaxPortaTime); x.is_number())
        maxPortaTime = static_cast<float>(heldTo(x.to_double(), 0.0, kMaxPortaTimeMs));
    if (const picojson::value& x = v.get(kGainBoost); x.is_number())
        gainBoost = static_cast<float>(x.to_double());
    // A value of another type, such as the number 1, leaves the default false from reset().
    const picojson::value& skip = v.get(kSkipRenderingIfZeroLevel);
    if (skip.is<bool>())
        skipRenderingIfZeroLevel = skip.get<bool>();
    // reset() derived the gain from 0 dB; the boost just read needs it derived again.
    updateBoostGain();
    if (extra)
        extra->read(v);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

KrvOsc::KrvOsc(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvPlugin(registry, uid) {}

void KrvOsc::attachToEvents(Sunfold::LocalEvents* hub)
{
    KrvPlugin::attachToEvents(hub);
    setLastNote(kNoNote);
}

// Rows stand in index order from kLevel on, so the position of a row decides which parameter it
// describes. A default of 0.5 is the neutral middle of the bipolar parameters.
const ParameterRow KrvOsc::kParameterRows[] = {
    {"Level", 0.5f, shownBy<&KrvOsc::levelText>},
    {"Pan", 0.5f, shownBy<formatBalance>},
    {"Pitch", 0.5f, shownBy<&KrvOsc::pitchText>},
    {"Tune", 0.5f, shownBy<&KrvOsc::tuneText>},
    {"Pitch Shift", 0.5f, shownBy<&KrvOsc::pitchShiftText>},
    {"Portamento", 0.0f, shownBy<&KrvOsc::portamentoText>},
    {"Keytrack low", 0.0f, shownBy<&KrvOsc::keytrackText>},
    {"Keytrack hi", 1.0f, shownBy<&KrvOsc::keytrackText>},
};
static_assert(std::size(KrvOsc::kParameterRows) == KrvOsc::kNumOscParameters - KrvOsc::kLevel);

// Indices outside this table get the base's row, which is null when the base has none either.
const ParameterRow* KrvOsc::parameterRow(int index) const
{
    return rowAt(kParameterRows, kLevel, index, KrvPlugin::parameterRow(index));
}

std::string KrvOsc::levelText(float value)
{
    // Caught before the logarithm, which is minus infinity at 0.
    if (value == 0.0f)
        return "-oo";
    // The boost is part of the shown level: a value of 0.5 reads -6.0 dB at a boost gain of 1.
    return Sunfold::formatText("%.1f dB", static_cast<double>(std::log(value * oscSettings_->boostGain) * kLogToDb));
}

std::string KrvOsc::pitchText(float value)
{
    return Sunfold::formatText("%d", pitchSemitones(value));
}

std::string KrvOsc::tuneText(float value)
{
    // Rounds to whole cents before shifting the centre to 0: 0.75 becomes 75, shown as +25, and
    // 0.5 is shown as +0.
    return Sunfold::formatText("%+02d", static_cast<int>(value * 100.0f + 0.5f) - 50);
}

std::string KrvOsc::pitchShiftText(float value)
{
    const float d = (2.0f * value - 1.0f) * static_cast<float>(oscSettings_->pitchRange);
    // The cast cuts towards zero, so the half is added away from zero to round both signs alike:
    // -23.7 becomes -24.2 and then -24.
    return Sunfold::formatText("%d", static_cast<int>(d < 0.0f ? d - 0.5f : d + 0.5f));
}

std::string KrvOsc::portamentoText(float value)
{
    if (value == 0.0f)
        return "Off";
    return Sunfold::formatText("%d ms", portamentoMs(value));
}

std::string KrvOsc::keytrackText(float value)
{
    // Held to 0..127 before the narrowing cast, which would otherwise wrap a value outside that
    // range into a different note.
    return formatNoteName(static_cast<std::uint8_t>(std::clamp(static_cast<int>(value * 127.0f + 0.5f), 0, 127)));
}

bool KrvOsc::isParameterBipolar(int index)
{
    // Relies on Pan, Pitch, Tune and Pitch Shift having neighbouring indices, 4 to 7.
    if (index >= kPan && index <= kPitchShift)
        return true;
    // What is left here is Level, Portamento and the two key-tracking bounds; common and subclass
    // indices go to the base.
    if (index >= kNumCommonParameters && index < kNumOscParameters)
        return false;
    return KrvPlugin::isParameterBipolar(index);
}

int KrvOsc::pitchSemitones(float value) const
{
    const int range = oscSettings_->transposeRange;
    // Rounding happens before the range is subtracted, while the number is still not negative, so
    // the cast rounds to nearest. With a range of 12, 0.75 gives 18.5, cut to 18, and so +6.
    return static_cast<int>(value * 2.0f * static_cast<float>(range) + 0.5f) - range;
}

float KrvOsc::instrumentTranspose() const
{
    KrvInstrument* instrument = getInstrument();
    return instrument ? instrument->getTranspose() : 0.0f;
}

int KrvOsc::globalTransposeRange() const
{
    KrvLayer* layer = getLayer();
    return layer ? layer->getLayerSettings().globalTransposeRange : 12;
}

int KrvOsc::globalPitchShiftRange() const
{
    KrvLayer* layer = getLayer();
    return layer ? layer->getLayerSettings().globalPitchShiftRange : 12;
}

int KrvOsc::portamentoMs(float value) const
{
    if (value == 0.0f)
        return 0;
    // The smallest values above 0 start near 1% of maxPortaTime instead of at 0. With 400 ms, 0.3
    // gives 0.307 x 400 = 122.8, so 122 ms.
    return static_cast<int>((value * 0.99f + 0.01f) * oscSettings_->maxPortaTime);
}

void KrvOsc::setParameter(int index, float value)
{
    // With a range of 0 there are no steps and the division below would be by zero, so the value
    // passes unrounded.
    if (index == kPitch && oscSettings_->transposeRange > 0) {
        const float steps = 2.0f * static_cast<float>(oscSettings_->transposeRange);
        // With a range of 12 there are 24 steps: 0.52 becomes 12.98, cut to 12, and is stored as
        // 0.5.
        value = static_cast<float>(static_cast<int>(value * steps + 0.5f)) / steps;
    }
    KrvPlugin::setParameter(index, value);
}

void KrvOsc::saveState(picojson::value& state)
{
    KrvPlugin::saveState(state);
    picojson::object& o = state.get<picojson::object>();
    // loadState() tests for the presence of this key; its value is not read there.
    o[kKeyTrackValid] = picojson::value(true);
    o[kNcop] = picojson::value(static_cast<std::int32_t>(kNumOscBaseParameters));
}

bool KrvOsc::loadState(const picojson::value& state, bool fullRead)
{
    // The base has loaded the parameter array by the time it returns, so the key-tracking values
    // set below replace what it loaded. It also refuses a state that is no object, which
    // contains() relies on.
    if (!KrvPlugin::loadState(state, fullRead))
        return false;
    if (!state.contains(kKeyTrackValid)) {
        setParameter(kKeytrackLow, 0.0f);
        setParameter(kKeytrackHigh, 1.0f);
    }
    return true;
}

int KrvOsc::savedOscParameterCount(const picojson::value& state)
{
    // An absent count is taken as the full 8, which means that no oscillator parameters are
    // missing.
    if (!state.is<picojson::object>() || !state.get(kNcop).is<std::int32_t>())
        return kNumOscBaseParameters;
    // Nothing writes other counts; a damaged one must not move the parameters out of the array.
    return std::clamp(state.get(kNcop).get<std::int32_t>(), 0, kNumOscBaseParameters);
}

bool KrvOsc::needsParameterMigration(const picojson::value& state)
{
    // Checked ahead of the base's own reason; either one makes loadParameters() call
    // migrateParameters().
    if (savedOscParameterCount(state) != kNumOscBaseParameters)
        return true;
    return KrvPlugin::needsParameterMigration(state);
}

void KrvOsc::migrateParameters(picojson::array& parameters, const picojson::value& state)
{
    // The base goes first: it brings the common parameters to their full number, and the position
    // below counts from there.
    KrvPlugin::migrateParameters(parameters, state);
    const int n = savedOscParameterCount(state);
    if (n >= kNumOscBaseParameters)
        return;
    // With a saved count of 6 the gap is at 3 + 6 = 9: two placeholders go in at 9 and 10, and the
    // first subclass parameter moves from 9 to 11. The cap keeps the insertion within an array
    // that ends earlier.
    const std::size_t at = std::min<std::size_t>(static_cast<std::size_t>(kNumCommonParameters + n), parameters.size());
    parameters.insert(parameters.begin() + static_cast<std::ptrdiff_t>(at),
                      static_cast<std::size_t>(kNumOscBaseParameters - n), picojson::value("-"));
}

// ---------------------------------------------------------------------------------------------
// Voice

KrvOsc::OscVoice::OscVoice(Sunfold::InternalSynth* module) : KrvVoice(module) {}

KrvOsc::ParentVoice* KrvOsc::OscVoice::getParentVoice() const
{
    // An owner voice that does not implement ParentVoice also gives null, and callers then leave
    // out the layer's share.
    return owner ? dynamic_cast<ParentVoice*>(owner) : nullptr;
}

float KrvOsc::OscVoice::startingPitchBendRatio() const
{
    ParentVoice* parent = getParentVoice();
    return parent ? parent->getPitchBendRatio() : 1.0f;
}

float KrvOsc::OscVoice::globalValue(ParentVoice* parent, int index)
{
    // Without a voice of the layer's oscillator parameters the layer adds nothing: 0.5 is the
    // middle of the bipolar range.
    if (KrvVoice* global = parent->getGlobalOscVoice())
        return global->getModulatedValue(index);
    return 0.5f;
}

void KrvOsc::OscVoice::computeLevelGains(float& left, float& right)
{
    const float g = getModulatedValue(kLevel) * getOsc()->getOscSettings().boostGain;
    const float pan = getModulatedValue(kPan);
    // The arguments mirror each other, so both sides get the same gain at a pan of 0.5.
    left = Sunfold::Dsp::fastSin5(1.0f - pan) * g;
    right = Sunfold::Dsp::fastSin5(pan) * g;
}

// Adds the voice's own pitch, the instrument's transpose and the layer-wide values in semitones,
// then converts once: +12 semitones give a ratio of 2. Without notify the ratio is stored but the
// subclass hook is not called, as noteOn() needs.
void KrvOsc::OscVoice::updatePitch(bool notify)
{
    KrvOsc* osc = getOsc();
    float semitones = static_cast<float>(osc->pitchSemitones(getModulatedValue(kPitch))) + osc->instrumentTranspose();
    float tune = getModulatedValue(kTune) - 0.5f;
    if (ParentVoice* parent = getParentVoice()) {
        semitones += (2.0f * globalValue(parent, kPitch) - 1.0f) * static_cast<float>(osc->globalTransposeRange());
        // The layer's Tune spans a whole semitone either way, twice the reach of the voice's own
        // 0.5.
        tune += 2.0f * globalValue(parent, kTune) - 1.0f;
    }
    pitchRatio = std::exp2((semitones + tune) / 12.0f);
    if (notify)
        pitchChanged(pitchRatio);
}

void KrvOsc::OscVoice::updatePitchShift(bool notify)
{
    KrvOsc* osc = getOsc();
    // Stays fractional, unlike Pitch, so modulation moves it smoothly. With a pitchRange of 48,
    // 0.75 gives +24 semitones and a ratio of 4.
    float semitones = (2.0f * getModulatedValue(kPitchShift) - 1.0f) *
                      static_cast<float>(osc->getOscSettings().pitchRange);
    if (ParentVoice* parent = getParentVoice())
        semitones += (2.0f * globalValue(parent, kPitchShift) - 1.0f) * static_cast<float>(osc->globalPitchShiftRange());
    pitchShiftRatio = std::exp2(semitones / 12.0f);
    if (notify)
        pitchShiftChanged(pitchShiftRatio);
}

float KrvOsc::OscVoice::getKeyTrackValue(int note)
{
    const float low = getModulatedValue(kKeytrackLow);
    const float high = getModulatedValue(kKeytrackHigh);
    // The default bounds 0 and 1 return the played note unchanged; a low bound above the high one
    // reverses the direction.
    return low * 127.0f + (high - low) * static_cast<float>(note);
}

int KrvOsc::OscVoice::getPortamentoTicks()
{
    KrvOsc* osc = getOsc();
    const int ms = osc->portamentoMs(getModulatedValue(kPortamento));
    // Sample rate times inverse control period is ticks per second. At 44100 Hz and 64 samples per
    // tick, 100 ms give 68.9, cut to 68 ticks.
    return static_cast<int>(osc->getSampleRate() * osc->getInverseControlPeriod() * 0.001f * static_cast<float>(ms));
}

void KrvOsc::OscVoice::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    KrvOsc* osc = getOsc();
    const int n = getPortamentoTicks();
    glideTotal = n;
    float start = 1.0f;
    const std::uint8_t last = osc->getLastNote();
    // Without an earlier note, on a repeated note or with no portamento the start stays 1, so the
    // step is 0 and the ticks leave the ratio at 1.
    if (last != kNoNote && last != note && n != 0)
        start = noteFrequency(last) / noteFrequency(note);
    glideCurrent = start;
    glideTarget = 1.0f;
    glideRemaining = n;
    // From note 57 to note 69 the start is 0.5; over 100 ticks the step is 0.005.
    glideStep = n != 0 ? (1.0f - start) / static_cast<float>(n) : 0.0f;
    // Stored after the start ratio has been taken from the earlier note.
    osc->setLastNote(note);
    updatePitch(false);
    updatePitchShift(false);
    // Last, so that glide and ratios already belong to the new note when the base voice starts it.
    KrvVoice::noteOn(channel, note, velocity);
}

void KrvOsc::OscVoice::parameterChanged(int index, float value)
{
    switch (index) {
    case kPitch:
    case kTune:
        updatePitch(true);
        break;
    case kPitchShift:
        updatePitchShift(true);
        break;
    case kPortamento: {
        // A glide already under way keeps its course.
        if (glideRemaining != glideTotal)
            break;
        // Equal counters mean that no tick has advanced the glide yet, or that there was no
        // portamento. The glide is then laid out again from its current ratio over the new number
        // of ticks.
        const int n = getPortamentoTicks();
        glideTotal = n;
        if (n == 0)
            glideCurrent = 1.0f;
        glideRemaining = n;
        glideTarget = 1.0f;
        glideStep = n != 0 ? (1.0f - glideCurrent) / static_cast<float>(n) : 0.0f;
        glideChanged(glideCurrent);
        break;
    }
    default:
        KrvVoice::parameterChanged(index, value);
        break;
    }
}

void KrvOsc::OscVoice::controlTick()
{
    KrvVoice::controlTick();
    if (glideRemaining == 0)
        return;
    --glideRemaining;
    // Measured back from the target, so rounding does not build up and the last tick lands on it
    // exactly. From 0.5 in 4 ticks the step is 0.125, giving 0.625, 0.75, 0.875 and 1.
    glideCurrent = glideTarget - static_cast<float>(glideRemaining) * glideStep;
    glideChanged(glideCurrent);
}

} // namespace Krv
