// Makes the seed corpora of the fuzz targets with the project's own writers: the JSON writer, the
// packed-archive writer, POCO's zip writer, a test instrument's own state, and hand-made MIDI
// files. Usage: krv_fuzz_seeds <folder>; one sub-folder per target.
#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"
#include "hosts/aax/AAX_CChunkDataParser.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "tests/plugin/shell/TestInstrument.h"

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

std::string root;

void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::create_directories(root + "/" + target);
    std::ofstream(root + "/" + target + "/" + name, std::ios::binary) << bytes;
}

picojson::value object(std::initializer_list<std::pair<const char*, picojson::value>> members)
{
    picojson::object o;
    for (const auto& [key, value] : members)
        o[key] = value;
    return picojson::value(std::move(o));
}

picojson::value array(std::initializer_list<picojson::value> elements)
{
    return picojson::value(picojson::array(elements));
}

// ---- JSON ----

void jsonSeeds()
{
    seed("json_reader", "scalars", Sunfold::toJsonText(array({picojson::value(), true, false, 1.5, std::int32_t(-7),
                                                               "text \"quoted\"\n\t\x01 \xC3\xA9"})));
    seed("json_reader", "nested",
         Sunfold::toJsonText(object({{"name", "Plinkette"},
                                     {"list", array({object({{"a", 1}, {"b", array({})}}), object({})})},
                                     {"deep", object({{"deeper", object({{"deepest", 1e300}})}})},
                                     {"numbers", array({0.0, -0.5, 123456789.25, std::int32_t(2147483647)})}})));
    seed("json_reader", "hand-written", " {\"a\" : [1, 2.5e3, -0, \"\\u00e9\\uD83D\\uDE00\"], \"b\":null } ");
}

// ---- Packed archives and zip files ----

class StringHandle : public Krv::FileSystem::Handle {
public:
    explicit StringHandle(std::string data) : data_(std::move(data)) {}
    bool seek(int32_t offset, int origin) override
    {
        position_ = origin == Krv::FileSystem::SeekEnd ? static_cast<int64_t>(data_.size()) - offset
                    : origin == Krv::FileSystem::SeekCurrent ? position_ + offset
                                                             : offset;
        return true;
    }
    std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) override
    {
        const std::size_t left = data_.size() - static_cast<std::size_t>(position_);
        const std::size_t items = itemSize == 0 ? 0 : std::min(count, left / itemSize);
        std::memcpy(buffer, data_.data() + position_, items * itemSize);
        position_ += static_cast<int64_t>(items * itemSize);
        return items;
    }
    std::size_t write(const void*, std::size_t, std::size_t) override { return 0; }
    int64_t tell() override { return position_; }
    bool eof() override { return position_ >= static_cast<int64_t>(data_.size()); }

private:
    std::string data_;
    int64_t position_ = 0;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const Files kContent = {
    {"contentDescription.json", Sunfold::toJsonText(object({{"name", "Seed"}, {"vstid", "Plk2"}}))},
    {"presets/Bank A/Funky.krvp", Sunfold::toJsonText(object({{"programName", "Funky"}}))},
    {"presets/Bright.krvp", "{}"},
    {"multisamples/Clav.krvm", std::string(300, 'm')},
    {"samples/piano/a.krvs", std::string("\x00\x01\x02\x03 sample bytes \xFF", 20)},
};

void archiveSeeds()
{
    const std::string path = root + "/seed.krvz";
    Krv::VirtualFileSystem::createArchive(path);
    {
        Krv::VirtualFileSystem writer(path);
        for (const auto& [name, data] : kContent) {
            StringHandle source(data);
            writer.copyToFile(source, name);
        }
        // A later entry of the same name replaces the first.
        StringHandle again("{\"replaced\":true}");
        writer.copyToFile(again, "presets/Bright.krvp");
    }
    seed("packed_archive", "content", readFile(path));
    fs::remove(path);
    Krv::VirtualFileSystem::createArchive(path);
    seed("packed_archive", "empty", readFile(path));
    fs::remove(path);
}

