// Makes the seed corpora of the fuzz targets with the project's own writers: the JSON writer, the
// packed-archive writer, POCO's zip writer, a test instrument's own state, hand-made MIDI files,
// the script tests' texts, a style file, PNGs encoded by the bitmap class, the test modules' own
// states, and an installed DejaVu font. Usage: krv_fuzz_seeds <folder>; one sub-folder per target.
#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/json/Json.h"
#include "framework/json/JsonWriter.h"
#include "gui/view/CBitmap.h"
#include "hosts/aax/AAX_CChunkDataParser.h"
#include "plugin/description/JsonPluginDescription.h"
#include "sampler/fs/VirtualFileSystem.h"
#include "sampler/multisample/MultiSample.h"
#include "sampler/sample/SampleMetaData.h"
#include "tests/plugin/shell/TestInstrument.h"
#include "tests/support/TestHostPlugin.h"
#include "tests/support/engine/EngineTestModules.h"
#include "tests/support/engine/TestEffects.h"
#include "tests/support/engine/TestModulator.h"

#include <cairo.h>

#include <Poco/Checksum.h>
#include <Poco/DateTime.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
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
    const std::string whole = R"({"inputLevelScaling": 1, "outputLevelScaling": 0, "numOutputs": 2.0})";
    const std::string wholeSteps =
        R"([{"fl": 62, "sf1": 1, "sf2": 0, "sf3": 10, "mi1": 1.0, "si1": 2, "di": 3, "cat": 0}])";
    seed("descriptions", "whole-numbers", whole + std::string(1, '\0') + wholeSteps + std::string(1, '\0') + "{}");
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

