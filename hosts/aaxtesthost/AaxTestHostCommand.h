#pragma once
// The commands of `aax_testhost`: `describe` prints what a plug-in registers, `render` plays MIDI
// through its one effect as an AAX host would and writes a WAV file of 32-bit float samples.
#include "hosts/minihost/RenderOptions.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace AaxTestHost {

// The options of `minihost render`, read by the same parser with the same limits.
using RenderOptions = Minihost::RenderOptions;

class AaxTestHostCommand {
public:
    enum class Action { Describe, Render, Help };
    struct Parsed {
        Action action = Action::Help;
        std::string plugin; // describe
        RenderOptions render;
    };

    // `args` without the program name. Throws std::invalid_argument with the reason.
    static Parsed parse(const std::vector<std::string>& args);
    static std::string usage();

    // Both throw (std::exception, Poco::Exception) on failure.
    static void describe(const std::string& plugin, std::ostream& out);
    static void render(const RenderOptions& options, std::ostream& out, std::ostream& log);
};

} // namespace AaxTestHost