std::string zip(const Files& files, Poco::Zip::ZipCommon::CompressionMethod method)
{
    std::ostringstream out(std::ios::binary);
    Poco::Zip::Compress compress(out, true);
    for (const auto& [name, data] : files) {
        std::istringstream in(data, std::ios::binary);
        compress.addFile(in, Poco::DateTime(2026, 1, 1), Poco::Path(name, Poco::Path::PATH_UNIX), method);
    }
    compress.close();
    return out.str();
}

void zipSeeds()
{
    seed("zip_file_system", "deflated", zip(kContent, Poco::Zip::ZipCommon::CM_DEFLATE));
    seed("zip_file_system", "stored", zip(kContent, Poco::Zip::ZipCommon::CM_STORE));
    // An entry large enough that damage lands inside its deflate stream.
    std::string text;
    for (int i = 0; text.size() < 6000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    seed("zip_file_system", "one-entry", zip({{"presets/Long.krvp", text}}, Poco::Zip::ZipCommon::CM_DEFLATE));
}

// ---- Descriptions and states ----

void descriptionSeeds()
{
    const std::string plugin = Sunfold::toJsonText(object({
        {"vstid", "Plk2"}, {"name", "Plinkette 2"}, {"vendorName", "Wrenfield"}, {"productName", "Plinkette 2"},
        {"vendorVersion", 2000}, {"numInputs", 2}, {"numOutputs", 4}, {"numPrograms", 3}, {"isSynth", true},
        {"hasMidiOut", true}, {"outputPinNames", array({"Main L", "Main R", "Aux L", "Aux R"})},
        {"inputPinNames", array({"In L", "In R"})}, {"canDo", array({"receiveVstMidiEvent", "sendVstMidiEvent"})},
        {"hasInputVu", true}, {"hasOutputVu", true}, {"tailSize", 4800}, {"inputLevelScaling", 0.5},
    }));
    const std::string parameters = Sunfold::toJsonText(object({
        {"p", array({object({{"n", "Volume"}, {"sn", "Vol"}, {"fl", 8}, {"sf1", 0.01}, {"cat", 1}}),
                     object({{"n", "A parameter name longer than any host buffer"}, {"cba", false}}),
                     object({{"n", "Mode"}, {"fl", 21}, {"mi1", 0}, {"mi2", 3}, {"si1", 1}, {"si2", 2}, {"di", 5}})})},
        {"c", array({object({{"cl", "Main"}, {"n", 2}}), object({{"cl", "Other"}, {"n", 1}})})},
    }));
    const std::string content =
        Sunfold::toJsonText(object({{"name", "Fixture"}, {"vendor", "Wrenfield"}, {"vstid", "Plk2"}, {"expansionID", "FIX1"}}));
    seed("descriptions", "product", plugin + std::string(1, '\0') + parameters + std::string(1, '\0') + content);
    seed("descriptions", "empty-objects", std::string("{}\0[]\0{}", 8));
}

void stateSeeds()
{
    ShellTest::TestInstrument instrument("seed-instrument");
    seed("shell_state", "initial", instrument.toString());
    instrument.setParameter(ShellTest::TestInstrument::Level, 0.5f);
    instrument.setProgramName("Seed program");
    seed("shell_state", "level", instrument.toString());
    seed("shell_state", "dummy", "{\"isDummy\":true, \"unused\":\"" + std::string(40, '-') + "\"}");
}

// ---- MIDI files ----

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

std::string be(std::uint32_t v, int n)
{
    std::string s;
    for (int i = n - 1; i >= 0; --i)
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string midiFile(int format, const std::vector<std::string>& tracks, int division = 96)
{
    std::string file = "MThd" + be(6, 4) + be(static_cast<std::uint32_t>(format), 2) +
                       be(static_cast<std::uint32_t>(tracks.size()), 2) + be(static_cast<std::uint32_t>(division), 2);
    for (const std::string& t : tracks)
        file += "MTrk" + be(static_cast<std::uint32_t>(t.size()), 4) + t;
    return file;
}

void midiSeeds()
{
    const std::string eot = bytes({0x00, 0xFF, 0x2F, 0x00});
    const std::string tempo = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    const std::string meter = bytes({0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08});
    const std::string text = bytes({0x00, 0xFF, 0x01, 0x04, 'n', 'o', 't', 'e'});
    // Note on, then running status for the note-off (velocity 0) and a second note.
    const std::string notes = bytes({0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 64, 90, 0x60, 0x80, 64, 64});
    const std::string controls = bytes({0x10, 0xB1, 7, 100, 0x10, 0xC1, 5, 0x10, 0xE1, 0x00, 0x40, 0x10, 0xD1, 30});
    const std::string sysex = bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    const std::string escaped = bytes({0x00, 0xF7, 0x02, 0xF8, 0xFA});
    seed("midi_guard", "format0", midiFile(0, {tempo + meter + notes + eot}));
    seed("midi_guard", "format1", midiFile(1, {tempo + meter + eot, text + notes + controls + eot, sysex + notes + eot}));
    seed("midi_guard", "meta-between-notes", midiFile(0, {bytes({0x00, 0x90, 60, 100}) + text +
                                                          bytes({0x60, 0x80, 60, 0}) + eot}));
    seed("midi_guard", "escaped-and-unended", midiFile(1, {escaped + notes, controls + eot + bytes({0x00, 0x91, 1, 1})}));
}

// AAX chunk data (the bytes after the chunk header), written by the chunk writer itself.
void aaxChunkSeeds()
{
    auto data = [](AAX_CChunkDataParser& parser) {
        const int32_t size = parser.GetChunkDataSize();
        std::vector<char> record(kAaxChunkHeaderSize + static_cast<std::size_t>(size));
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
        chunk->fSize = size;
        parser.GetChunkData(chunk);
        return std::string(record.data() + kAaxChunkHeaderSize, static_cast<std::size_t>(size));
    };
    AAX_CChunkDataParser empty;
    seed("aax_chunk", "empty", data(empty));
    AAX_CChunkDataParser controls;
    controls.AddDouble("ctl0000", 0.5);
    controls.AddDouble("ctl0001", 1.0);
    controls.AddInt32("MasterBypassID", 1);
    controls.AddString("name", "Plinkette 2");
    seed("aax_chunk", "controls", data(controls));
}

} // namespace

// ---- The mini host's payloads: MIDI inputs, audio devices and configuration, NUL-separated ----

void miniHostSeeds()
{
    const auto three = [](const std::string& midi, const std::string& devices, const std::string& config) {
        return midi + std::string(1, '\0') + devices + std::string(1, '\0') + config;
    };
    seed("mini_host_exchange", "typical",
         three(R"(["Keyboard A", "Pads"])",
               R"([{"name":"Card","id":7,"sr":[44100,48000],"nout":8},{"name":"Out","id":2,"sr":[48000],"nout":2},)"
               R"({"id":7,"sr":[192000]}])",
               R"({"audioOut":7,"bufferSize":256,"firstChannel":2,"internalMidiIn":1,"sampleRate":48000,)"
               R"("tempo":96.5,"hostOwn":[1,"x"]})"));
    seed("mini_host_exchange", "wrong-types",
         three(R"([5, null, "Keys"])", R"([{"name":3,"id":"7","sr":"fast","nout":-4}])",
               R"({"audioOut":"7","bufferSize":"256","firstChannel":2.0,"sampleRate":[48000],"tempo":"nan"})"));
    seed("mini_host_exchange", "broken", three("[\"Keys\"", "[{\"name\":", "{\"tempo\":"));
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: krv_fuzz_seeds <folder>\n");
        return 2;
    }
    root = argv[1];
    fs::remove_all(root);
    fs::create_directories(root);
    jsonSeeds();
    archiveSeeds();
    zipSeeds();
    descriptionSeeds();
    stateSeeds();
    midiSeeds();
    aaxChunkSeeds();
    miniHostSeeds();
    return 0;
}
