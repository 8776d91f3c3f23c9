/*
 * Parses the command line, then either prints what a plug-in registers or renders a MIDI file or
 * note list through it to a WAV file. Both actions load the library, start it, register the
 * plug-in and shut the library down last, with the instance gone by then. A render reads its input
 * files first, applies state and parameters, then goes block by block: gather the events, set the
 * transport, render, measure the peak, write, idle. Output files are committed only after the last
 * block.
 */
#include "hosts/aaxtesthost/AaxTestHostCommand.h"

#include "hosts/aaxtesthost/AaxInstance.h"
#include "hosts/aaxtesthost/AaxPluginLibrary.h"
#include "hosts/minihost/MidiInput.h"
#include "hosts/minihost/NoteList.h"
#include "hosts/minihost/OfflineRenderer.h"
#include "hosts/minihost/RenderOptionParser.h"
#include "hosts/minihost/StateFile.h"
#include "hosts/minihost/WavWriter.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>

namespace AaxTestHost {

namespace {

constexpr double kTicksPerQuarter = 960000.0;

// The highest byte comes first, so 0x41424344 reads "ABCD".
std::string fourCC(AAX_CPropertyValue value)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF);
    return text;
}

std::string stem(AAX_CPropertyValue value)
{
    return value == AAX_eStemFormat_Mono ? "mono" : value == AAX_eStemFormat_Stereo ? "stereo" : std::to_string(value);
}

// The stereo component, else the first.
size_t chooseComponent(const EffectRecord& effect)
{
    for (size_t i = 0; i < effect.components.size(); ++i)
        if (effect.components[i].property(AAX_eProperty_OutputStemFormat) == AAX_eStemFormat_Stereo)
            return i;
    // An empty list passes through the loop untouched and is caught here, so index 0 is valid
    // whenever it is returned.
    if (effect.components.empty())
        throw std::runtime_error("the effect has no component");
    return 0;
}

// `render PLUGIN.so OUTPUT.wav INPUT.mid [options]`, or with --notes PLUGIN.so OUTPUT.wav.
RenderOptions parseRender(const std::vector<std::string>& args)
{
    RenderOptions r;
    const std::vector<std::string> positional = Minihost::RenderOptionParser::parse(args, 1, r);
    const size_t wanted = r.notes ? 2 : 3;
    if (positional.size() != wanted)
        throw std::invalid_argument(r.notes ? "render takes PLUGIN.so OUT.wav --notes FILE"
                                            : "render takes PLUGIN.so OUT.wav IN.mid (or --notes FILE)");
    r.plugin = positional[0];
    r.output = positional[1];
    // With --notes there is no third positional argument, and the input path stays as the option
    // parser left it.
    if (!r.notes)
        r.input = positional[2];
    if (r.processLevel)
        throw std::invalid_argument("--process-level is a VST 2 host's answer; an AAX host reports no process level");
    Minihost::RenderOptionParser::checkFiles(r);
    return r;
}

// The plug-in's own chunk (not the host's controls chunk), the one a state file holds; 0 for none.
uint32_t pluginChunkId(AAX_IEffectParameters& parameters)
{
    int32_t count = 0;
    parameters.GetNumberOfChunks(&count);
    // Id 0 is skipped because 0 is this function's answer for "none".
    for (int32_t i = 0; i < count; ++i) {
        uint32_t id = 0;
        if (parameters.GetChunkIDFromIndex(i, &id) == AAX_SUCCESS && id != kAaxControlsChunkId && id != 0)
            return id;
    }
    return 0;
}

// A chunk record as a host hands it over: the header, then `size` bytes of data.
class ChunkRecord {
public:
    // The storage is made of 64-bit words so that the header is aligned. The division rounds down
    // and the two extra words cover the remainder: 45 bytes of header and data give 45 / 8 + 2 = 7
    // words, or 56 bytes. The words start at zero.
    ChunkRecord(uint32_t id, size_t size) : storage_((kAaxChunkHeaderSize + size) / 8 + 2, 0)
    {
        get()->fSize = static_cast<int32_t>(size);
        get()->fChunkID = id;
    }
    AAX_SPlugInChunk* get() { return reinterpret_cast<AAX_SPlugInChunk*>(storage_.data()); }

private:
    std::vector<uint64_t> storage_;
};

