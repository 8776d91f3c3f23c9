/*
 * Loads a plug-in and prints one line for each thing it reports about itself. The names and
 * channel counts come from PluginInstance, the rest from vendor-specific calls that fill a buffer
 * of ours. An unanswered question prints kNotAnswered and the listing goes on.
 */
#include "hosts/minihost/InfoCommand.h"

#include "hosts/minihost/PluginInstance.h"
#include "plugin/shell/MiniHostProtocol.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <vector>

namespace Minihost {

namespace {

constexpr const char* kNotAnswered = "(not answered)";

// A return of 0 from the call means no answer, so a flag that is itself 0 still prints as "0".
std::string flagAnswer(PluginInstance& plugin, std::int32_t code)
{
    std::int32_t flag = 0;
    if (plugin.vendorSpecific(MiniHost::kMiniHost, code, &flag) == 0)
        return kNotAnswered;
    return std::to_string(flag);
}

std::string hexColour(std::int32_t rgb)
{
    // Room for '#', six digits and the NUL. The mask drops the top byte, which would need more
    // digits: 0x00FF8000 becomes "#FF8000".
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb) & 0xFFFFFFu);
    return text;
}

} // namespace

void InfoCommand::run(const std::string& path, std::ostream& out)
{
    PluginInstance plugin(path, VstHost::Settings{});
    out << "name: " << plugin.name() << '\n';
    out << "vendor: " << plugin.vendor() << '\n';
    out << "inputs: " << plugin.numInputs() << '\n';
    out << "outputs: " << plugin.numOutputs() << '\n';

    // The plug-in writes the path with its NUL only when it fits; the last byte stays a NUL anyway.
    std::vector<char> folder(MiniHost::kDataFolderBufferSize, '\0');
    const bool folderAnswered =
        plugin.vendorSpecific(MiniHost::kQuery, MiniHost::kDataFolder, folder.data()) == MiniHost::kHandled;
    folder.back() = '\0';
    out << "data folder: " << (folderAnswered ? std::string(folder.data()) : std::string(kNotAnswered)) << '\n';

    out << "keyboard (sKbd): " << flagAnswer(plugin, MiniHost::kKeyboardQuery) << '\n';
    out << "size (sSiz): " << flagAnswer(plugin, MiniHost::kSizeQuery) << '\n';
    // One call fills all three entries, in the order in which they are printed below.
    std::int32_t colours[3] = {};
    out << "colours (sCol): ";
    if (plugin.vendorSpecific(MiniHost::kMiniHost, MiniHost::kColorScheme, colours) == 0)
        out << kNotAnswered << '\n';
    else
        out << "foreground " << hexColour(colours[0]) << ", second foreground " << hexColour(colours[1])
            << ", background " << hexColour(colours[2]) << '\n';
}

} // namespace Minihost