// A block's host events: its length, the repeats, then frame (plus 16), status and data bytes.
void hostEventsSeeds()
{
    const auto event = [](int frame, int status, int d1, int d2) { return bytes({frame + 16, status, d1, d2}); };
    seed("host_events",
         "in-order",
         bytes({127, 0}) + event(0, 0x90, 60, 100) + event(10, 0xB0, 1, 64) + event(10, 0xE0, 0, 64) +
             event(100, 0x80, 60, 0));
    seed("host_events",
         "last-frame-first",
         bytes({255, 0}) + event(200, 0x80, 60, 0) + event(200, 0x80, 61, 0) + event(50, 0x90, 61, 90) +
             event(-5, 0x90, 60, 100) + event(239, 0xB0, 64, 0));
    // 1000 events eight times over: more than a piece carries.
    std::string burst = bytes({63, 7});
    for (int i = 0; i < 1000; ++i)
        burst += event(63 - i % 64, i % 3 == 0 ? 0xB0 : i % 3 == 1 ? 0x90 : 0x80, i % 128, 1 + i % 100);
    seed("host_events", "beyond-a-piece", burst);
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

// ---- Scripts ----

// Texts of the script tests: values, errors of every kind, recursion, timers and the owner's object.
void scriptSeeds()
{
    const char* const texts[] = {
        "1+1",
        "foo(",
        "throw new RangeError('too far')",
        "throw { toString: function () { throw new Error('no text'); } }",
        "throw null",
        "function down() { return down() + 1; } down()",
        "var kept = 1; typeof kept",
        "alert('hello'); debug('x'); sleep(1)",
        "try { debug(); } catch (e) { e.name + ': ' + e.message }",
        "var t = plugin.createTimer('1', 10); t.ms = -5; t.code = ''; t.abort(); t.ms",
        "plugin.createTimer('1', 10); plugin.createTimer('', 20); typeof plugin.createTimer",
        "Object.freeze(plugin); Object.isFrozen(plugin)",
        "var s = 0; for (var i = 0; i < 100; i++) { s += i; } s",
        "JSON.stringify({a: [1, 2, {b: 'c'}], d: /x+/g.test('xx')})",
        "(function () { try { sleep('x'); return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()",
    };
    int i = 0;
    for (const char* text : texts)
        seed("script", "text" + std::to_string(i++), text);
}

// Texts of the module script class tests: every member family, indices at and past the ends,
// renames, level moves and objects kept past forget.
void moduleScriptSeeds()
{
    const char* const texts[] = {
        "fx.bypassed = true; fx.getParameter(0)",
        "fx.setParameter(4, 0.5); fx.getParameterDisplay(4, 0.25) + fx.getParameterName(3)",
        "fx.getParameter(5)",
        "fx.uid = 'mod'; fx.uid = 'fresh'; mod.getLinkTarget(0)",
        "layer.uid = 'keys'; layer.getModuleByName('Test Fx')",
        "mod.createLink(1, 'curve', 7); mod.setLinkRange(1, 0.2, 0.4); mod.numLinks",
        "mod.removeLink(0); mod.removeLink(0); mod.getLinkAmount(0)",
        "mod.enableLink(0, false); mod.setLinkAmount(0, -3); mod.getModulatorOutput(1) + mod.getOutputName(2)",
        "curve.randomize(); curve.fractalize(1e30); curve.normalize(); curve.getStepValue(511)",
        "curve.drawStart(NaN, 2); curve.drawMove(-1e9, 0.5); curve.drawMove(1e9, -4); curve.setStepValue(512, 1)",
        "curve.surpriseMe(); curve.smooth(); curve.clear(); curve.getStepValue(-1)",
        "fx.processingLevel = 0; fx.processingLevel = 7; fx.processingLevel",
        "fx.settings = '{\"x\": 1'; fx.settings",
        "fx.setProgramState(fx.getProgramState()); fx.setProgramState('{\"parameters\": [2, -1, 1e40]}')",
        "var k = fx; fx.forget(); try { k.uid } catch (e) { e.message }",
        "layer.polyphony = -5; layer.polyphony = 1e9; layer.exclusiveZone = 3; layer.layerEnvelope",
        "group.getModuleByName(''); fx.getChildModules(''); fx.getPanelPresets('../..')",
        "fx.presetParameters = 3; fx.getPresetParametersName(-9); fx.stash = 'x'; fx.presetName = 'p'",
        // The editor's panel items under "window".
        "var k = new Knob('k', 5); k.vstParameter = 3; k.vstParameterOffset = 2; window.addView(k); "
        "k.alpha = 2; k.xcenter",
        "var p = new Panel('p'); var q = new Panel('q'); p.addView(q); q.addView(p); window.addView(p); p.removeAll()",
        "var t = new TabbedPanel('t'); var a = new Knob('a', 1); t.addTab(a); t.addTab(a); window.addView(t); "
        "t.activeTab = 0; window.removeView(t); a.value",
        "var b = new Button('b', 2); window.addView(b); b.whenClick = function () { window.removeView(b); }; "
        "b.click(); b.x",
        "var d = new DropDown('d', 1); d.addEntry('x', 0.5); d.current = 9; d.getEntry(-1) + d.currentValue + d.text",
        "var s = new ScrollingPanel('s'); s.setContainerSize(1e9, -5); s.horizontalScroll = NaN; "
        "s.addView(new Fader('f', 99))",
        "var w = new Waveform('w'); w.zoom = 1e30; w.scroll = -1; w.setSample(9, 9, 1); window.registerView(w); "
        "w.setModal()",
        "window.notifyEvent('whenPresetChanged'); window.getControls('k').length + window.refreshControls()",
        "var lone = new TextBox('lone', -1); lone.text = 'x'; lone.getStringWidth('\\uFFFF'); lone.toFrameX(1e10)",
        "var r = smp.getRegion(1); smp.setSampleStart(1, 1900); smp.setSampleEnd(1, 1e12); "
        "smp.getSampleStart(1) + smp.getSampleEnd(-1) + r.sample",
        "var r = smp.addRegion(); r.sample = 'plain.krvs'; r.reverse = true; smp.addRegion(); r.sample",
        "smp.multisample = 'Solo'; smp.multisample = '../x'; smp.multisample = '<FUZZ>/Kit'; smp.numRegions",
        "var r = smp.getRegion(0); r.sample = '../../etc/passwd'; r.sample = 'C:/x.krvs'; r.sample = 'sliced.krvs'",
        "smp.audition(0); smp.audition(-1); smp.audition(99); smp.baseKeyMode = true; smp.getRegion(0).sample",
        "smp.setProgramState(smp.getProgramState()); smp.processingLevel = 1; smp.getRegion(5)",
        "var k = smp.getRegion(0); smp.forget(); smp = null; k.reverse = true",
    };
    int i = 0;
    for (const char* text : texts)
        seed("module_script", "text" + std::to_string(i++), text);
}

// ---- Style sheets ----

void styleSeeds()
{
    seed("style_sheet", "panel",
         "# A content's panel style\n"
         "Panel.color = RED\n"
         "Panel.border.color = #80FF0040\n"
         "Panel.text.color = none\n"
         "Panel.rect.position = 10x20\n"
         "Panel.rect.size = (300, 40)\n"
         "Panel.knob.size = 48*48\n"
         "Panel.font = arial-12-bold-italic\n"
         "Panel.title.font = @DejaVu Sans-10-underline-strikeout\n"
         "Panel.align = center\n"
         "Panel.alpha = 0.5\n"
         "Panel.count = 0x1F\n"
         "Panel.steps = -12px\n"
         "Panel.visible = true\n"
         "Panel.background = a.png\n"
         "Panel.missing = b.png\n"
         "Panel.skin = skin.png\n"
         "Panel.ref = ${Panel.color}\n"
         "Panel.loop = ${Panel.loop}\n"
         "! another comment\n"
         "Panel.long : one \\\n   two\n"
         "Panel.escaped = tab\\tnew\\nline\\u0041\n");
    seed("style_sheet", "empty", "");
}

// ---- Panel descriptions ----

void panelSeeds()
{
    seed("panel_description", "grid",
         R"({"items": [{"type": "none"}, {"type": "probe", "class": "knob", "parameter": 5},
                       {"type": "probe", "x": 3, "y": 4}, {"type": "probe", "modal": true},
                       {"type": "panel", "items": [{"type": "probe"}, {"type": "unknown"}]}]})");
    seed("panel_description", "dropdown",
         R"({"items": [{"type": "dropDown", "labels": ["Off", "On", 3, ""], "values": [0, 1.5]},
                       {"type": "dropDown", "labels": ["a"]}, {"type": "dropDown", "values": [1]}]})");
    seed("panel_description", "odd", R"({"items": [3, {"type": 4}, {"type": "probe", "class": 7}], "assets": ["../x", 1]})");
}

