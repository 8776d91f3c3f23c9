#pragma once
// The command line of `minihost`.
#include "hosts/minihost/EditorCommand.h"
#include "hosts/minihost/RenderCommand.h"

#include <string>
#include <vector>

namespace Minihost {

class CommandLine {
public:
    enum class Action { Render, Info, Editor, Help };

    struct Parsed {
        Action action = Action::Help;
        RenderOptions render;
        std::string infoPlugin; // `minihost info PLUGIN.so`
        EditorOptions editor;   // `minihost editor PLUGIN.so OUT.png [--idle N]`
    };

    // `args` without the program name. Throws Poco::InvalidArgumentException with the reason.
    static Parsed parse(const std::vector<std::string>& args);

    static std::string usage();
};

} // namespace Minihost
