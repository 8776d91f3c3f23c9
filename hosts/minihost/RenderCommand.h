#pragma once
// `minihost render`: reads the input (MIDI file or note list), loads the plug-in, renders and writes the
// WAV file, reporting on the way.
#include "hosts/minihost/RenderOptions.h"

#include <iosfwd>

namespace Minihost {

class RenderCommand {
public:
    // Throws Poco::Exception (and std::exception) on failure; the output file and the state file are
    // then left as they were.
    // `out` gets the summary of the written file; `log` the plug-in's name, warnings and progress on long
    // renders (rewritten in place when `interactive`).
    static void run(const RenderOptions& options, std::ostream& out, std::ostream& log, bool interactive);
};

} // namespace Minihost