// ---- Desktop drops and the file dialog's output ----

// One drop entry as the drop target's fuzz target reads it: type, length, data.
std::string dropEntry(char type, const std::string& data)
{
    return std::string(1, type) + std::string(1, static_cast<char>(data.size())) + data;
}

void dropSeeds()
{
    seed("drop_package", "files", dropEntry(0, "/tmp/a.wav") + dropEntry(0, "/tmp/b.WAV") + dropEntry(0, "/tmp/c.txt"));
    seed("drop_package", "mixed", dropEntry(1, "some text") + dropEntry(0, "/") + dropEntry(2, std::string("\0\1", 2)));
    seed("file_dialog_output", "two", std::string(1, '\0') + "/home/u/a.wav\n/home/u/b c.wav\n");
    seed("file_dialog_output", "crlf", std::string(1, '\0') + "C:/x/a.wav\r\n\r\n");
    seed("file_dialog_output", "cancel", std::string(1, '\1'));
}

// ---- PNG bitmaps ----

std::string encoded(const VSTGUI::CBitmap& image)
{
    const auto bytes = image.encodePng();
    return std::string(bytes.begin(), bytes.end());
}

cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PNG of the given IHDR fields and raw scan lines (each with its filter byte), written chunk by
// chunk: the colour types cairo never writes (grey, palette, 16-bit, interlaced).
std::string handMadePng(int w, int h, int depth, int colourType, int interlace, const std::string& lines,
                        const std::string& extraChunks = {})
{
    auto chunk = [](const std::string& type, const std::string& data) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(type + data);
        return be(static_cast<std::uint32_t>(data.size()), 4) + type + data + be(crc.checksum(), 4);
    };
    std::ostringstream deflated(std::ios::binary);
    {
        Poco::DeflatingOutputStream deflate(deflated, Poco::DeflatingStreamBuf::STREAM_ZLIB);
        deflate << lines;
        deflate.close();
    }
    const std::string ihdr = be(static_cast<std::uint32_t>(w), 4) + be(static_cast<std::uint32_t>(h), 4) +
                             bytes({depth, colourType, 0, 0, interlace});
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + extraChunks + chunk("IDAT", deflated.str()) + chunk("IEND", "");
}

