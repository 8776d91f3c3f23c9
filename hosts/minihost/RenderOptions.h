#pragma once
// What a render host renders: the plug-in, the input and output files, the audio settings, the host
// parameters to set and the state files. `minihost render` and `aax_testhost render` read the same
// options into it with the same limits (RenderOptionParser).
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Minihost {

struct RenderOptions {
    std::string plugin;
    std::string input; // a MIDI file, or a note list when `notes` is set
    bool notes = false;
    std::string output;
    int sampleRate = 48000;
    int blockSize = 512;
    std::optional<double> length;
    double tail = 2.0;
    // Host parameter changes (index, value 0..1), set in this order after the resume, before the first block.
    std::vector<std::pair<int, float>> parameters;
    // The plug-in's state (its chunk) read from this file after open, before the resume.
    std::string loadState;
    // The plug-in's state written to this file after the render.
    std::string saveState;
    // The answer to a VST 2 plug-in's audioMasterGetCurrentProcessLevel (a test tool: the hosts
    // that answer 0 or 2); unset: offline (4).
    std::optional<int> processLevel;
};

} // namespace Minihost
