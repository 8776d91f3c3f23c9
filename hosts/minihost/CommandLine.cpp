#include "hosts/minihost/CommandLine.h"

#include "hosts/minihost/MidiSequence.h"

#include <Poco/Exception.h>

#include <charconv>
#include <cmath>
#include <utility>

namespace Minihost {

namespace {

int parseInt(const std::string& option, const std::string& text, int low, int high)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw Poco::InvalidArgumentException(option + " takes a whole number from " + std::to_string(low) + " to " +
                                             std::to_string(high) + ", got \"" + text + "\"");
    return value;
}

double parseSeconds(const std::string& option, const std::string& text)
{
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0.0 ||
        value > kMaxRenderSeconds)
        throw Poco::InvalidArgumentException(option + " takes seconds from 0 to 86400, got \"" + text + "\"");
    return value;
}

// "INDEX=VALUE": a parameter index and a value from 0 to 1.
std::pair<int, float> parseParameter(const std::string& option, const std::string& text)
{
    const std::string reason = option + " takes INDEX=VALUE, a parameter index from 0 and a value from 0 to 1, got \"" +
                               text + "\"";
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Poco::InvalidArgumentException(reason);
    int index = 0;
    auto [indexEnd, indexError] = std::from_chars(text.data(), text.data() + eq, index);
    if (indexError != std::errc() || indexEnd != text.data() + eq || index < 0)
        throw Poco::InvalidArgumentException(reason);
    const char* first = text.data() + eq + 1;
    const char* last = text.data() + text.size();
    double value = 0.0;
    auto [valueEnd, valueError] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (first == last || valueError != std::errc() || valueEnd != last || !std::isfinite(value) || value < 0.0 ||
        value > 1.0)
        throw Poco::InvalidArgumentException(reason);
    return {index, static_cast<float>(value)};
}

} // namespace

std::string CommandLine::usage()
{
    return "usage: minihost render PLUGIN.so INPUT.mid OUTPUT.wav [options]\n"
           "       minihost render PLUGIN.so OUTPUT.wav --notes NOTES.txt [options]\n"
           "       minihost info PLUGIN.so\n"
           "       minihost editor PLUGIN.so OUTPUT.png [--idle N | --until-closed]\n"
           "\n"
           "Renders MIDI through a Linux VST 2 plug-in into a WAV file (32-bit float). \"info\" prints the\n"
           "plug-in's name, vendor, channels, data folder and its answers to the mini host's questions.\n"
           "\"editor\" opens the plug-in's editor in a window on $DISPLAY, sends N idle calls (default 10), or\n"
           "with --until-closed idle calls until the window is closed, and saves a screenshot of it.\n"
           "\n"
           "options:\n"
           "  --rate HZ          sample rate (default 48000)\n"
           "  --block FRAMES     frames per process call (default 512)\n"
           "  --length SECONDS   length of the render; overrides the input's length\n"
           "  --tail SECONDS     time rendered after the input's last event (default 2)\n"
           "  --notes FILE       play a note list instead of a MIDI file\n"
           "  --param INDEX=VALUE  set a parameter (value 0 to 1) before the first block; repeatable\n"
           "  --load-state FILE  restore the plug-in's state (its chunk) from FILE before playing\n"
           "  --save-state FILE  write the plug-in's state (its chunk) to FILE after the render\n"
           "  -h, --help         show this text\n"
           "\n"
           "A note list has one note a line, \"time_seconds note velocity duration_seconds [channel]\",\n"
           "e.g. \"0.5 60 100 0.25\": note 60 (middle C) at 0.5 s, velocity 100, 0.25 s long, channel 1\n"
           "(1 to 16). '#' starts a comment; blank lines are ignored.\n";
}

CommandLine::Parsed CommandLine::parse(const std::vector<std::string>& args)
{
    Parsed parsed;
    if (args.empty())
        throw Poco::InvalidArgumentException("no command given");
    if (args[0] == "help")
        return parsed;
    for (const std::string& a : args)
        if (a == "-h" || a == "--help")
            return parsed;
    if (args[0] == "info") {
        if (args.size() != 2 || args[1].empty() || args[1].compare(0, 2, "--") == 0)
            throw Poco::InvalidArgumentException("info takes PLUGIN.so alone");
        parsed.action = Action::Info;
        parsed.infoPlugin = args[1];
        return parsed;
    }
    if (args[0] == "editor") {
        parsed.action = Action::Editor;
        std::vector<std::string> positional;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--idle") {
                if (i + 1 >= args.size())
                    throw Poco::InvalidArgumentException("--idle needs a count");
                const std::string& text = args[++i];
                int count = -1;
                try {
                    std::size_t used = 0;
                    count = std::stoi(text, &used);
                    if (used != text.size())
                        count = -1;
                } catch (...) {
                    count = -1;
                }
                if (count < 0 || count > 100000)
                    throw Poco::InvalidArgumentException("--idle takes a count from 0 to 100000, got \"" + text + "\"");
                parsed.editor.idleCalls = count;
            } else if (args[i] == "--until-closed") {
                parsed.editor.untilClosed = true;
            } else if (args[i].compare(0, 2, "--") == 0) {
                throw Poco::InvalidArgumentException("unknown option \"" + args[i] + "\" for editor");
            } else {
                positional.push_back(args[i]);
            }
        }
        if (positional.size() != 2)
            throw Poco::InvalidArgumentException("editor takes PLUGIN.so and OUTPUT.png");
        parsed.editor.plugin = positional[0];
        parsed.editor.output = positional[1];
        return parsed;
    }
    if (args[0] != "render")
        throw Poco::InvalidArgumentException("unknown command \"" + args[0] + "\"");

    parsed.action = Action::Render;
    RenderOptions& r = parsed.render;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        std::string value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        if (arg != "--rate" && arg != "--block" && arg != "--length" && arg != "--tail" && arg != "--notes" &&
            arg != "--param" && arg != "--load-state" && arg != "--save-state")
            throw Poco::InvalidArgumentException("unknown option " + arg);
        if (!hasValue) {
            if (i + 1 >= args.size())
                throw Poco::InvalidArgumentException(arg + " needs a value");
            value = args[++i];
        }
        if (arg == "--rate")
            r.sampleRate = parseInt(arg, value, 8000, 384000);
        else if (arg == "--block")
            r.blockSize = parseInt(arg, value, 1, 16384);
        else if (arg == "--length")
            r.length = parseSeconds(arg, value);
        else if (arg == "--tail")
            r.tail = parseSeconds(arg, value);
        else if (arg == "--param")
            r.parameters.push_back(parseParameter(arg, value));
        else if (arg == "--load-state" || arg == "--save-state") {
            if (value.empty())
                throw Poco::InvalidArgumentException(arg + " needs a file name");
            (arg == "--load-state" ? r.loadState : r.saveState) = value;
        } else {
            r.notes = true;
            r.input = value;
        }
    }

    if (r.notes) {
        if (positional.size() != 2)
            throw Poco::InvalidArgumentException("with --notes, give PLUGIN.so and OUTPUT.wav");
        r.plugin = positional[0];
        r.output = positional[1];
    } else {
        if (positional.size() != 3)
            throw Poco::InvalidArgumentException("give PLUGIN.so, INPUT.mid and OUTPUT.wav");
        r.plugin = positional[0];
        r.input = positional[1];
        r.output = positional[2];
    }
    if (r.input.empty() || r.plugin.empty() || r.output.empty())
        throw Poco::InvalidArgumentException("a file name is empty");
    if (r.saveState == r.output)
        throw Poco::InvalidArgumentException("--save-state names the output file");
    return parsed;
}

} // namespace Minihost