// What the options ask of the instance before the first block, checked first: the parameter indices
// and the plug-in chunk. The state goes in before the parameters, as in `minihost render`.
void prepareInstance(AaxInstance& instance, const std::string& name, const RenderOptions& options,
                     const std::vector<char>& state)
{
    AAX_IEffectParameters& parameters = *instance.parameters();
    int32_t count = 0;
    parameters.GetNumberOfParameters(&count);
    // The indices are checked before the plug-in is changed, so a bad one leaves it as it was.
    // Indices count from 0: with 10 parameters, 9 is accepted and 10 refused.
    for (const auto& [index, value] : options.parameters)
        if (index >= count)
            throw std::invalid_argument("--param " + std::to_string(index) + ": the plug-in " + name + " has " +
                                        std::to_string(count) + " parameters");
    const uint32_t chunkId = pluginChunkId(parameters);
    // A save is checked here as well as a load, so a plug-in without a chunk stops the command
    // before the render and not after it.
    if ((!options.loadState.empty() || !options.saveState.empty()) && chunkId == 0)
        throw std::invalid_argument("the plug-in " + name + " keeps no state in chunks: it cannot load or save a state");
    if (!state.empty()) {
        ChunkRecord chunk(chunkId, state.size());
        std::copy(state.begin(), state.end(), chunk.get()->fData);
        if (parameters.SetChunk(chunkId, chunk.get()) != AAX_SUCCESS)
            throw std::runtime_error("the plug-in " + name + " refused the state of " + options.loadState);
    }
    // The options name parameters by index while the plug-in takes ids, hence the lookup. Coming
    // after the state, these values win over those the chunk set.
    for (const auto& [index, value] : options.parameters) {
        AAX_CString id;
        parameters.GetParameterIDFromIndex(index, &id);
        if (parameters.SetParameterNormalizedValue(id.Get(), value) != AAX_SUCCESS)
            throw std::runtime_error("--param " + std::to_string(index) + ": the plug-in " + name +
                                     " refused the value");
    }
    instance.idle(); // the host echoes the parameter requests
}

// The plug-in's chunk, as `--save-state` writes it.
std::vector<char> pluginState(AAX_IEffectParameters& parameters, const std::string& name)
{
    const uint32_t id = pluginChunkId(parameters);
    uint32_t size = 0;
    if (id == 0 || parameters.GetChunkSize(id, &size) != AAX_SUCCESS)
        throw std::runtime_error("the plug-in " + name + " gave no state");
    ChunkRecord chunk(id, size);
    // The plug-in may rewrite the size in the header, so it is checked before it serves as the end
    // of a range. Larger than the buffer or negative is refused; smaller is accepted and shortens
    // the result: 80 reported in a buffer for 100 returns 80 bytes.
    if (parameters.GetChunk(id, chunk.get()) != AAX_SUCCESS || chunk.get()->fSize < 0 ||
        static_cast<uint32_t>(chunk.get()->fSize) > size)
        throw std::runtime_error("the plug-in " + name + " gave no state");
    return std::vector<char>(chunk.get()->fData, chunk.get()->fData + chunk.get()->fSize);
}

} // namespace

AaxTestHostCommand::Parsed AaxTestHostCommand::parse(const std::vector<std::string>& args)
{
    Parsed parsed;
    // No arguments and a request for help both return the default Parsed, with neither action nor
    // plug-in set here.
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h")
        return parsed;
    if (args[0] == "describe") {
        if (args.size() != 2)
            throw std::invalid_argument("describe takes one plug-in library");
        parsed.action = Action::Describe;
        parsed.plugin = args[1];
        return parsed;
    }
    if (args[0] != "render")
        throw std::invalid_argument("unknown command \"" + args[0] + "\"");
    // Poco's exceptions become std::invalid_argument, the type thrown for the other command line
    // errors here, so a caller can handle them alike. An std::invalid_argument from parseRender
    // passes through unchanged.
    try {
        parsed.render = parseRender(args);
    } catch (const Poco::Exception& e) {
        throw std::invalid_argument(e.message());
    }
    parsed.action = Action::Render;
    return parsed;
}

std::string AaxTestHostCommand::usage()
{
    return "usage: aax_testhost describe PLUGIN.so\n"
           "       aax_testhost render PLUGIN.so OUT.wav IN.mid [options]\n"
           "       aax_testhost render PLUGIN.so OUT.wav --notes NOTES.txt [options]\n"
           "\n"
           "options (those of `minihost render`):\n" +
           Minihost::RenderOptionParser::help();
}

