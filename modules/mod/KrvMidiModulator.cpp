/*
 * Turns MIDI bytes into modulation values: each byte is divided by 127, passed through an input
 * window and a curve, and scaled into Min to Max. The voices do this when an event arrives and
 * hold the result, so a later change of Min, Max, Shape or window shows only with the next event
 * or voice start. The controller module filters messages by number before its voices see them, and
 * can first learn that number from the message itself. The note counter shares none of this: it
 * caches nothing and asks its layer or instrument for the held notes at each output call.
 */
#include "modules/mod/KrvMidiModulator.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "framework/display/SampleProvider.h"
#include "framework/dsp/Dsp.h"
#include "framework/midi/MidiControllerName.h"
#include "framework/platform/NumberText.h"
#include "framework/voice/IVoiceManager.h"

#include <cmath>
#include <stdexcept>

namespace Krv {

namespace {

const std::string kMinKey = "min";
const std::string kMaxKey = "max";

// A JSON integer, or a real as its truncated integer (NaN and out-of-range reals are not taken).
bool readInteger(const picojson::value& v, std::int32_t& out)
{
    // On failure the output argument is left alone, so the caller's preset default stands.
    if (v.is<std::int32_t>()) {
        out = v.get<std::int32_t>();
        return true;
    }
    if (v.is<double>()) {
        // Truncation comes before the range test, so 12.9 becomes 12 and -0.5 becomes 0. The
        // negated test also rejects NaN; converting such values to an integer would be undefined
        // behaviour.
        const double d = std::trunc(v.get<double>());
        if (!(d >= -2147483648.0 && d <= 2147483647.0))
            return false;
        out = static_cast<std::int32_t>(d);
        return true;
    }
    return false;
}

int voicesFor(const KrvPlugin& module)
{
    return module.voicesToMake();
}

// The response curve for the editor: Min, Max and the shape taken when it was made.
class ResponseDisplay : public Sunfold::SampleProvider {
public:
    // Min, Max and the curve are copied, with Shape 0..1 turned into s in -1..1. The input window
    // is not: response() reads it from the settings for each sample, so an existing display
    // follows a window change.
    ResponseDisplay(KrvMidiModulator* module, int points, int cycles)
        : module_(module),
          points_(points < 0 ? 0 : points),
          step_(points > 0 ? static_cast<float>(cycles) / static_cast<float>(points) : 0.0f),
          min_(module->getParameter(KrvMidiModulator::kMin)),
          max_(module->getParameter(KrvMidiModulator::kMax)),
          s_(2.0f * module->getParameter(KrvMidiModulator::kShape) - 1.0f)
    {
        peakMode = kAbsolute;
    }