void pngSeeds()
{
    // 3 x 2 grey, 8 bits; grey with alpha; a palette of two colours with transparency; 16-bit RGBA.
    seed("png_bitmap", "grey", handMadePng(3, 2, 8, 0, 0, bytes({0, 0, 128, 255, 0, 10, 20, 30})));
    seed("png_bitmap", "grey-alpha", handMadePng(2, 2, 8, 4, 0, bytes({0, 255, 128, 0, 0, 1, 10, 200, 0, 50})));
    seed("png_bitmap", "palette",
         handMadePng(4, 1, 2, 3, 0, bytes({0, 0x1B}),
                     [&] {
                         const std::string plte = bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
                         Poco::Checksum a(Poco::Checksum::TYPE_CRC32);
                         a.update("PLTE" + plte);
                         const std::string trns = bytes({255, 128});
                         Poco::Checksum b(Poco::Checksum::TYPE_CRC32);
                         b.update("tRNS" + trns);
                         return be(12, 4) + "PLTE" + plte + be(a.checksum(), 4) + be(2, 4) + "tRNS" + trns +
                                be(b.checksum(), 4);
                     }()));
    seed("png_bitmap", "rgba16", handMadePng(1, 2, 16, 6, 0, bytes({0, 255, 255, 0, 0, 18, 52, 128, 0, 0, 0, 1, 0, 2, 0,
                                                                     3, 0, 4})));
    // Interlaced 2 x 2 RGB: passes 1 (pixel 0,0), 6 (pixel 1,0) and 7 (row 1).
    seed("png_bitmap", "interlaced", handMadePng(2, 2, 8, 2, 1, bytes({0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12})));

    VSTGUI::CBitmap gradient(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            gradient.setPixel(x, y, VSTGUI::CColor(static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(y * 32),
                                                   200, static_cast<std::uint8_t>(x * 17)));
    seed("png_bitmap", "translucent", encoded(gradient));
    VSTGUI::CBitmap one(1, 1);
    one.setPixel(0, 0, VSTGUI::kRedCColor);
    seed("png_bitmap", "one-pixel", encoded(one));
    // Other PNG colour types than RGBA, as cairo writes them for opaque and alpha-only surfaces.
    for (const auto& [name, format] : {std::pair{"opaque", CAIRO_FORMAT_RGB24}, {"alpha-only", CAIRO_FORMAT_A8}}) {
        cairo_surface_t* surface = cairo_image_surface_create(format, 5, 3);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgba(cr, 0.2, 0.6, 0.9, 0.7);
        cairo_rectangle(cr, 1, 1, 3, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        std::string png;
        cairo_surface_write_to_png_stream(surface, &appendPng, &png);
        cairo_surface_destroy(surface);
        seed("png_bitmap", name, png);
    }
}

// ---- Fonts ----

// The smallest TrueType font FreeType takes: one empty glyph and a family name, written table by
// table (head, hhea, maxp, hmtx, loca, glyf, name).
std::string tinyFont()
{
    auto u16 = [](int v) { return be(static_cast<std::uint32_t>(v) & 0xFFFF, 2); };
    auto u32 = [](std::uint32_t v) { return be(v, 4); };
    const std::string head = u32(0x00010000) + u32(0x00010000) + u32(0) + u32(0x5F0F3CF5) + u16(0) + u16(1000) +
                             std::string(16, '\0') + u16(0) + u16(0) + u16(500) + u16(800) + u16(0) + u16(8) +
                             u16(2) + u16(0) + u16(0);
    const std::string hhea = u32(0x00010000) + u16(800) + u16(-200) + u16(0) + u16(500) + u16(0) + u16(0) + u16(500) +
                             u16(1) + u16(0) + u16(0) + std::string(8, '\0') + u16(0) + u16(1);
    const std::string maxp = u32(0x00010000) + u16(1) + std::string(26, '\0');
    const std::string hmtx = u16(500) + u16(0);
    const std::string loca = u16(0) + u16(0);
    const std::string glyf(4, '\0');
    auto utf16 = [&](const std::string& ascii) {
        std::string out;
        for (char c : ascii)
            out += u16(c);
        return out;
    };
    const std::string family = utf16("Krv Seed");
    const std::string style = utf16("Regular");
    const std::string name = u16(0) + u16(2) + u16(6 + 2 * 12) + u16(3) + u16(1) + u16(0x409) + u16(1) +
                             u16(static_cast<int>(family.size())) + u16(0) + u16(3) + u16(1) + u16(0x409) + u16(2) +
                             u16(static_cast<int>(style.size())) + u16(static_cast<int>(family.size())) + family + style;
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"glyf", glyf}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}, {"name", name}};
    const int n = static_cast<int>(tables.size());
    std::string directory = u32(0x00010000) + u16(n) + u16(64) + u16(2) + u16(n * 16 - 64);
    std::string data;
    std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(n);
    for (const auto& [tag, bytes] : tables) {
        std::string padded = bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < padded.size(); i += 4)
            sum += (std::uint32_t(std::uint8_t(padded[i])) << 24) | (std::uint32_t(std::uint8_t(padded[i + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(padded[i + 2])) << 8) | std::uint8_t(padded[i + 3]);
        directory += tag + u32(sum) + u32(offset) + u32(static_cast<std::uint32_t>(bytes.size()));
        offset += static_cast<std::uint32_t>(padded.size());
        data += padded;
    }
    return directory + data;
}

