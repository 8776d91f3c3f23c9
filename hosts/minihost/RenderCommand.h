#pragma once
// `minihost render`: reads the input (MIDI file or note list), loads the plug-in, renders and writes the
// WAV file, reporting on the way.
#include <iosfwd>
#include <optional>
#include <string>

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
};

class RenderCommand {
public:
    // Throws Poco::Exception (and std::exception) on failure; the output file is then left as it was.
    // `out` gets the summary of the written file; `log` the plug-in's name, warnings and progress on long
    // renders (rewritten in place when `interactive`).
    static void run(const RenderOptions& options, std::ostream& out, std::ostream& log, bool interactive);
};

} // namespace Minihost
