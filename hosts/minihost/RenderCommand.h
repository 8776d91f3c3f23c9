#pragma once
// `minihost render`: reads the input (MIDI file or note list), loads the plug-in, renders and writes the
// WAV file, reporting on the way.
#include <iosfwd>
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
};

class RenderCommand {
public:
    // Throws Poco::Exception (and std::exception) on failure; the output file and the state file are
    // then left as they were.
    // `out` gets the summary of the written file; `log` the plug-in's name, warnings and progress on long
    // renders (rewritten in place when `interactive`).
    static void run(const RenderOptions& options, std::ostream& out, std::ostream& log, bool interactive);
};

} // namespace Minihost
