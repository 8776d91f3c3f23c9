/*
 * Runs a six-segment envelope as a modulation source and draws the same curve for the editor.
 * Parameter values become seconds in getParameterTime(), which the display draws and a voice's
 * parameterChanged() turns into whole control ticks for its generator. Notes (per voice) or
 * "Retrigger" start and release the generator, sourceTick() advances it by one tick and keeps the
 * level, and output() reads that level. variableShaper() serves both generator and display, so
 * they bend alike. With realtimeTimeChanges off, a running voice ignores changes of times, sustain
 * level and curves.
 */
#include "modules/mod/KrvADSR.h"

#include "engine/factory/ModuleDescriptors.h"
#include "modules/mod/EnvelopeSampleProvider.h"

#include <algorithm>
#include <cmath>

namespace Krv {

namespace {

const char* const kKey = "@ADSR";
const std::string kMaxDelayTime = "maxDelayTime";
const std::string kMinAttackTime = "minAttackTime";
const std::string kMaxAttackTime = "maxAttackTime";
const std::string kMinHoldTime = "minHoldTime";
const std::string kMaxHoldTime = "maxHoldTime";
const std::string kMinDecayTime = "minDecayTime";
const std::string kMaxDecayTime = "maxDecayTime";
const std::string kMinReleaseTime = "minReleaseTime";
const std::string kMaxReleaseTime = "maxReleaseTime";
const std::string kRealtimeTimeChanges = "realtimeTimeChanges";

// A number key written with or without a decimal point; other types leave the value alone.
void readTime(const picojson::value& object, const std::string& key, float& out)
{
    if (const picojson::value& v = object.get(key); v.is_number())
        out = static_cast<float>(v.to_double());
}

// The segment a time parameter sets; -1 for the others.
int segmentOf(int index)
{
    switch (index) {
    case KrvADSR::kDelay:
        return KrvADSR::Voice::kDelaySegment;
    case KrvADSR::kAttack:
        return KrvADSR::Voice::kAttackSegment;
    case KrvADSR::kHold:
        return KrvADSR::Voice::kHoldSegment;
    case KrvADSR::kDecay:
        return KrvADSR::Voice::kDecaySegment;
    case KrvADSR::kRelease:
        return KrvADSR::Voice::kReleaseSegment;
    default:
        return -1;
    }
}

// The envelope display over the module's stored values.
class AdsrDisplay : public EnvelopeSampleProvider {
public:
    // update() asks for the segment times through a virtual call, so it has to run here, once
    // module_ is set: from the base constructor the overrides are not yet reachable.
    AdsrDisplay(KrvADSR* module, std::int64_t points) : EnvelopeSampleProvider(points), module_(module) { update(); }

