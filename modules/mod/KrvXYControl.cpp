/*
 * Turns a position on a pad into four weights per voice and keeps the stored position in step with
 * its sources. Controller messages and modulation links both store the position in the module's
 * parameters and post a notice, so that the main side can refresh its view. A voice only marks
 * itself dirty when something changes and computes the weights when an output is next read. A
 * thread-local mark keeps a link's write from reaching the other voices.
 */
#include "modules/mod/KrvXYControl.h"

#include "engine/factory/ModuleDescriptors.h"
#include "framework/midi/MidiControllerName.h"
#include "framework/platform/NumberText.h"
#include "framework/voice/IVoiceManager.h"

#include <cmath>

namespace Krv {

namespace {

const char* const kXyKey = "lXY";
const std::string kFlipY = "flipY";
constexpr int kNoController = 128;

// Set while a voice writes "X" or "Y" back, on that thread: the other voices keep their values.
thread_local const KrvXYControl* writingBack = nullptr;

float cubicSine(float t)
{
    return t * (3.0f - t * t) * 0.5f;
}

// Applies the curve twice on -1..1, then blends it with the straight line. At v = 0.25 and full
// strength: -0.5 becomes -0.6875, then -0.869, so the result is about 0.066 instead of 0.25. The
// values 0, 0.5 and 1 stay where they are at any strength.
float shaped(float v, float strength)
{
    return strength * (cubicSine(cubicSine(2.0f * v - 1.0f)) + 1.0f) * 0.5f + (1.0f - strength) * v;
}

// The scale has 129 steps: 0 to 127 are controllers and 1.0 gives 128, which means off. A learned
// 74 is stored as 74 / 128 = 0.578125 and comes back as 74.
int controllerOf(float value)
{
    return static_cast<int>(value * 128.0f + 0.5f);
}

} // namespace

const KrvPluginInfo& KrvXYControl::info()
{
    return *findModuleDescriptor(kXyKey);
}

KrvXYControl::KrvXYControl(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvModulator(registry, uid), notice_(this, this)
{
}

std::string KrvXYControl::getPluginKey()
{
    return kXyKey;
}

std::string KrvXYControl::getPluginName()
{
    return info().name;
}

const ParameterRow KrvXYControl::kParameterRows[] = {
    {"X mod", 1.0f},
    {"Y mod", 1.0f},
    {"Mode", 1.0f, shownBy<&KrvXYControl::modeText>},
    {"Strength", 0.0f},
    {"Unused", 1.0f},
    {"Unused", 1.0f},
    {"Unused", 1.0f},
    {"Unused", 1.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"CC-X", 1.0f, shownBy<&KrvXYControl::controllerText>},
    {"CC-Y", 1.0f, shownBy<&KrvXYControl::controllerText>},
    {"LearnX", 0.0f},
    {"LearnY", 0.0f},
    {"MidiUsed", 0.0f, shownBy<&KrvXYControl::formatOnOff>},
    {"X", 0.5f},
    {"Y", 0.5f},
};
// The unused rows hold the places of indices 11 to 18. Without them the controller rows would no
// longer line up with kCcX = 19 and those after it.
static_assert(std::size(KrvXYControl::kParameterRows) == KrvXYControl::kNumParameters - KrvXYControl::kXMod);

const ParameterRow* KrvXYControl::parameterRow(int index) const
{
    return rowAt(kParameterRows, kXMod, index, KrvModulator::parameterRow(index));
}

std::string KrvXYControl::modeText(float value)
{
    static const char* const modes[] = {"XFade-X", "XFade-Y", "XFade-XY", "Distance"};
    // Rounds to the nearest of four modes: 0.5 gives 1.5 + 0.5 = 2, the third name. The voice
    // rounds the same way, so name and behaviour match.
    const int m = static_cast<int>(value * 3.0f + 0.5f);
    if (m >= 0 && m <= 3)
        return modes[m];
    return Sunfold::InternalSynth::getParameterDisplay(kMode, value);
}

std::string KrvXYControl::controllerText(float value)
{
    const int n = controllerOf(value);
    if (n == kNoController)
        return "OFF";
    const std::string name = Sunfold::midiControllerName(static_cast<std::uint8_t>(n));
    return name.empty() ? Sunfold::formatText("%03d", n) : name;
}

void KrvXYControl::didSetParameter(int index, float* value)
{
    // The mark holds a module, not a flag, so a store into another module on this thread still
    // goes through. The value itself is not held back here, only the base's handling of the
    // change.
    if (writingBack == this)
        return;
    KrvModulator::didSetParameter(index, value);
}

bool KrvXYControl::loadState(const picojson::value& state, bool fullRead)
{
    const bool loaded = KrvModulator::loadState(state, fullRead);
    // Done after the base load, which could otherwise bring back a learn flag saved as on.
    setParameter(kLearnX, 0.0f);
    setParameter(kLearnY, 0.0f);
    return loaded;
}

Sunfold::IVoiceManager* KrvXYControl::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
}

std::string KrvXYControl::getOutputName(int index)
{
    static const char* const names[] = {"V1", "V2", "V3", "V4"};
    return index >= 0 && index < kNumOutputs ? names[index] : std::string();
}

bool KrvXYControl::isFlipY() const
{
    return xySettings_->flipY.load(std::memory_order_relaxed);
}

void KrvXYControl::controlChange(uint8_t, uint8_t controller, uint8_t value)
{
    // Read before learning and then updated by it, so the message that is learned also moves the
    // position further down. If both learn flags are set, one controller is assigned to both axes.
    int ccX = controllerOf(getParameter(kCcX));
    int ccY = controllerOf(getParameter(kCcY));
    const float learned = static_cast<float>(controller) / 128.0f;
    if (getParameter(kLearnX) != 0.0f) {
        setParameter(kCcX, learned);
        setParameter(kLearnX, 0.0f);
        setParameter(kMidiUsed, 1.0f);
        ccX = controller;
        notice_.post(kCcX);
        notice_.post(kLearnX);
        notice_.post(kMidiUsed);
    }
    if (getParameter(kLearnY) != 0.0f) {
        setParameter(kCcY, learned);
        setParameter(kLearnY, 0.0f);
        setParameter(kMidiUsed, 1.0f);
        ccY = controller;
        notice_.post(kCcY);
        notice_.post(kLearnY);
        notice_.post(kMidiUsed);
    }
    // Until a learn step or a stored state sets this flag, controllers leave the position alone.
    if (getParameter(kMidiUsed) == 0.0f)
        return;
    // Divided by 127, not 128 as for controller numbers, so that the highest value reaches the
    // edge of the pad at exactly 1.
    const float position = static_cast<float>(value) / 127.0f;
    if (controller == ccX) {
        setParameter(kX, position);
        notice_.post(kX);
    }
    if (controller == ccY) {
        setParameter(kY, position);
        notice_.post(kY);
    }
}

void KrvXYControl::writeBack(Voice* voice, int index, float value) noexcept
{
    // The mark covers just the store. After it, the voice that asked is given the value by hand,
    // because the skipped base handling no longer tells any voice; reading it back gives the voice
    // what the module really holds.
    writingBack = this;
    setParameter(index, value);
    writingBack = nullptr;
    notice_.post(index);
    voice->setModulatedValue(index, getParameter(index));
}

void KrvXYControl::parametersChangedOnAudioThread(std::uint64_t)
{
    // The stored values are already current; the view re-reads them at its refresh.
    if (getEditorView())
        requestRefresh();
}

void KrvXYControl::computeWeights(int mode, float x, float y, float s, bool flipY, float w[kNumOutputs])
{
    // In the first three modes the weights come in pairs that add up to 1. Mode 2 fades the first
    // pair along x and the second along y, so all four add up to 2.
    switch (mode) {
    case 0: {
        const float fx = shaped(x, s);
        w[0] = 1.0f - fx;
        w[1] = fx;
        w[2] = 1.0f - fx;
        w[3] = fx;
        break;
    }
    case 1: {
        const float fy = shaped(y, s);
        w[0] = 1.0f - fy;
        w[1] = 1.0f - fy;
        w[2] = fy;
        w[3] = fy;
        break;
    }
    case 2: {
        const float fx = shaped(x, s);
        const float fy = shaped(y, s);
        w[0] = 1.0f - fx;
        w[1] = fx;
        w[2] = 1.0f - fy;
        w[3] = fy;
        break;
    }
    case 3: {
        // k runs from 0.5 to 5, narrowing the bell. u is the bell at the opposite corner (squared
        // distance 2); subtracting it and scaling by norm gives 1 at the corner itself and 0 at
        // the opposite one. With s = 0 the centre gives (0.779 - 0.368) * 1.582 = 0.65 for each
        // corner.
        const float k = s * 4.5f + 0.5f;
        const float u = std::exp(-2.0f * k);
        const float norm = 1.0f / (1.0f - u);
        const auto g = [k, u, norm](float dx, float dy) { return (std::exp(-k * (dx * dx + dy * dy)) - u) * norm; };
        w[0] = g(x, y);
        w[1] = g(x - 1.0f, y);
        w[2] = g(x, y - 1.0f);
        w[3] = g(x - 1.0f, y - 1.0f);
        break;
    }
    default:
        // An unknown mode leaves the weights as they were.
        return;
    }
    if (flipY) {
        const float v3 = w[2];
        w[2] = w[3];
        w[3] = v3;
    }
}

// ---------------------------------------------------------------------------------------------
// Settings

void KrvXYControl::KrvXYSettings::write(picojson::value& v)
{
    picojson::object o;
    o[kFlipY] = picojson::value(flipY.load(std::memory_order_relaxed));
    v = picojson::value(std::move(o));
}

bool KrvXYControl::KrvXYSettings::read(const picojson::value& v)
{
    // Cleared first, so a state without a boolean under this key gives the default and not the
    // previous setting.
    flipY.store(false, std::memory_order_relaxed);
    const picojson::value& flip = v.get(kFlipY);
    if (flip.is<bool>())
        flipY.store(flip.get<bool>(), std::memory_order_relaxed);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Voice

float KrvXYControl::Voice::output(int index)
{
    // Several changes between two reads cost one computation, and the four outputs of one position
    // share it.
    if (dirty_) {
        dirty_ = false;
        auto* module = static_cast<KrvXYControl*>(getModule());
        computeWeights(mode_, getModulatedValue(kX), getModulatedValue(kY), getModulatedValue(kStrength),
                       module->isFlipY(), weights_);
    }
    return index >= 0 && index < kNumOutputs ? weights_[index] : 0.0f;
}

void KrvXYControl::Voice::start()
{
    // Values that arrive while the base starts the voice must not be written back: a new note
    // would otherwise overwrite the stored position with its starting "X mod" and "Y mod".
    suppressWriteBack_ = true;
    ModulatorVoice::start();
    dirty_ = true;
    suppressWriteBack_ = false;
}

void KrvXYControl::Voice::parameterChanged(int index, float value)
{
    if (index < kXMod) {
        ModulatorVoice::parameterChanged(index, value);
        return;
    }
    auto* module = static_cast<KrvXYControl*>(getModule());
    // While suppressed, a change of either mod input falls through to the dirty mark alone. Mode
    // is cached here as an integer; position and strength are read when the weights are computed.
    if (index == kXMod && !suppressWriteBack_)
        module->writeBack(this, kX, value);
    else if (index == kYMod && !suppressWriteBack_)
        module->writeBack(this, kY, value);
    else if (index == kMode)
        mode_ = static_cast<int>(value * 3.0f + 0.5f);
    dirty_ = true;
}

} // namespace Krv