void fontSeeds()
{
    seed("font_data", "tiny.ttf", tinyFont());
    // The smallest face of fonts-dejavu-core, so that it fits the fuzzers' input size whole.
    seed("font_data", "DejaVuSansMono-Oblique.ttf", readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf"));
    seed("font_data", "truncated", readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf").substr(0, 4096));
}

// ---- File URLs ----

void fileUrlSeeds()
{
    const char* const urls[] = {
        "file:///inside.txt",
        "file:inside.txt",
        "FILE://host/inside.txt",
        "file:///../sentinel.txt",
        "file:///%2e%2e/sentinel.txt",
        "file:///./inside.txt?query#fragment",
        "file:///sub/../inside.txt",
        "file:///tmp/krv-fuzz-download/sentinel.txt",
        "file:///C:/sentinel.txt",
        "file:///inside.txt%00.png",
        "file:///..%5csentinel.txt",
    };
    int i = 0;
    for (const char* url : urls)
        seed("file_url", "url" + std::to_string(i++), url);
}

// ---- A server's answers ----

void httpAnswerSeeds()
{
    const char* const answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
        "HTTP/1.0 200 OK\r\n\r\nuntil the server hangs up",
        "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\ncut short",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx",
        "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nx",
        "not an answer at all",
    };
    int i = 0;
    for (const char* answer : answers)
        seed("http_answer", "answer" + std::to_string(i++), answer);
}

// ---- Dropped URI lists ----

void uriListSeeds()
{
    const char* lists[] = {
        "file:///tmp/a.wav\r\n",
        "file:///tmp/a%20b.wav\r\nfile://localhost/x/y.txt\r\n",
        "# comment\r\nhttp://example.org/a.wav\r\nfile://otherhost/a.wav\r\n",
        "file:///bad%00name.wav\nfile:/ok.wav",
        "file:///%zz%2",
    };
    int i = 0;
    for (const char* list : lists)
        seed("uri_list", "list" + std::to_string(i++), list);
}

// ---- Script file-system paths ----

void scriptFileSystemPathSeeds()
{
    const char* const paths[] = {
        "inside",
        "inside/../inside",
        "../outside",
        "escape",
        "escape/x",
        "/etc",
        "/tmp/krv-fuzz-script-path/data/inside",
        "/tmp/krv-fuzz-script-path/data/../outside",
        "/tmp/krv-fuzz-script-path/data/escape",
        "inside\\..\\..\\outside",
        "C:/x",
        ".",
    };
    int i = 0;
    for (const char* path : paths)
        seed("script_file_system_path", "path" + std::to_string(i++), path);
}

// ---- Module states ----

void moduleStateSeeds()
{
    using TestFx = KrvTest::TestModule<Krv::KrvEffect, KrvTest::kTestFx>;
    using TestOsc = KrvTest::TestModule<Krv::KrvOsc, KrvTest::kSampler>;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    host.sampleRate = 48000.0f;
    host.description = &description;
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    KrvTest::registerEngineTestModules();
    TestFx fx(&registry, "fx");
    fx.setProcessingLevel(1);
    fx.attachToEvents(&hub);
    auto written = [](Krv::KrvPlugin& module) {
        picojson::value state(picojson::object_type);
        module.write(state);
        return Sunfold::toJsonText(state);
    };
    {
        KrvTest::TestModulator mod(&registry, "mod");
        mod.setProcessingLevel(1);
        mod.attachToEvents(&hub);
        seed("module_state", "modulator-plain", written(mod));
        hub.createLink.notify(&mod, Krv::PluginEvents::LinkCreation(&mod, &fx, 3, 0));
        hub.createLink.notify(&mod, Krv::PluginEvents::LinkCreation(&mod, &fx, 4, 1));
        mod.executeCommand("setModulationLinkAmount", {"1", "0.3"});
        mod.getLinks().setMin(1, 0.1f);
        mod.getLinks().setOnce(1, true);
        mod.setParameter(3, 0.75f);
        seed("module_state", "modulator-links", written(mod));
        mod.detachFromEvents();
    }
    {
        TestOsc osc(&registry, "osc");
        osc.attachToEvents(&hub);
        seed("module_state", "oscillator-plain", written(osc));
        osc.getOscSettings().transposeRange = 24;
        osc.setParameter(5, 0.75f);
        seed("module_state", "oscillator-settings", written(osc));
        osc.detachFromEvents();
    }
    fx.detachFromEvents();
    seed("module_state", "old-oscillator", R"({"ncop": 6, "keyTrackValid": true,
        "parameters": [1.0, 0.0, 0.0, 0.7, 0.5, 0.5, 0.5, 0.5, 0.0, 0.11, 0.12]})");
    // Parameters and settings written whole, as a script's JSON.stringify writes 0 and 1.
    seed("module_state", "whole-numbers", R"({"uid": "m3", "processingLevel": 0, "bypassed": false,
        "parameters": [1, 0, 0, 0.25, "-", 2, null, -3, true], "pluginSettings": {"transposeRange": 24, "pitchRange": 1}})");
    seed("module_state", "rows", R"({"uid": "m2", "processingLevel": 1,
        "links": [{"uid": "nobody", "p": 3, "k": 1.0, "e": true}, {"uid": "fx", "p": 3, "k": 1.0, "e": true}]})");
}