void AaxTestHostCommand::describe(const std::string& plugin, std::ostream& out)
{
    AaxPluginLibrary library(plugin);
    // Starts at 0, which is what gets printed if the call writes nothing.
    uint64_t version = 0;
    library.entryPoints().getSdkVersion(&version);
    library.startup();
    // The result is printed rather than acted on: whatever collection exists is still described
    // after a failed registration.
    const ACFRESULT result = library.registerPlugin();
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(version));
    out << "SDK version " << hex << ", registration result " << result << '\n';
    const Collection* collection = library.collection();
    if (collection != nullptr) {
        out << "manufacturer \"" << collection->manufacturer << "\", package version " << collection->packageVersion
            << '\n';
        for (const std::string& name : collection->packageNames)
            out << "package \"" << name << "\"\n";
        for (const EffectRecord& effect : collection->effects) {
            out << "effect " << effect.id << '\n';
            for (const std::string& name : effect.names)
                out << "  name \"" << name << "\"\n";
            for (uint32_t category : effect.categories)
                out << "  category " << category << '\n';
            for (const auto& [id, proc] : effect.procs)
                out << "  procedure " << id << (id == kAaxProcEffectParameters ? " (parameters)" : " (GUI)") << '\n';
            for (const auto& [type, file] : effect.resources)
                out << "  resource " << type << " \"" << file << "\"\n";
            for (size_t i = 0; i < effect.components.size(); ++i) {
                const ComponentRecord& c = effect.components[i];
                out << "  component " << i + 1 << ": " << stem(c.property(AAX_eProperty_InputStemFormat)) << " in, "
                    << stem(c.property(AAX_eProperty_OutputStemFormat)) << " out, type '"
                    << fourCC(c.property(AAX_eProperty_PlugInID_Native)) << "'"
                    << (c.hasProperty(AAX_eProperty_NoEditor) ? ", no editor" : "") << '\n';
                for (const std::string& aux : c.auxOutputStems)
                    out << "    aux stem \"" << aux << "\"\n";
                for (const MidiNodeRecord& node : c.midiNodes)
                    out << "    MIDI node " << node.field << " type " << node.type << " \"" << node.name << "\"\n";
            }
            if (!effect.components.empty()) {
                // Parameters are not part of the registration records, so an instance has to be
                // made to list them. It lives only in this block and is therefore gone before the
                // shutdown below.
                AaxInstance instance(effect, chooseComponent(effect), 48000.0f, 1024);
                int32_t count = 0;
                instance.parameters()->GetNumberOfParameters(&count);
                for (int32_t i = 0; i < count; ++i) {
                    AAX_CString id, name, value;
                    instance.parameters()->GetParameterIDFromIndex(i, &id);
                    instance.parameters()->GetParameterName(id.Get(), &name);
                    instance.parameters()->GetParameterValueString(id.Get(), &value, 32);
                    out << "  parameter " << id.Get() << " \"" << name.Get() << "\" = " << value.Get() << '\n';
                }
            }
        }
    }
    library.shutdown();
}