    std::int64_t getLength() override { return points_; }
    float getSample(std::int64_t index) override
    {
        if (index < 0 || index >= points_)
            throw std::out_of_range("ResponseDisplay::sample");
        // The index becomes the input value: with 128 points over 1 cycle, index 64 stands for
        // 0.5. The result stays in the Min to Max range and is not remapped to -1..1.
        return module_->response(static_cast<float>(index) * step_, min_, max_, s_);
    }

private:
    KrvMidiModulator* module_;
    std::int64_t points_;
    float step_;
    float min_;
    float max_;
    float s_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// KrvMidiModulator

KrvMidiModulator::KrvMidiModulator(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvModulator(registry, uid)
{
}

// In the order of the constants from kMin on. The default Shape of 0.5 gives s = 0, which makes
// the response a straight line.
const ParameterRow KrvMidiModulator::kParameterRows[] = {
    {"Min", 0.0f},
    {"Max", 1.0f},
    {"Shape", 0.5f},
};
static_assert(std::size(KrvMidiModulator::kParameterRows) == KrvMidiModulator::kNumParameters - KrvMidiModulator::kMin);

const ParameterRow* KrvMidiModulator::parameterRow(int index) const
{
    return rowAt(kParameterRows, kMin, index, KrvModulator::parameterRow(index));
}

float KrvMidiModulator::response(float x)
{
    // Takes the stored parameters, not modulated ones.
    return response(x, getParameter(kMin), getParameter(kMax), 2.0f * getParameter(kShape) - 1.0f);
}

float KrvMidiModulator::response(float x, float min, float max, float s) const
{
    // The window maps to 0..1: for 32 to 96 the scale is 127 / 64, so byte 64 gives 0.5. When the
    // lower bound equals or exceeds the upper one, the first two branches take every number and
    // the window acts as a step: 0 up to the lower bound, 1 above it.
    const float minNorm = midiSettings_->minNorm.load(std::memory_order_relaxed);
    const float maxNorm = midiSettings_->maxNorm.load(std::memory_order_relaxed);
    float d;
    if (x <= minNorm)
        d = 0.0f;
    else if (x >= maxNorm)
        d = 1.0f;
    else
        d = (x - minNorm) * midiSettings_->scale.load(std::memory_order_relaxed);
    // The curve is applied twice, then blended with the straight line by the size of s. At s = 0
    // the result is d itself, at 1 or -1 it is the full curve, and at 0.5 it lies halfway between
    // them.
    const float e = Sunfold::Dsp::shapeCurve(Sunfold::Dsp::shapeCurve(d, s), s);
    const float r = d + std::fabs(s) * (e - d);
    return min + r * (max - min);
}

Sunfold::SampleProvider* KrvMidiModulator::getWaveformProvider(int, int points, int cycles)
{
    // The provider keeps a pointer to this module and calls response() through it, so the module
    // must outlive it.
    return new ResponseDisplay(this, points, cycles);
}

std::string KrvMidiModulator::getWaveformName(int)
{
    return getPluginName();
}

void KrvMidiModulator::MidiModulatorSettings::set(std::int32_t lo, std::int32_t hi)
{
    // The bounds are stored as given, without a clamp or swap. The normalised copies and the scale
    // must change along with them, because response() reads just those, so a new window has to go
    // through here.
    min.store(lo, std::memory_order_relaxed);
    max.store(hi, std::memory_order_relaxed);
    const float loNorm = static_cast<float>(lo) / 127.0f;
    const float hiNorm = static_cast<float>(hi) / 127.0f;
    minNorm.store(loNorm, std::memory_order_relaxed);
    maxNorm.store(hiNorm, std::memory_order_relaxed);
    scale.store(lo == hi ? 1.0f : 1.0f / (hiNorm - loNorm), std::memory_order_relaxed);
}

void KrvMidiModulator::MidiModulatorSettings::write(picojson::value& v)
{
    // Builds a new object in place of whatever was there. The derived fields are left out because
    // set() recomputes them on loading.
    picojson::object o;
    o[kMinKey] = picojson::value(min.load(std::memory_order_relaxed));
    o[kMaxKey] = picojson::value(max.load(std::memory_order_relaxed));
    v = picojson::value(std::move(o));
}

bool KrvMidiModulator::MidiModulatorSettings::read(const picojson::value& v)
{
    // Each bound falls back on its own: a missing or unusable key gives 0 or 127, not the previous
    // value. Both are collected first so that the derived fields are computed once from the final
    // pair.
    std::int32_t lo = 0;
    std::int32_t hi = 127;
    readInteger(v.get(kMinKey), lo);
    readInteger(v.get(kMaxKey), hi);
    set(lo, hi);
    return true;
}

void KrvMidiModulator::Voice::start()
{
    ModulatorVoice::start();
    // Clears what the voice held from an earlier note. KrvNoteVelocity stores its value in
    // noteOn(), so start() has to run before that or the velocity would be lost.
    value_ = midiModule()->response(0.0f);
}

// ---------------------------------------------------------------------------------------------
// Velocity and release velocity

const KrvPluginInfo& KrvNoteVelocity::info()
{
    // This key, like those of the other modules here, must have a descriptor, since the result is
    // dereferenced directly.
    return *findModuleDescriptor("nVel");
}

std::string KrvNoteVelocity::getPluginKey()
{
    return info().id;
}

std::string KrvNoteVelocity::getPluginName()
{
    return info().name;
}

Sunfold::IVoiceManager* KrvNoteVelocity::createVoiceManager()
{
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voicesFor(*this));
}

void KrvNoteVelocity::Voice::noteOn(uint8_t channel, uint8_t note, uint8_t velocity)
{
    KrvMidiModulator::Voice::noteOn(channel, note, velocity);
    // Velocity 100 enters the response as about 0.787. The result then holds for the whole note,
    // as the tick does nothing.
    value_ = midiModule()->response(static_cast<float>(velocity) / 127.0f);
}

const KrvPluginInfo& KrvNoteOffVelocity::info()
{
    return *findModuleDescriptor("nOffVel");
}

std::string KrvNoteOffVelocity::getPluginKey()
{
    return info().id;
}

std::string KrvNoteOffVelocity::getPluginName()
{
    return info().name;
}

Sunfold::IVoiceManager* KrvNoteOffVelocity::createVoiceManager()
{
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voicesFor(*this));
}

void KrvNoteOffVelocity::Voice::noteOn(uint8_t channel, uint8_t note, uint8_t velocity)
{
    KrvMidiModulator::Voice::noteOn(channel, note, velocity);
    // The note-on velocity is ignored. Setting the resting value again drops an earlier release
    // velocity even if the voice takes a new note without passing through start().
    value_ = midiModule()->response(0.0f);
}

void KrvNoteOffVelocity::Voice::noteOff(uint8_t channel, uint8_t note, uint8_t velocity)
{
    KrvMidiModulator::Voice::noteOff(channel, note, velocity);
    // The output jumps here and keeps the new value, so it affects only what still sounds after
    // the note-off.
    value_ = midiModule()->response(static_cast<float>(velocity) / 127.0f);
}

// ---------------------------------------------------------------------------------------------
// MIDI controller

const KrvPluginInfo& KrvMidiCC::info()
{
    return *findModuleDescriptor("nCC");
}

KrvMidiCC::KrvMidiCC(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvMidiModulator(registry, uid), notice_(this, this)
{
}

std::string KrvMidiCC::getPluginKey()
{
    return info().id;
}

std::string KrvMidiCC::getPluginName()
{
    return info().name;
}

Sunfold::IVoiceManager* KrvMidiCC::createVoiceManager()
{
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voicesFor(*this));
}

// These rows continue after the base's three. The default "CC" value of 1.0 stands for controller
// 127.
const ParameterRow KrvMidiCC::kParameterRows[] = {
    {"CC", 1.0f, shownBy<&KrvMidiCC::controllerText>},
    {"Learn", 0.0f, shownBy<&KrvMidiCC::formatOnOff>},
};
// Ties the number of rows to the index constants; their order still has to be kept by hand.
static_assert(std::size(KrvMidiCC::kParameterRows) == KrvMidiCC::kNumCcParameters - KrvMidiCC::kCc);

const ParameterRow* KrvMidiCC::parameterRow(int index) const
{
    return rowAt(kParameterRows, kCc, index, KrvMidiModulator::parameterRow(index));
}

std::string KrvMidiCC::controllerText(float value)
{
    // Truncates just as controlChange() does, so the text shows the number that is actually
    // matched: 0.5 gives 63.5 and therefore 63.
    const auto c = static_cast<std::uint8_t>(static_cast<int>(value * 127.0f));
    const std::string name = Sunfold::midiControllerName(c);
    return name.empty() ? Sunfold::formatText("%03d", static_cast<unsigned>(c)) : name;
}

bool KrvMidiCC::loadState(const picojson::value& state, bool fullRead)
{
    const bool loaded = KrvMidiModulator::loadState(state, fullRead);
    // Done after the base load, which could bring back a saved "Learn" that is on, and done even
    // when that load fails. Otherwise the first controller message after loading would replace the
    // stored "CC".
    setParameter(kLearn, 0.0f);
    return loaded;
}

void KrvMidiCC::controlChange(uint8_t channel, uint8_t controller, uint8_t value)
{
    // Learning ends with the first message: the switch goes off before the number is stored. Both
    // parameters are then reported, because both changed without the main thread taking part.
    if (getParameter(kLearn) == 1.0f) {
        setParameter(kLearn, 0.0f);
        setParameter(kCc, static_cast<float>(controller) / 127.0f);
        notice_.post(kLearn);
        notice_.post(kCc);
    }
    // "CC" is read after the learn step, so the comparison uses a number stored a moment ago.
    if (static_cast<int>(getParameter(kCc) * 127.0f) != controller)
        return;
    // Without a voice manager there is nothing to update, though a number learned above stays
    // stored.
    Sunfold::IVoiceManager* manager = getVoiceManager();
    if (!manager)
        return;
    // Only voices active now receive the value; one that starts later begins at response(0) until
    // the next matching message.
    const int n = manager->getActiveCount();
    for (int i = 0; i < n; ++i)
        manager->getActiveVoice(i)->controlChange(channel, controller, value);
}

void KrvMidiCC::parametersChangedOnAudioThread(std::uint64_t)
{
    // The editor is refreshed as a whole, so it does not matter which parameters the mask names.
    // Without an open editor there is nothing to redraw.
    if (getEditorView())
        requestRefresh();
}

void KrvMidiCC::Voice::controlChange(uint8_t channel, uint8_t controller, uint8_t value)
{
    KrvMidiModulator::Voice::controlChange(channel, controller, value);
    // The new value replaces the old one at once, with no smoothing between messages.
    value_ = midiModule()->response(static_cast<float>(value) / 127.0f);
}

// ---------------------------------------------------------------------------------------------
// Note count

const KrvPluginInfo& KrvNoteCount::info()
{
    return *findModuleDescriptor("nCnt");
}

std::string KrvNoteCount::getPluginKey()
{
    return info().id;
}

std::string KrvNoteCount::getPluginName()
{
    return info().name;
}

Sunfold::IVoiceManager* KrvNoteCount::createVoiceManager()
{
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voicesFor(*this));
}

std::string KrvNoteCount::getOutputName(int index)
{
    // The order must match the indexes that Voice::output() tests.
    static const char* const names[] = {"Total", "Trigger", "Legato"};
    return index >= 0 && index < kNumOutputs ? names[index] : std::string();
}

int KrvNoteCount::heldNotes() const
{
    // A layer takes precedence: the instrument's count is used only when the module has no layer.
    if (const KrvLayer* layer = getLayer())
        return layer->getHeldNoteCount();
    if (const KrvInstrument* instrument = getInstrument())
        return instrument->getHeldNotes();
    return 0;
}

float KrvNoteCount::Voice::output(int index)
{
    // Counted afresh on each call, so the outputs follow the keys without any note handler in the
    // voice. Twelve held notes give a "Total" of 0.25 and 48 give 1; there is no upper limit, so
    // 60 give 1.25.
    const int n = static_cast<const KrvNoteCount*>(getModule())->heldNotes();
    if (index == 0)
        return static_cast<float>(n) / 48.0f;
    if (index == 1)
        return n > 0 ? 1.0f : 0.0f;
    // "Legato" needs a second held note, while "Trigger" is already on with one.
    return n > 1 ? 1.0f : 0.0f;
}

} // namespace Krv
