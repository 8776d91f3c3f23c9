// krvsample <input> <output.krvs> [--root KEY] [--loop START LENGTH [CROSSFADE [MODE]]] [--name NAME]
// Turns a WAV, AIFF or FLAC file into a sample description and its raw data (output.raw), for
// content authors, and prints what it wrote with the end frame ("E") a region that plays the
// whole sample gives: a region without it is saved whole in every project (docs/content.md).
#include "tools/krvsample/KrvSampleConvert.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::cerr << "usage: krvsample <input.wav|aiff|flac> <output.krvs> [--root KEY]\n"
                 "                 [--loop START LENGTH [CROSSFADE [MODE]]] [--name NAME]\n"
                 "  KEY: MIDI note played at the sample's own pitch (default 60)\n"
                 "  START, LENGTH, CROSSFADE: frames; MODE: 1 linear (default), 0 square root\n";
    return 2;
}

bool number(const std::string& text, int32_t& out)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2)
        return usage();
    KrvSample::Options options;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--root" && i + 1 < args.size()) {
            if (!number(args[++i], options.rootKey) || options.rootKey < 0 || options.rootKey > 127)
                return usage();
        } else if (args[i] == "--name" && i + 1 < args.size()) {
            options.name = args[++i];
        } else if (args[i] == "--loop" && i + 2 < args.size()) {
            if (!number(args[i + 1], options.loopStart) || !number(args[i + 2], options.loopLength))
                return usage();
            i += 2;
            if (i + 1 < args.size() && number(args[i + 1], options.crossfadeLength)) {
                ++i;
                if (i + 1 < args.size() && number(args[i + 1], options.crossfadeMode))
                    ++i;
            }
        } else {
            return usage();
        }
    }
    std::string error;
    KrvSample::Written written;
    if (!KrvSample::convert(args[0], args[1], options, error, &written)) {
        std::cerr << "krvsample: " << error << "\n";
        return 1;
    }
    std::cout << "krvsample: " << args[1] << ": " << written.frames << " frames, " << written.channels
              << (written.channels == 1 ? " channel" : " channels") << " of " << written.bits << " bits at "
              << written.sampleRate << " Hz\n"
              << "krvsample: a region that plays it whole: \"S\": 0, \"E\": " << written.frames << "\n";
    return 0;
}