void AaxTestHostCommand::render(const RenderOptions& options, std::ostream& out, std::ostream& log)
{
    using namespace Minihost;
    const MidiSequence sequence =
        options.notes ? NoteList::toSequence(NoteList::load(options.input)) : MidiInput::load(options.input);
    const double rate = options.sampleRate;
    // The length is settled before the plug-in opens: it depends only on the sequence, the length
    // and tail options and the sample rate.
    const int64_t total = OfflineRenderer::totalFrames(sequence, RenderSettings{options.length, options.tail}, rate);
    // Read before the plug-in opens, so that a missing file stops the render before anything plays.
    const std::vector<char> state = options.loadState.empty() ? std::vector<char>() : StateFile::read(options.loadState);

    AaxPluginLibrary library(options.plugin);
    library.startup();
    const ACFRESULT registered = library.registerPlugin();
    if (registered != AAX_SUCCESS)
        throw std::runtime_error("registration failed: " + std::to_string(registered));
    // The instance keeps references into this record, so the library object has to outlive it.
    const EffectRecord& effect = library.effect();
    const size_t component = chooseComponent(effect);
    log << "aax_testhost: " << effect.id << ", component " << component + 1 << '\n';
    const std::string name = effect.names.empty() ? effect.id : effect.names.front();
    {
        // The enclosing block ends the instance's life before library.shutdown(), so its objects
        // are released while the plug-in is still started.
        AaxInstance instance(effect, component, static_cast<float>(rate), options.blockSize);
        // Comes before the WAV writer is made, so a refused state or parameter ends the command
        // without one.
        prepareInstance(instance, name, options, state);
        WavWriter wav(options.output, instance.numOutputs(), options.sampleRate, total);

        // Events by frame, in time order.
        std::vector<std::pair<int64_t, const TimedMidiEvent*>> events;
        // The entries point into `sequence.events`, which stays unchanged for the whole render.
        // The loop below walks them once with `next` and relies on their time order.
        for (const TimedMidiEvent& e : sequence.events)
            events.emplace_back(frameAt(e.seconds, rate), &e);
        size_t next = 0;
        std::vector<AAX_CMidiPacket> packets;
        float peak = 0.0f;
        for (int64_t position = 0; position < total; position += options.blockSize) {
            // The last block takes what is left: a total of 1200 frames in blocks of 512 renders
            // 512, 512 and 176.
            const int32_t frames = static_cast<int32_t>(std::min<int64_t>(options.blockSize, total - position));
            packets.clear();
            // The end is exclusive, so an event exactly on a block boundary goes to the following
            // block at offset 0. Events at or beyond `total` are not sent.
            while (next < events.size() && events[next].first < position + frames) {
                const TimedMidiEvent& e = *events[next].second;
                AAX_CMidiPacket p{};
                // Timestamps count from the block's start: with blocks of 512, an event at frame
                // 700 goes into the second block at 700 - 512 = 188. The clamp keeps an event
                // placed before the block from wrapping round to a huge unsigned value.
                p.mTimestamp = static_cast<uint32_t>(std::max<int64_t>(events[next].first - position, 0));
                p.mLength = e.size;
                std::copy(e.data, e.data + std::min<int>(e.size, 3), p.mData);
                p.mIsImmediate = true;
                packets.push_back(p);
                ++next;
            }
            // The tempo map is read once per block, at its first frame, so a tempo or metre change
            // inside a block reaches the transport with the next one. `rate` is a double, so the
            // division keeps the fraction.
            const TempoMap::Position musical = sequence.tempo.at(position / rate);
            TransportState& t = instance.transport();
            t.playing = true;
            t.tempo = musical.bpm;
            t.numerator = musical.numerator;
            t.denominator = musical.denominator;
            // Musical position in quarters becomes whole ticks: 1.5 quarters give 1440000.
            // Rounding to nearest keeps a value just under a whole tick from losing one.
            t.ticks = static_cast<int64_t>(std::llround(musical.ppq * kTicksPerQuarter));
            t.sampleLocation = position;
            instance.render(frames, packets);
            // The render makes no use of the effect's MIDI output; clearing it each block stops it
            // from piling up over a long render.
            instance.midiOut().posted.clear();
            // Covers all the outputs, aux stems included, but only the frames of this block: after
            // a short last block the rest of the buffer is not part of the result.
            for (int32_t c = 0; c < instance.numOutputs(); ++c)
                for (int32_t f = 0; f < frames; ++f)
                    peak = std::max(peak, std::fabs(instance.output(c)[f]));
            wav.write(instance.outputPointers(), frames);
            // Automation requests made during the block are echoed before the next one is
            // rendered.
            instance.idle();
        }
        // The state is asked for before either file is moved into place, as in `minihost render`.
        std::optional<StateFile> stateFile;
        // Asking for the chunk can throw, and at this point neither output has been committed.
        if (!options.saveState.empty())
            stateFile.emplace(options.saveState, pluginState(*instance.parameters(), name));
        wav.commit();
        if (stateFile)
            stateFile->commit();
        char summary[64];
        // Silence has no finite level in decibels, so a peak of 0 prints as -999.0. A peak of 0.5
        // gives 20 * log10(0.5), printed as -6.0.
        std::snprintf(summary, sizeof summary, "%.3f s, peak %.1f dBFS", total / rate,
                      peak > 0 ? 20.0 * std::log10(peak) : -999.0);
        out << "aax_testhost: wrote " << options.output << " (" << WavWriter::kFormatName << ", "
            << instance.numOutputs() << " channel(s), " << options.sampleRate << " Hz, " << summary << ")\n";
    }
    library.shutdown();
}

} // namespace AaxTestHost
