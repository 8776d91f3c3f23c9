// aax_testhost: drives an AAX plug-in library through its ACF entry points, as an AAX host would.
#include "hosts/aaxtesthost/AaxTestHostCommand.h"

#include <Poco/Exception.h>

#include <exception>
#include <iostream>

// The exit code tells a script what went wrong: 2 for a command line that does not parse, which
// also prints the usage, 1 for an action that threw, and 0 for success.
int main(int argc, char** argv)
{
    using AaxTestHost::AaxTestHostCommand;
    AaxTestHostCommand::Parsed parsed;
    try {
        parsed = AaxTestHostCommand::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "aax_testhost: " << e.what() << "\n\n" << AaxTestHostCommand::usage();
        return 2;
    }
    try {
        switch (parsed.action) {
        case AaxTestHostCommand::Action::Help:
            std::cout << AaxTestHostCommand::usage();
            return 0;
        case AaxTestHostCommand::Action::Describe:
            AaxTestHostCommand::describe(parsed.plugin, std::cout);
            return 0;
        case AaxTestHostCommand::Action::Render:
            AaxTestHostCommand::render(parsed.render, std::cout, std::cerr);
            return 0;
        }
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception, so its handler must stand first; message()
        // gives the text passed at the throw, while what() gives the name of the exception class.
        std::cerr << "aax_testhost: error: " << e.message() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "aax_testhost: error: " << e.what() << '\n';
    }
    return 1;
}