// The hosted-effect wrapper's state: with a chunk, without one, and with text that is not Base64.
void hostedStateSeeds()
{
    seed("hosted_state", "chunk", R"({"parameters": [1, 0, 0, 1, 0, 0.5, 0.25, 0, 1], "chunk": "AAH+IHN0YXRl"})");
    seed("hosted_state", "no-chunk", R"({"parameters": [1, 0, 0, 0.5, 0]})");
    seed("hosted_state", "bad-chunk", R"({"chunk": "not base64 !!"})");
}

void effectSettingsSeeds()
{
    seed("effect_settings", "delay", "{\"minDelayTime\": 1.0, \"maxDelayTime\": 500.0, \"dryWetDezipperTime\": 50.0}");
    seed("effect_settings", "delay-integers", "{\"minDelayTime\": 0, \"maxDelayTime\": 800}");
    seed("effect_settings", "chorus",
         "{\"minDelayTime\": 1.0, \"maxDelayTime\": 60.0, \"minLfoSpeed\": 0.1, \"maxLfoSpeed\": 20.0, "
         "\"minCutoff\": 1000.0, \"maxCutoff\": 11000.0, \"dryWetDezipperTime\": 50.0}");
    seed("effect_settings", "waveguide",
         "{\"minFeedback\": -0.25, \"maxFeedback\": 0.25, \"minCoupling\": 0.9, \"maxCoupling\": 1.0, "
         "\"minCutoff\": 10.0, \"maxCutoff\": 8000.0, \"pitchDezipperTime\": 100.0}");
    seed("effect_settings", "filter",
         "{\"cutoffDezipperTime\": 20.0, \"rezDezipperTime\": 20, \"modeDezipperTime\": 100.0, "
         "\"internalClipping\": false}");
}

// ---- Patches ----

