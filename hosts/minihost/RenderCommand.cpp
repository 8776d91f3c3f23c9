/*
 * Carries out one render from the parsed options to a finished WAV file and, if asked, a saved
 * plug-in state. The inputs are read first, then the plug-in is opened, checked against the
 * options and given its state, and only then is the output writer created. The renderer's sink
 * feeds that writer while also tracking the peak and any non-finite samples. Both files are
 * committed at the end, so an exception on the way leaves run before either commit. Messages
 * during the work go to log, and the closing summary to out.
 */
#include "hosts/minihost/RenderCommand.h"

#include "hosts/minihost/MidiInput.h"
#include "hosts/minihost/NoteList.h"
#include "hosts/minihost/OfflineRenderer.h"
#include "hosts/minihost/PluginInstance.h"
#include "hosts/minihost/StateFile.h"
#include "hosts/minihost/WavWriter.h"

#include <Poco/Exception.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <ostream>
#include <vector>

namespace Minihost {

namespace {

// Plug-ins may switch the C locale; numbers are printed without it.
std::string fixed(double value, int decimals)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars reports an error when the text would not fit the buffer; the number then shows as a
    // question mark.
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

// One line on the log while a render takes more than a moment: rewritten in place on a terminal,
// a line each few seconds otherwise.
class ProgressLine {
public:
    // The first line is due a second after construction, so a render that finishes sooner prints
    // no progress.
    ProgressLine(std::ostream& log, bool interactive, int64_t total, double sampleRate)
        : log_(log), interactive_(interactive), total_(total), sampleRate_(sampleRate),
          next_(Clock::now() + std::chrono::seconds(1))
    {
    }

    // Called after each block; the clock test limits output to about four lines a second on a
    // terminal, or one every five seconds elsewhere.
    void update(int64_t done)
    {
        const auto now = Clock::now();
        if (now < next_)
            return;
        next_ = now + (interactive_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000));
        print(done);
    }

