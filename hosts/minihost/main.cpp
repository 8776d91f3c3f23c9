// minihost: renders MIDI through a Linux VST 2 plug-in into a WAV file, describes a plug-in, or
// takes a screenshot of its editor.
#include "hosts/minihost/CommandLine.h"
#include "hosts/minihost/EditorCommand.h"
#include "hosts/minihost/InfoCommand.h"
#include "hosts/minihost/RenderCommand.h"

#include <Poco/Exception.h>

#include <unistd.h>

#include <exception>
#include <iostream>

// Exit status: 0 on success or help, 1 when a command fails, 2 when the command line is refused.
int main(int argc, char** argv)
{
    using Minihost::CommandLine;
    CommandLine::Parsed parsed;
    try {
        // Skips the program name in argv[0].
        parsed = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Poco::Exception& e) {
        std::cerr << "minihost: " << e.message() << "\n\n" << CommandLine::usage();
        return 2;
    }
    if (parsed.action == CommandLine::Action::Help) {
        std::cout << CommandLine::usage();
        return 0;
    }

    try {
        if (parsed.action == CommandLine::Action::Info) {
            Minihost::InfoCommand::run(parsed.infoPlugin, std::cout);
            return 0;
        }
        if (parsed.action == CommandLine::Action::Editor) {
            Minihost::EditorCommand::run(parsed.editor, std::cout);
            return 0;
        }
        // Reached when no other action matched. The last argument tells the render whether stderr
        // is a terminal.
        Minihost::RenderCommand::run(parsed.render, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
        // Poco::Exception derives from std::exception, so its handler has to come first; message()
        // carries the detail text, where what() would give just the kind of exception.
        return 0;
    } catch (const Poco::Exception& e) {
        std::cerr << "minihost: error: " << e.message() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "minihost: error: " << e.what() << '\n';
    }
    return 1;
}
