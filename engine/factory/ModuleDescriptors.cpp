#include "engine/factory/ModuleDescriptors.h"

namespace Krv {

const std::vector<KrvPluginInfo>& moduleDescriptors()
{
    static const std::vector<KrvPluginInfo> table = {
        {"@FxBus", "FX Bus", "Routing", 212},
        {"@KrvInstrument", ".KrvInstrument", "", 1},
        {"@Layer", "Layer", "", 0},
        {"@LayerGlobalOscParameters", "GlobalOsc", "", 10},
        {"@Sampler", "Sampler", "", 10},
        {"@SCycle", "Additive Osc", "", 10},
        {"@BusSend", "Bus Send", "Routing", 58},
        {"@ParallelChain", "FX Group", "Routing", 94},
        {"@Chorus", "Vintage Chorus", "Effects", 286},
        {"@Compressor", "Compressor", "Dynamics", 30},
        {"@Delay", "Stereo Delay", "Effects", 286},
        {"@Gain", "Gain", "Utility", 62},
        {"@Limiter", "Limiter", "Dynamics", 62},
        {"@Phaser", "Phaser", "Effects", 30},
        {"@OVERB", "Matrix Reverb", "Reverb", 22},
        {"@Waveguide", "Waveguide", "Effects", 30},
        {"@SineShaper", "Sine Shaper", "Distortion", 62},
        {"@Mono", "Mono", "Utility", 62},
        {"@SVF", "2-pole multi", "Filters", 30},
        {"@SVF2", "4-pole multi", "Filters", 62},
        {"@TRF", "Butter -24dB", "Filters", 30},
        {"@TRF0", "Butter -12dB", "Filters", 30},
        {"@ADSR", "Envelope", "Envelopes", 30},
        {"lLFO", "LFO", "LFOs", 30},
        {"nCC", "MIDI CC", "MIDI", 94},
        {"nCnt", "Note Count", "MIDI", 22},
        {"nVel", "Velocity", "MIDI", 74},
        {"nOffVel", "Release Velocity", "MIDI", 10},
        {"lFreeDrawStepper", "Freedraw", "LFOs", 30},
        {"@SMO", "Smoother", "Utility", 30},
        {"lXY", "X/Y", "Other", 22},
        {"@Plinkette", "Plinkette", "Effects", 84},
    };
    return table;
}

const KrvPluginInfo* findModuleDescriptor(const std::string& id)
{
    for (const KrvPluginInfo& info : moduleDescriptors())
        if (info.id == id)
            return &info;
    return nullptr;
}

} // namespace Krv