    float getFallCurve(float x) override
    {
        return KrvADSR::Voice::variableShaper(x, module_->getParameter(KrvADSR::kCurve2));
    }
    float getRiseCurve(float x) override
    {
        return KrvADSR::Voice::variableShaper(x, module_->getParameter(KrvADSR::kCurve1));
    }
    SegmentTimes getSegmentTimes() override
    {
        // A zero value still draws a sliver so that the segment stays visible.
        const auto time = [this](int index, float zero) {
            const float v = module_->getParameter(index);
            return v == 0.0f ? zero : module_->getParameterTime(index, v);
        };
        SegmentTimes t;
        t.delay = time(KrvADSR::kDelay, 0.0f);
        t.attack = time(KrvADSR::kAttack, 0.0002f);
        t.hold = time(KrvADSR::kHold, 0.0002f);
        t.decay = time(KrvADSR::kDecay, 0.0002f);
        t.sustain = -1.0f;
        t.release = time(KrvADSR::kRelease, 0.0002f);
        return t;
    }
    float getSustainLevel() override { return module_->getParameter(KrvADSR::kSustain); }

private:
    KrvADSR* module_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void KrvADSR::AdsrSettings::reset()
{
    maxDelayTime = 5000.0f;
    maxAttackTime = 15000.0f;
    minAttackTime = 0.25f;
    minHoldTime = 0.0f;
    maxHoldTime = 15000.0f;
    minDecayTime = 1.0f;
    maxDecayTime = 25000.0f;
    maxReleaseTime = 25000.0f;
    minReleaseTime = 1.0f;
    realtimeTimeChanges = true;
}

void KrvADSR::AdsrSettings::write(picojson::value& v)
{
    // An object that already holds other keys keeps them; anything else is replaced by an empty
    // object, since get<picojson::object>() needs one.
    if (!v.is<picojson::object>())
        v = picojson::value(picojson::object_type);
    picojson::object& o = v.get<picojson::object>();
    const auto put = [&o](const std::string& key, float value) { o[key] = picojson::value(static_cast<double>(value)); };
    put(kMaxDelayTime, maxDelayTime);
    put(kMinAttackTime, minAttackTime);
    put(kMaxAttackTime, maxAttackTime);
    put(kMinHoldTime, minHoldTime);
    put(kMaxHoldTime, maxHoldTime);
    put(kMinDecayTime, minDecayTime);
    put(kMaxDecayTime, maxDecayTime);
    put(kMinReleaseTime, minReleaseTime);
    put(kMaxReleaseTime, maxReleaseTime);
    o[kRealtimeTimeChanges] = picojson::value(realtimeTimeChanges);
}

bool KrvADSR::AdsrSettings::read(const picojson::value& v)
{
    reset();
    readTime(v, kMaxDelayTime, maxDelayTime);
    readTime(v, kMaxAttackTime, maxAttackTime);
    readTime(v, kMinAttackTime, minAttackTime);
    readTime(v, kMinHoldTime, minHoldTime);
    readTime(v, kMaxHoldTime, maxHoldTime);
    readTime(v, kMinDecayTime, minDecayTime);
    readTime(v, kMaxDecayTime, maxDecayTime);
    readTime(v, kMaxReleaseTime, maxReleaseTime);
    readTime(v, kMinReleaseTime, minReleaseTime);
    if (v.get(kRealtimeTimeChanges).is<bool>())
        realtimeTimeChanges = v.get(kRealtimeTimeChanges).get<bool>();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& KrvADSR::info()
{
    return *findModuleDescriptor(kKey);
}

KrvADSR::KrvADSR(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvModulator(registry, uid) {}

std::string KrvADSR::getPluginKey()
{
    return kKey;
}

std::string KrvADSR::getPluginName()
{
    return info().name;
}

// Row 0 belongs to parameter kAttack (7), so the order must follow the parameter indices: "Delay"
// (15) comes ninth.
const ParameterRow KrvADSR::kParameterRows[] = {
    {"Attack", 0.1f, shownBy<&KrvADSR::timeText<kAttack>>},
    {"Hold", 0.5f, shownBy<&KrvADSR::timeText<kHold>>},
    {"Decay", 0.5f, shownBy<&KrvADSR::timeText<kDecay>>},
    {"Sustain", 0.5f},
    {"Release", 0.25f, shownBy<&KrvADSR::timeText<kRelease>>},
    {"Curve1", 0.5f},
    {"Curve2", 0.5f},
    {"Retrigger", 0.0f, shownBy<&KrvADSR::retriggerText>},
    {"Delay", 0.0f, shownBy<&KrvADSR::timeText<kDelay>>},
    {"OneShot", 0.0f},
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(std::size(KrvADSR::kParameterRows) == KrvADSR::kNumParameters - KrvADSR::kAttack);

const ParameterRow* KrvADSR::parameterRow(int index) const
{
    return rowAt(kParameterRows, kAttack, index, KrvModulator::parameterRow(index));
}

float KrvADSR::getParameterTime(int index, float v) const
{
    const AdsrSettings& s = *adsrSettings_;
    // The cube gives short times more of the control's travel. With the default attack range, 0.1
    // gives 0.25 + 0.001 x 14999.75 = 15.25 ms and 0.5 gives 0.25 + 0.125 x 14999.75 = 1875 ms.
    const float cube = v * v * v;
    switch (index) {
    case kAttack:
        return (s.minAttackTime + cube * (s.maxAttackTime - s.minAttackTime)) * 0.001f;
    case kHold:
        return (s.minHoldTime + cube * (s.maxHoldTime - s.minHoldTime)) * 0.001f;
    case kDecay:
        return (s.minDecayTime + cube * (s.maxDecayTime - s.minDecayTime)) * 0.001f;
    case kRelease:
        return (s.minReleaseTime + cube * (s.maxReleaseTime - s.minReleaseTime)) * 0.001f;
    case kDelay:
        return cube * s.maxDelayTime * 0.001f;
    default:
        return 0.0f;
    }
}

float KrvADSR::ticksPerSecond()
{
    // At 48000 Hz and a control period of 16 samples this is 3000, so a tick lasts a third of a
    // millisecond.
    return getSampleRate() * getInverseControlPeriod();
}

Sunfold::IVoiceManager* KrvADSR::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
}

std::string KrvADSR::getOutputName(int index)
{
    switch (index) {
    case 0:
        return "Env";
    case 1:
        return "Stage";
    case 2:
        return "Inverted";
    default:
        return KrvModulator::getOutputName(index);
    }
}

void KrvADSR::processMidiMessage(const std::uint8_t* bytes)
{
    if (getProcessingLevel() == PerVoice)
        KrvModulator::processMidiMessage(bytes);
}

Sunfold::SampleProvider* KrvADSR::getWaveformProvider(int, int points, int)
{
    // The display takes the times now but reads the sustain level and curves from the module at
    // each point, so it must not outlive the module.
    return new AdsrDisplay(this, points);
}

std::string KrvADSR::getWaveformName(int)
{
    return getProgramName();
}

// ---------------------------------------------------------------------------------------------
// Voice

float KrvADSR::Voice::variableShaper(float x, float c)
{
    // h is 1 - (1 - x)^3, and the same cubic applied to h gives 1 - (1 - x)^9 without a power
    // call. At x = 0.5, h = 0.875 and g = 0.998, so curve 0.5 returns 0.749. 0 and 1 map to
    // themselves whatever the curve, so the segments still meet.
    const float h = x * x * x - 3.0f * x * x + 3.0f * x;
    const float g = h * h * h - 3.0f * h * h + 3.0f * h;
    return g * c + (1.0f - c) * x;
}

KrvADSR::Voice::Voice(Sunfold::InternalSynth* module) : ModulatorVoice(module)
{
    // The level each segment ends at. Decay and Sustain are left out because their level is the
    // "Sustain" parameter, which parameterChanged() fills in.
    generator.levels[kDelaySegment] = 0.0f;
    generator.levels[kAttackSegment] = 1.0f;
    generator.levels[kHoldSegment] = 1.0f;
    generator.levels[kReleaseSegment] = 0.0f;
}

void KrvADSR::Voice::start()
{
    KrvADSR* module = getEnvelope();
    // A voice taken from the pool begins like a new one: not running, at stage 0.
    generator.running = false;
    generator.finished = false;
    generator.holdAtSustain = false;
    generator.segment = 0;
    generator.sustainSegment = kSustainSegment;
    generator.lengths[kSustainSegment] = 1;
    // A one-shot envelope has no segment to wait in: -1 matches none of 0 to 5. The choice holds
    // until the next start.
    if (module->getParameter(kOneShot) >= 0.5f)
        generator.sustainSegment = -1;
    // Lets through the values that parameterChanged() may receive while the base starts, even with
    // realtimeTimeChanges off; the setting takes over at the end of this method.
    realtime = true;
    ModulatorVoice::start();
    float level = 0.0f;
    // The first output must be where the envelope really begins, so leading segments of length 0
    // are passed over. With no delay, an attack of 0.25 ms at 3000 ticks a second (0.75, truncated
    // to 0 ticks) and a longer decay, the level starts at 1 rather than 0.
    for (int segment = 0; segment < kReleaseSegment && generator.lengths[segment] == 0; ++segment)
        level = generator.levels[segment];
    lastLevel = level;
    realtime = module->getAdsrSettings().realtimeTimeChanges;
}

void KrvADSR::Voice::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    if (getEnvelope()->getProcessingLevel() == PerVoice)
        generator.start();
}

void KrvADSR::Voice::noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOff(channel, note, velocity);
    KrvADSR* module = getEnvelope();
    // A one-shot envelope plays to its end however early the key is let go.
    if (module->getProcessingLevel() == PerVoice && module->getParameter(kOneShot) < 0.5f)
        generator.release();
}

void KrvADSR::Voice::parameterChanged(int index, float value)
{
    if (index < kNumModulatorParameters) {
        ModulatorVoice::parameterChanged(index, value);
        return;
    }
    const int segment = segmentOf(index);
    if (segment >= 0) {
        if (realtime) {
            // 1.875 s at 3000 ticks a second is 5625 ticks. The comparison below is false for NaN
            // too, which becomes 0, and 2.0e9 fits the 32-bit counter.
            const float ticks = getEnvelope()->getParameterTime(index, value) * getEnvelope()->ticksPerSecond();
            // Out-of-range times (a damaged setting) stay inside the tick counter.
            const float clamped = ticks >= 0.0f ? std::min(ticks, 2.0e9f) : 0.0f;
            generator.setSegmentLength(segment, static_cast<std::int32_t>(clamped));
        }
        return;
    }
    switch (index) {
    case kSustain:
        if (!realtime)
            break;
        // The decay ends where the plateau lies, so both levels move together. In the middle of a
        // decay the change over the whole segment is set anew: for 0.3 it is 0.3 - 1 = -0.7. On
        // the plateau there is none.
        generator.levels[kDecaySegment] = value;
        if (generator.segment == kDecaySegment)
            generator.delta = value - generator.levels[kHoldSegment];
        generator.levels[kSustainSegment] = value;
        if (generator.segment == kSustainSegment)
            generator.delta = 0.0f;
        break;
    case kCurve1:
        if (realtime)
            generator.curves[kAttackSegment] = value;
        break;
    case kCurve2:
        if (realtime)
            generator.curves[kDecaySegment] = generator.curves[kReleaseSegment] = value;
        break;
    case kRetrigger:
        // holdAtSustain remembers the gate: a value below 0.5 releases only a held envelope, and a
        // high value sent again while held does not restart it. Unlike the cases above, this works
        // whatever realtime says.
        if (value < 0.5f) {
            if (generator.holdAtSustain)
                generator.release();
        } else if (!generator.holdAtSustain) {
            generator.start();
        }
        break;
    default:
        break;
    }
}

void KrvADSR::Voice::sourceTick()
{
    lastLevel = generator.tick();
}

float KrvADSR::Voice::output(int index)
{
    switch (index) {
    case 0:
        return lastLevel;
    case 1:
        // Maps the segment number to 0..1: Decay (3) is 0.6 and Release (5) is 1.
        return static_cast<float>(generator.segment) / 5.0f;
    case 2:
        return 1.0f - lastLevel;
    default:
        return 0.0f;
    }
}

} // namespace Krv
