/*
 * Turns command-line words into a RenderOptions. parse() walks the arguments once, looks up each
 * option by name in kOptions and lets that entry's setter convert and store the value; the
 * remaining words go back to the caller in order. Once the caller has placed those as file names,
 * checkFiles() tests the result. A conversion must consume its whole text and land in range, or it
 * throws before anything is stored for that option. Options met earlier in the same call stay set
 * when a later one throws.
 */
#include "hosts/minihost/RenderOptionParser.h"

#include "hosts/minihost/MidiSequence.h"

#include <Poco/Exception.h>

#include <charconv>
#include <cmath>
#include <utility>

namespace Minihost {

namespace {

// Both limits are inclusive. std::from_chars skips no leading space and takes no plus sign, so "
// 512" and "+512" are refused.
int parseInt(const std::string& option, const std::string& text, int low, int high)
{
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing end with the end of the text refuses "48k", where reading stops after 48. A number
    // too large for int leaves value at 0, which is in range for --process-level, so the error
    // code must be tested as well as the limits.
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
        throw Poco::InvalidArgumentException(option + " takes a whole number from " + std::to_string(low) + " to " +
                                             std::to_string(high) + ", got \"" + text + "\"");
    return value;
}

// The fixed format refuses exponents: "1e3" stops at the "e" and fails the end test, while "2.5"
// gives 2.5.
double parseSeconds(const std::string& option, const std::string& text)
{
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // std::from_chars accepts "inf" and "nan", and a NaN would pass both range comparisons, hence
    // the isfinite test. The message spells out the limit, so it has to be changed together with
    // kMaxRenderSeconds.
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
    // Without an index, as in "=0.5", eq is 0 and the text is refused.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Poco::InvalidArgumentException(reason);
    int index = 0;
    // The index must end exactly at the equals sign: "3=0.25" yields {3, 0.25f}, while "3x=0.25"
    // stops at the "x" and throws.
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

// loadState and saveState are empty when their option was not given, so an explicit
// "--save-state=" is refused here instead of looking like an absent option.
std::string stateFileName(const std::string& option, const std::string& value)
{
    if (value.empty())
        throw Poco::InvalidArgumentException(option + " needs a file name");
    return value;
}

// The options, each with what it sets: the one list of names and limits both hosts read.
struct Option {
    // A plain function pointer is enough because the setters capture nothing, and it lets the
    // table be constexpr.
    const char* name;
    void (*set)(const std::string& option, const std::string& value, RenderOptions& r);
};

// Repeating an option overwrites its earlier value, except for --param, which appends and so keeps
// the order of the command line.
constexpr Option kOptions[] = {
    {"--rate",
     [](const std::string& o, const std::string& v, RenderOptions& r) { r.sampleRate = parseInt(o, v, 8000, 384000); }},
    {"--block",
     [](const std::string& o, const std::string& v, RenderOptions& r) { r.blockSize = parseInt(o, v, 1, 16384); }},
    {"--length", [](const std::string& o, const std::string& v, RenderOptions& r) { r.length = parseSeconds(o, v); }},
    {"--tail", [](const std::string& o, const std::string& v, RenderOptions& r) { r.tail = parseSeconds(o, v); }},
    {"--notes",
     [](const std::string&, const std::string& v, RenderOptions& r) {
         // One option sets two fields. An empty name passes here; checkFiles() refuses an empty
         // input.
         r.notes = true;
         r.input = v;
     }},
    {"--param",
     [](const std::string& o, const std::string& v, RenderOptions& r) {
         r.parameters.push_back(parseParameter(o, v));
     }},
    {"--load-state",
     [](const std::string& o, const std::string& v, RenderOptions& r) { r.loadState = stateFileName(o, v); }},
    {"--save-state",
     [](const std::string& o, const std::string& v, RenderOptions& r) { r.saveState = stateFileName(o, v); }},
    {"--process-level",
     [](const std::string& o, const std::string& v, RenderOptions& r) { r.processLevel = parseInt(o, v, 0, 4); }},
};

// Names must match in full, without abbreviations; nullptr means the option is unknown.
const Option* findOption(const std::string& name)
{
    for (const Option& option : kOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

} // namespace

std::vector<std::string> RenderOptionParser::parse(const std::vector<std::string>& args, size_t first,
                                                   RenderOptions& options)
{
    std::vector<std::string> positional;
    for (size_t i = first; i < args.size(); ++i) {
        std::string arg = args[i];
        // Words with a single dash, such as "-" or "-x", count as file arguments.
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
        // The split is at the first equals sign, so "--param=3=0.5" becomes "--param" with the
        // value "3=0.5". hasValue tells "--rate=", an empty value for the setter to refuse, from
        // "--rate", whose value is the next word.
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        const Option* option = findOption(arg);
        if (option == nullptr)
            throw Poco::InvalidArgumentException("unknown option " + arg);
        if (!hasValue) {
            if (i + 1 >= args.size())
                throw Poco::InvalidArgumentException(arg + " needs a value");
            // The next word is taken whatever it looks like, and advancing i keeps the loop from
            // reading it again: "--tail --rate" hands "--rate" to parseSeconds, which throws.
            value = args[++i];
        }
        option->set(arg, value, options);
    }
    return positional;
}

void RenderOptionParser::checkFiles(const RenderOptions& options)
{
    if (options.input.empty() || options.plugin.empty() || options.output.empty())
        throw Poco::InvalidArgumentException("a file name is empty");
    // output is known to be non-empty by now, so a saveState that was never set cannot match it.
    if (options.saveState == options.output)
        throw Poco::InvalidArgumentException("--save-state names the output file");
}

std::string RenderOptionParser::help()
{
    // The defaults are typed out here and have to be kept in step with the initialisers in
    // RenderOptions: 48000, 512 and 2 seconds.
    return "  --rate HZ          sample rate (default 48000)\n"
           "  --block FRAMES     frames per process call (default 512)\n"
           "  --length SECONDS   length of the render; overrides the input's length\n"
           "  --tail SECONDS     time rendered after the input's last event (default 2)\n"
           "  --notes FILE       play a note list instead of a MIDI file\n"
           "  --param INDEX=VALUE  set a parameter (value 0 to 1) before the first block; repeatable\n"
           "  --load-state FILE  restore the plug-in's state (its chunk) from FILE before playing\n"
           "  --save-state FILE  write the plug-in's state (its chunk) to FILE after the render\n"
           "  --process-level N  answer N (0 to 4) to a VST 2 plug-in's process-level question\n"
           "                     (default 4, offline; 0: not supported, 2: real time)\n";
}

} // namespace Minihost