void patchSeeds()
{
    std::ifstream fixture(KRV_PATCH_FIXTURE, std::ios::binary);
    std::stringstream text;
    text << fixture.rdbuf();
    seed("patch_read", "fixture.krvp", text.str());
    seed("patch_read", "small.krvp", R"({"path": "@KrvInstrument", "uid": "U", "tags": ["a"], "comments": "c"})");
    seed("patch_read", "legacy-buses.krvp",
         R"({"path": "@KrvInstrument", "uid": "U", "fxBuses": [[], []], "pitchBendRange": 7,
             "layers": [{"path": "@KrvLayer", "uid": "L", "fxs": [{"path": "@BusSend", "uid": "S", "busNumber": 1}]}]})");
    seed("patch_read", "reference.krvp", R"({"internalPresetPath": "<abcd>/x.krvp"})");
    // Whole numbers wherever a number is read (the instrument's, a layer's and a module's
    // parameters, the layer's settings), and states refused for their "uid".
    seed("patch_read",
         "whole-numbers.krvp",
         R"({"path": "@KrvInstrument", "uid": "U", "parameters": [1, 0, 0.5, "-", 2, null, 0],
             "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1, 0, 0, 1, 0],
                         "pluginSettings": {"levelDezipperTimeMs": 20, "polyphony": 8},
                         "oscs": [{"path": "@TestSine", "uid": "L.o", "parameters": [1, 0, 0, 1, 0.5]}]}]})");
    seed("patch_read", "uid-number.krvp", R"({"path": "@KrvInstrument", "uid": 7, "layers": []})");
    seed("patch_read", "no-uid.krvp", R"({"path": "@KrvInstrument", "layers": []})");
    // Reverbs where a stored level 0 must be refused: in the instrument, in a group and in a layer.
    seed("patch_read", "reverbs.krvp",
         R"({"path": "@KrvInstrument", "uid": "U", "fxs": {"a": [
               {"path": "@OVERB", "uid": "R", "processingLevel": 1, "pluginSettings": {"inputAttenuation": -3.0},
                "parameters": [1.0, 0.0, 0.0, 0.5, 0.0, 0.9, 0.5, 0.3, 1.0, 0.5, 0.5, 0.5, 0.0, 0.5391, 0.1723,
                               0.0779, 0.4389, 0.4681, 0.0928, 1.0, 0.47, 0.37, 1.0, 0.5, 0.5]},
               {"path": "@ParallelChain", "uid": "G", "processingLevel": 0,
                "fxs": {"a": [{"path": "@OVERB", "uid": "G.R", "processingLevel": 0}]}, "mods": []}]},
             "layers": [{"path": "@KrvLayer", "uid": "L", "fxs": [{"path": "@OVERB", "uid": "L.R", "processingLevel": 0}]}]})");
}

// ---- modulator states ----

void modulatorSeeds()
{
    std::string steps = "[";
    for (int i = 0; i < 600; ++i)
        steps += (i ? "," : "") + std::to_string(i % 64) + ".5";
    steps += "]";
    seed("modulator_states", "freedraw",
         "{\"path\":\"lFreeDrawStepper\",\"uid\":\"f\",\"steps\":" + steps +
             ",\"parameters\":[1.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,1.0,0.5,1.0,0.25,0.625,0.5,1.0],"
             "\"pluginSettings\":{\"minFreq\":0.0,\"maxFreq\":20,\"startJumpMode\":6,\"releaseJumpMode\":5,"
             "\"bypassJumpMode\":2,\"triggerAtStartup\":false}}");
    seed("modulator_states", "links",
         "{\"uid\":\"m\",\"links\":[{\"uid\":\"t\",\"p\":3,\"s\":0,\"k\":0.5,\"m\":0.0,\"M\":1.0,"
         "\"t\":1,\"e\":true,\"o\":false},{\"d\":\"t\",\"p\":4}],\"o\":3,\"bp\":true,"
         "\"customOutputs\":[\"A\",7],\"pluginSettings\":{\"min\":100.5,\"max\":20,\"flipY\":true,"
         "\"minDelayTime\":0,\"maxDelayTime\":5.5}}");
    seed("modulator_states", "envelope",
         "{\"path\":\"@ADSR\",\"uid\":\"e\",\"parameters\":[1.0,0.0,0.0,1.0,0.0,0.0,0.0,0.05,0.0,0.1,0.5,"
         "0.05,0.9,0.1,0.0,0.0,0.0],\"pluginSettings\":{\"realtimeTimeChanges\":true,\"minReleaseTime\":0}}");
    seed("modulator_states", "lfo",
         "{\"path\":\"lLFO\",\"uid\":\"l\",\"bp\":true,\"parameters\":[1.0,0.0,0.0,0.5,0.0,0.0,0.0,0.7,0.2,"
         "0.9,1.0,1.0,0.0,1.0],\"pluginSettings\":{\"shapes\":\"[3,0,4,2,1]\",\"oneShot\":true,"
         "\"startPhases\":[0.5,-0.25]}}");
    seed("modulator_states", "parameters",
         "{\"uid\":\"p\",\"parameters\":[1.0,1.0,0.0,0.5,0.0,0.0,0.0,0.0,0.0,0.3,0.0,\"-\",0.0,0.0,0.0,0.0,"
         "0.0,0.0,0.0,0.0546875,0.0234375,1.0,1.0,1.0,0.25,0.75]}");
}

