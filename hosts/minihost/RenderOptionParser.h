#pragma once
// The options of a render, one parser for every render host's command line, so that `minihost
// render` and `aax_testhost render` take the same options with the same limits and the same messages.
// The hosts differ only in the order of their file arguments, which each reads itself.
#include "hosts/minihost/RenderOptions.h"

#include <string>
#include <vector>

namespace Minihost {

class RenderOptionParser {
public:
    // Reads the options in `args` from `first` on into `options` ("--rate 44100" or "--rate=44100");
    // returns the other arguments in order, and every argument after "--" as one of them.
    // Throws Poco::InvalidArgumentException with the reason.
    static std::vector<std::string> parse(const std::vector<std::string>& args, size_t first,
                                          RenderOptions& options);

    // The checks once the host has put the file arguments in place. Throws as parse does.
    static void checkFiles(const RenderOptions& options);

    // The options' lines of a usage text.
    static std::string help();
};

} // namespace Minihost