    // Does nothing unless a line was shown. Otherwise it brings the line to 100% and ends it,
    // since terminal lines are printed without a newline and later messages would run into it.
    void finish()
    {
        if (shown_) {
            print(total_);
            if (interactive_)
                log_ << '\n';
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    void print(int64_t done)
    {
        // A render of no frames counts as complete, which also avoids a division by zero. 48000 of
        // 240000 frames gives 20.
        const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
        log_ << (interactive_ ? "\r" : "") << "minihost: rendering " << fixed(done / sampleRate_, 1) << " of "
             << fixed(total_ / sampleRate_, 1) << " s (" << percent << "%)" << (interactive_ ? "" : "\n")
             << std::flush;
        shown_ = true;
    }

    std::ostream& log_;
    bool interactive_;
    int64_t total_;
    double sampleRate_;
    Clock::time_point next_;
    bool shown_ = false;
};

} // namespace

void RenderCommand::run(const RenderOptions& options, std::ostream& out, std::ostream& log, bool interactive)
{
    const MidiSequence sequence =
        options.notes ? NoteList::toSequence(NoteList::load(options.input)) : MidiInput::load(options.input);
    // Only a warning: the render goes on, and its length still follows from the options and the
    // input's end.
    if (sequence.events.empty())
        log << "minihost: warning: " << options.input << " holds no notes or other channel messages\n";

    // Read before the plug-in opens, so that a missing file stops the render before anything plays.
    const std::vector<char> state = options.loadState.empty() ? std::vector<char>() : StateFile::read(options.loadState);

    const RenderSettings settings{options.length, options.tail, options.parameters};
    PluginInstance plugin(options.plugin,
                          VstHost::Settings{static_cast<double>(options.sampleRate),
                                            options.blockSize,
                                            options.processLevel.value_or(kVstProcessLevelOffline)});
    // OfflineRenderer sets the parameters only once the render is under way, so testing here stops
    // a bad index before the output writer exists and lets the message name the option. With 10
    // parameters, index 10 is already out of range.
    for (const auto& [index, value] : options.parameters)
        if (index >= plugin.numParameters())
            throw Poco::InvalidArgumentException("--param " + std::to_string(index) + ": the plug-in " +
                                                 plugin.name() + " has " + std::to_string(plugin.numParameters()) +
                                                 " parameters");
    // Saving needs chunks as much as loading does, and testing now avoids a full render whose
    // state could not be saved.
    if ((!options.loadState.empty() || !options.saveState.empty()) && !plugin.hasChunks())
        throw Poco::InvalidArgumentException("the plug-in " + plugin.name() +
                                             " keeps no state in chunks: it cannot load or save a state");
    // The state goes in before the render sets options.parameters, so those values are applied on
    // top of the loaded state.
    if (!state.empty())
        plugin.setState(state);
    plugin.host().describeRender(options.input, options.output, plugin.numOutputs());
    plugin.host().setFollowsConfiguredTempo(options.notes);
    // What the plug-in configured while it opened counts from this render on.
    plugin.host().beginRender();
    // Taken from the host after beginRender, not from the options, because the plug-in's
    // configuration may have changed it. The frame total, the WAV header and the times printed all
    // use this rate.
    const double rate = plugin.host().settings().sampleRate;
    // The renderer works out its length with the same function and settings, so the writer is told
    // the number of frames it will receive.
    const int64_t total = OfflineRenderer::totalFrames(sequence, settings, rate);

    log << "minihost: " << plugin.name() << (plugin.vendor().empty() ? "" : " (" + plugin.vendor() + ")") << ", "
        << plugin.numOutputs() << " output(s)" << (plugin.isSynth() ? "" : ", not flagged as an instrument")
        << '\n';

    const int channels = plugin.numOutputs();
    // The limit depends on the channel count, which is known only once the plug-in is open.
    if (total > WavWriter::maxFrames(channels))
        throw Poco::InvalidArgumentException("the render is too long for a WAV file of " +
                                             std::to_string(channels) + " channels");
    WavWriter wav(options.output, channels, static_cast<int>(rate), total);

    ProgressLine progress(log, interactive, total, rate);
    float peak = 0.0f;
    int64_t nonFinite = 0;
    OfflineRenderer::render(
        plugin, sequence, settings,
        [&](const float* const* buffers, int numChannels, int frames) {
            for (int c = 0; c < numChannels; ++c)
                for (int f = 0; f < frames; ++f) {
                    const float v = buffers[c][f];
                    // One infinity would swamp the peak, so non-finite samples are counted apart.
                    // They are still passed to the writer as they are.
                    if (std::isfinite(v))
                        peak = std::max(peak, std::fabs(v));
                    else
                        ++nonFinite;
                }
            wav.write(buffers, frames);
        },
        [&](int64_t done, int64_t) { progress.update(done); });
    progress.finish();

    // The state is asked for before either file is moved into place, so that a plug-in without one
    // leaves both files as they were.
    std::optional<StateFile> stateFile;
    // Asked for after the render, so the saved state includes the parameters set for it and
    // whatever playing changed.
    if (!options.saveState.empty())
        stateFile.emplace(options.saveState, plugin.getState());
    wav.commit();
    if (stateFile)
        stateFile->commit();

    if (nonFinite > 0)
        log << "minihost: warning: the plug-in produced " << nonFinite << " samples that are not numbers\n";
    // The peak is relative to full scale 1.0: 0.5 gives 20 * log10(0.5), printed as -6.0 dBFS.
    // Zero has no finite logarithm, so it is reported as silent.
    out << "minihost: wrote " << options.output << " (" << WavWriter::kFormatName << ", " << channels
        << " channel(s), " << static_cast<int>(rate) << " Hz, " << fixed(total / rate, 3) << " s, peak "
        << (peak > 0.0f ? fixed(20.0 * std::log10(peak), 1) + " dBFS" : std::string("silent")) << ")\n";
}

} // namespace Minihost