// ---- Sample descriptions and multisamples ----

void sampleSeeds()
{
    Krv::SampleMetaData looped;
    looped.format = 0;
    looped.bits = looped.bits2 = 32;
    looped.channels = 2;
    looped.length = 3000;
    looped.loops = {{100, 1000, 64, 1}, {2000, 500, 10, 0}};
    looped.name = "Looped";
    looped.dataPath = "looped.raw";
    looped.peak = 0.75f;
    seed("sample_description", "looped", looped.toString());
    Krv::SampleMetaData sliced;
    sliced.bits = 24;
    sliced.length = 4000;
    sliced.sliced = true;
    sliced.beatCount = 4;
    sliced.slicePoints = {0, 1000, 2000, 3000};
    sliced.slicedLoops = {{1, 2, 100, 1}, {3, 1, 0, 0}};
    sliced.dataPath = "/drums/sliced.raw";
    sliced.normalize = true;
    seed("sample_description", "sliced", sliced.toString());
    seed("sample_description", "legacy-loops", "{\"k\":48,\"f\":1,\"r\":44100,\"d\":8,\"c\":1,\"e\":900,"
                                                "\"l\":[0,100,200,50,7],\"sl\":2,\"sL\":3,\"p\":\"a.raw\"}");
    seed("sample_description", "old-form", "{\"f\":1,\"r\":22050,\"d\":16,\"c\":1,\"e\":2000,\"l\":1000,\"L\":500}");

    Krv::MultiSample multiSample;
    picojson::value parsed;
    picojson::parse(parsed, "{\"name\":\"Keys\",\"r\":[]}");
    multiSample.read(parsed);
    Krv::Region low;
    low.highNote.value = 59;
    low.samplePath = "keys/C3.krvs";
    low.loopIndex = 0;
    Krv::Region high;
    high.lowNote.value = 60;
    high.lowVelocity.value = 64;
    high.sliceStart = 1;
    high.sliceEnd = 3;
    high.roundRobinGroup = "A";
    high.triggerKind = 1;
    high.chokeGroup = 2;
    high.reverse = true;
    high.samplePath = "keys/C4 release.krvs";
    multiSample.regions = {low, high, high};
    multiSample.roundRobins.set("A", 3);
    multiSample.crossfadeVelocities = true;
    seed("multisample", "keys", multiSample.toString());
    seed("multisample", "partial-regions", "{\"name\":\"P\",\"r\":[{\"l\":300,\"p\":\"x.krvs\"},{\"p\":\"y\"}],"
                                           "\"roundRobins\":{\"None\":3,\"A\":1}}");

    // The sampler module's state: by name, and with its multisample embedded.
    seed("sampler_state", "by-name", "{\"multisample\":\"Keys\",\"playAtBaseKey\":true,\"singleKeyOverride\":60}");
    seed("sampler_state", "embedded", "{\"multisample\":\"Keys\",\"singleKeyOverride\":-1,\"multisampleState\":" +
                                          multiSample.toString() + "}");
    seed("sampler_state", "crossfades", "{\"multisampleState\":{\"name\":\"X\",\"crossfadeVelocities\":true,"
                                        "\"crossfadeNotes\":true,\"roundRobins\":{\"A\":4},\"r\":["
                                        "{\"l\":0,\"L\":80,\"v\":0,\"V\":80,\"rr\":\"A\",\"p\":\"a\"},"
                                        "{\"l\":60,\"L\":127,\"v\":60,\"V\":127,\"rr\":\"A\",\"p\":\"b\"},"
                                        "{\"l\":-5,\"L\":-1,\"v\":200,\"V\":7,\"g\":1,\"p\":\"c\"}]}}");
}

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

} // namespace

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
    hostEventsSeeds();
    aaxChunkSeeds();
    patchSeeds();
    scriptSeeds();
    moduleScriptSeeds();
    styleSeeds();
    panelSeeds();
    dropSeeds();
    pngSeeds();
    fontSeeds();
    fileUrlSeeds();
    httpAnswerSeeds();
    uriListSeeds();
    scriptFileSystemPathSeeds();
    moduleStateSeeds();
    effectSettingsSeeds();
    hostedStateSeeds();
    modulatorSeeds();
    sampleSeeds();
    miniHostSeeds();
    return 0;
}
