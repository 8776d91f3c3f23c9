/*
 * Turns the arguments of `minihost` into a Parsed value that names one action and carries that
 * action's options. CommandLine::parse looks at the first word and passes the whole list to the
 * matching helper, so the helpers find the command itself at index 0. Render options and their
 * help text come from RenderOptionParser. A bad argument ends in a Poco::InvalidArgumentException
 * whose text is the reason.
 */
#include "hosts/minihost/CommandLine.h"

#include "hosts/minihost/RenderOptionParser.h"

#include <Poco/Exception.h>

namespace Minihost {

namespace {

// `minihost info PLUGIN.so`
std::string parseInfo(const std::vector<std::string>& args)
{
    // The size counts the word "info" too, so 2 means one operand. A leading "--" is refused here
    // so that a mistyped option is not taken for a plug-in path.
    if (args.size() != 2 || args[1].empty() || args[1].compare(0, 2, "--") == 0)
        throw Poco::InvalidArgumentException("info takes PLUGIN.so alone");
    return args[1];
}

// Text that is no number, a number too large for int and trailing characters all end as -1, so one
// range check reports them. For "12x", stoi reads 12 but uses 2 of the 3 characters, which makes
// it -1.
int parseIdleCount(const std::string& text)
{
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
    return count;
}

// `minihost editor PLUGIN.so OUTPUT.png [--idle N | --until-closed]`
EditorOptions parseEditor(const std::vector<std::string>& args)
{
    EditorOptions editor;
    std::vector<std::string> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--idle") {
            if (i + 1 >= args.size())
                throw Poco::InvalidArgumentException("--idle needs a count");
            // The pre-increment steps over the count, so the loop does not see it again as a
            // positional argument.
            editor.idleCalls = parseIdleCount(args[++i]);
        } else if (args[i] == "--until-closed") {
            // The two options may come together; the idle loop in EditorCommand::run then ignores
            // the count.
            editor.untilClosed = true;
        } else if (args[i].compare(0, 2, "--") == 0) {
            throw Poco::InvalidArgumentException("unknown option \"" + args[i] + "\" for editor");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2)
        throw Poco::InvalidArgumentException("editor takes PLUGIN.so and OUTPUT.png");
    editor.plugin = positional[0];
    editor.output = positional[1];
    return editor;
}

// `minihost render PLUGIN.so INPUT.mid OUTPUT.wav [options]`, or with --notes PLUGIN.so OUTPUT.wav.
RenderOptions parseRender(const std::vector<std::string>& args)
{
    RenderOptions r;
    // Parsing starts at index 1, past the command word. Options go into r and the rest comes back
    // in order; how many are needed depends on r.notes, so the count is checked afterwards.
    const std::vector<std::string> positional = RenderOptionParser::parse(args, 1, r);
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
    // Must follow the assignments above, as it is given the paths through r.
    RenderOptionParser::checkFiles(r);
    return r;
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
           "options:\n" +
           RenderOptionParser::help() +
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
    // A default Parsed already has the action Help, so returning it untouched asks for the usage
    // text.
    if (args[0] == "help")
        return parsed;
    // A help flag wins wherever it stands and before the rest is checked: "render --bogus -h"
    // shows the help instead of an error.
    for (const std::string& a : args)
        if (a == "-h" || a == "--help")
            return parsed;
    if (args[0] == "info") {
        parsed.infoPlugin = parseInfo(args);
        parsed.action = Action::Info;
    } else if (args[0] == "editor") {
        parsed.editor = parseEditor(args);
        parsed.action = Action::Editor;
    } else if (args[0] == "render") {
        parsed.render = parseRender(args);
        parsed.action = Action::Render;
    } else {
        throw Poco::InvalidArgumentException("unknown command \"" + args[0] + "\"");
    }
    return parsed;
}

} // namespace Minihost
