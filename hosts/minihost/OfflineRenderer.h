#pragma once
// Plays a MidiSequence through a plug-in block by block, offline: every event reaches the plug-in in
// the block that holds its frame, with its offset inside that block, and the audio goes to a sink.
#include "hosts/minihost/MidiSequence.h"
#include "hosts/minihost/PluginInstance.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Minihost {

struct RenderSettings {
    std::optional<double> length; // seconds in all; when unset, the input's end plus the tail
    double tail = 2.0; // seconds after the input's end
    // Parameter changes (index, value), set in this order after the resume, before the first block.
    std::vector<std::pair<int, float>> parameters{};
};

class OfflineRenderer {
public:
    // Receives each block: numChannels planar buffers of `frames` frames.
    using Sink = std::function<void(const float* const* channels, int numChannels, int frames)>;
    using Progress = std::function<void(int64_t framesDone, int64_t framesTotal)>;

    // The render's length in frames at `sampleRate`.
    static int64_t totalFrames(const MidiSequence& sequence, const RenderSettings& settings, double sampleRate);

    // Resumes the plug-in, renders, suspends it. Events at or after the end are not sent. The rate
    // and block size are the host's as the render starts (VstHost::beginRender); a reset the host
    // asked for suspends and resumes the plug-in before the next block.
    static void render(PluginInstance& plugin, const MidiSequence& sequence, const RenderSettings& settings,
                       const Sink& sink, const Progress& progress = {});
};

} // namespace Minihost
