/*
 * Holds one table that describes the engine's module classes of every kind, and finds a row in it
 * by type id. The table is built on the first call of moduleDescriptors and stays unchanged until
 * the process ends, so both functions can hand out references and pointers into it instead of
 * copies. Callers neither free what they get nor need a lock to read it.
 */
#include "engine/factory/ModuleDescriptors.h"

#include <cstdint>

namespace Krv {

namespace {

// The flags by name (engine/plugin/KrvPluginInfo.h says what each means and which bits nothing
// reads).
constexpr std::int32_t kPerVoice = KrvPluginInfo::kPerVoice;
constexpr std::int32_t kGlobal = KrvPluginInfo::kGlobal;
constexpr std::int32_t kMidiControllers = KrvPluginInfo::kMidiControllers;
constexpr std::int32_t kBus = KrvPluginInfo::kBus;
constexpr std::int32_t kUnread0x01 = KrvPluginInfo::kUnread0x01;
constexpr std::int32_t kUnread0x02 = KrvPluginInfo::kUnread0x02;
constexpr std::int32_t kUnread0x04 = KrvPluginInfo::kUnread0x04;
constexpr std::int32_t kUnread0x20 = KrvPluginInfo::kUnread0x20;
constexpr std::int32_t kUnread0x100 = KrvPluginInfo::kUnread0x100;

} // namespace

// The table is local to the function so that it is built on first use: code that registers classes
// during static initialization in another source file still finds it complete. The language lets
// only one thread build it while others wait.
const std::vector<KrvPluginInfo>& moduleDescriptors()
{
    // Each id may stand here once, because the search stops at the first match and a second row
    // would never be found by id. Flags are combined bit by bit and stand independently: @OVERB
    // has kGlobal without kPerVoice, nVel has kPerVoice without kGlobal, and @Layer has no flag at
    // all.
    static const std::vector<KrvPluginInfo> table = {
        {"@FxBus", "FX Bus", "Routing", kUnread0x04 | kGlobal | kMidiControllers | kBus},
        {"@KrvInstrument", ".KrvInstrument", "", kUnread0x01},
        {"@Layer", "Layer", "", 0},
        {"@LayerGlobalOscParameters", "GlobalOsc", "", kUnread0x02 | kPerVoice},
        {"@Sampler", "Sampler", "", kUnread0x02 | kPerVoice},
        {"@SCycle", "Additive Osc", "", kUnread0x02 | kPerVoice},
        {"@BusSend", "Bus Send", "Routing", kUnread0x02 | kPerVoice | kGlobal | kUnread0x20},
        {"@ParallelChain", "FX Group", "Routing", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kMidiControllers},
        {"@Chorus", "Vintage Chorus", "Effects", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x100},
        {"@Compressor", "Compressor", "Dynamics", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@Delay", "Stereo Delay", "Effects", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x100},
        {"@Gain", "Gain", "Utility", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x20},
        {"@Limiter", "Limiter", "Dynamics", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x20},
        {"@Phaser", "Phaser", "Effects", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@OVERB", "Matrix Reverb", "Reverb", kUnread0x02 | kUnread0x04 | kGlobal},
        {"@Waveguide", "Waveguide", "Effects", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@SineShaper", "Sine Shaper", "Distortion", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x20},
        {"@Mono", "Mono", "Utility", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x20},
        {"@SVF", "2-pole multi", "Filters", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@SVF2", "4-pole multi", "Filters", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kUnread0x20},
        {"@TRF", "Butter -24dB", "Filters", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@TRF0", "Butter -12dB", "Filters", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@ADSR", "Envelope", "Envelopes", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"lLFO", "LFO", "LFOs", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"nCC", "MIDI CC", "MIDI", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal | kMidiControllers},
        {"nCnt", "Note Count", "MIDI", kUnread0x02 | kUnread0x04 | kGlobal},
        {"nVel", "Velocity", "MIDI", kUnread0x02 | kPerVoice | kMidiControllers},
        {"nOffVel", "Release Velocity", "MIDI", kUnread0x02 | kPerVoice},
        {"lFreeDrawStepper", "Freedraw", "LFOs", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"@SMO", "Smoother", "Utility", kUnread0x02 | kUnread0x04 | kPerVoice | kGlobal},
        {"lXY", "X/Y", "Other", kUnread0x02 | kUnread0x04 | kGlobal},
        {"@Plinkette", "Plinkette", "Effects", kUnread0x04 | kGlobal | kMidiControllers},
    };
    return table;
}

const KrvPluginInfo* findModuleDescriptor(const std::string& id)
{
    // The loop variable must stay a reference, since its address is returned: a copy would be gone
    // when the function ends. Ids are compared whole and with case, so @SVF does not match @SVF2.
    for (const KrvPluginInfo& info : moduleDescriptors())
        if (info.id == id)
            return &info;
    // An unknown id is an ordinary outcome, so callers check the pointer before they read a row.
    return nullptr;
}

} // namespace Krv
