#pragma once
// `minihost info`: loads a plug-in and prints what it tells a host and its maker's mini host: name,
// vendor, channels, data folder ('KRV?' 'krv0') and the 'M1n1' keyboard, size and colour answers.
#include <iosfwd>
#include <string>

namespace Minihost {

class InfoCommand {
public:
    // Throws Poco::Exception when the plug-in cannot be loaded.
    static void run(const std::string& plugin, std::ostream& out);
};

} // namespace Minihost
