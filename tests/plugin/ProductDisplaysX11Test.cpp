// What the product's editor shows of the sound, on an X server of the test's own, the product
// library loaded by the render host's plug-in loader: the output meter follows the clavinet at
// the host's rate, 44.1 kHz included, and falls to zero after the notes (a package's meter on
// "plugin.output" reads the same); a package's waveform of a sampler's sample reads it through the
// package its path names, as a note plays it, and the product's content for a path without one;
// the script reference's curve editor draws under the pointer.
#include "tests/gui/editor/XTestSupport.h"

#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "gui/view/CBitmap.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace XTestInput {
namespace {

using Pixels = std::vector<unsigned long>;

class ProductDisplays : public ProductEditor {
protected:
    std::string productFolder() const { return dataRoot_->path() + "/Wrenfield/Plinkette 2/"; }

    // A package of the product whose expansion id is `id`, holding the files.
    void packPackage(const std::string& name, const std::string& id, const PluginTest::PackageFiles& files)
    {
        KrvTest::TempDir package("package");
        PluginTest::writeText(package.file("contentDescription.json"),
                              R"({"name": ")" + name +
                                  R"(", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": ")" + id + "\"}");
        for (const auto& [path, text] : files)
            PluginTest::writeText(package.file(path), text);
        ASSERT_TRUE(packBesideProduct(package.path(), name));
    }

    picojson::value state()
    {
        const std::vector<char> bytes = plugin_->getState();
        picojson::value parsed;
        picojson::parse(parsed, std::string_view(bytes.data(), bytes.size()));
        return parsed;
    }
    std::string stash()
    {
        const picojson::value text = state().get("stash");
        return text.is<std::string>() ? text.get<std::string>() : std::string();
    }

    // A part of the host's window (0xRRGGBB pixels, row by row).
    Pixels pixels(int x, int y, int width, int height)
    {
        Pixels result;
        XImage* image = XGetImage(
            host_, parent_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return result;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                result.push_back(XGetPixel(image, column, row) & 0xFFFFFF);
        XDestroyImage(image);
        return result;
    }
    // Keeps a screenshot of the host's window as "<name>.png" in the folder KRV_SHOTS names, when
    // it is set: a picture to look at.
    void keepShot(const std::string& name)
    {
        const char* folder = std::getenv("KRV_SHOTS");
        if (folder == nullptr)
            return;
        const Pixels all = pixels(0, 0, width_, height_);
        if (all.empty())
            return;
        VSTGUI::CBitmap shot(width_, height_);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const unsigned long p = all[static_cast<std::size_t>(y * width_ + x)];
                shot.setPixel(x,
                              y,
                              VSTGUI::CColor(static_cast<std::uint8_t>(p >> 16),
                                             static_cast<std::uint8_t>(p >> 8),
                                             static_cast<std::uint8_t>(p)));
            }
        shot.writePng(std::string(folder) + "/" + name + ".png");
    }
};

// ---- The output meter ---------------------------------------------------------------------------

// A package's UI script: a meter of its own on "plugin.output" (no strip: one pixel), and at each
// idle call of the editor the product's meter's value and its own in the stash (through a panel's
// idle hook).
const char* const kMeterScript = R"(
var productMain = main;
main = function () {
    productMain();
    var product = window.getControls("outputMeter")[0];
    var own = new VuMeter("listening.meter");
    window.addView(own);
    own.provider = "plugin.output";
    var idle = new Panel("listening.idle");
    window.addView(idle);
    idle.wantIdle = true;
    idle.whenIdle = function () {
        plugin.stash = product.value + "," + own.value;
    };
};
)";

// The clavinet at the host's rate, 44.1 kHz among them, played by a host's audio thread in real
// time: four notes held for 0.8 s. The product's meter (a vertical strip, at its place in the
// product's look) lights while they sound, its value following the level, and its picture shows
// it; it falls to zero and dark after the notes end; the package's meter reads what it reads.
class OutputMeter : public ProductDisplays, public testing::WithParamInterface<double> {};

TEST_P(OutputMeter, FollowsTheClavinetAndFallsToZeroAfterTheNotes)
{
    const double rate = GetParam();
    hostSettings_.sampleRate = rate;
    hostSettings_.blockSize = 256;
    hostSettings_.processLevel = kVstProcessLevelRealtime;
    packPackage("Listening", "LstX", {{"ui/scripts/listen.js", kMeterScript}});
    const auto look = readLook(std::string(PRODUCT_UI) + "/look.properties");
    const auto at = pairOf(look.at("outputMeter.position"));
    constexpr int kMeterWidth = 12, kMeterHeight = 198; // one frame of the product's strip

    // As a host opens a project: the resume, then the editor.
    openEditor([&](Minihost::VstHost&) { plugin_->resume(); });
    ASSERT_TRUE(settle());
    const Pixels dark = settledPicture([&] { return pixels(at.first, at.second, kMeterWidth, kMeterHeight); });

    // The host's audio thread: the notes at once, their end after 0.8 s, 2.5 s in all.
    const int block = hostSettings_.blockSize;
    const auto frames = static_cast<std::int64_t>(rate * 2.5);
    const auto release = static_cast<std::int64_t>(rate * 0.8);
    std::atomic<std::int64_t> played{0};
    std::thread audio([&] {
        std::vector<float> left(static_cast<std::size_t>(block)), right(left.size());
        float* outputs[2] = {left.data(), right.data()};
        PluginTest::EventList events(4);
        const auto send = [&](std::uint8_t status) {
            for (const std::uint8_t key : {48, 55, 60, 64})
                events.add(PluginTest::midiEvent(0, status, key, status == 0x90 ? 110 : 0));
        };
        const auto start = std::chrono::steady_clock::now();
        for (std::int64_t at = 0; at < frames; at += block) {
            events.clear();
            if (at == 0)
                send(0x90);
            else if (at <= release && release < at + block)
                send(0x80);
            plugin_->process(events.get(), outputs, block);
            played.store(at + block);
            std::this_thread::sleep_until(start + std::chrono::duration<double>((at + block) / rate));
        }
    });

    // The editor's idle calls meanwhile, about every 16 ms: the two meters' values and the
    // product meter's lit rows.
    struct Reading {
        std::int64_t frame;
        double product, own;
        int litRows;
    };
    std::vector<Reading> readings;
    bool shotWhilePlaying = false;
    while (played.load() < frames) {
        idle();
        const std::string both = stash();
        const std::size_t comma = both.find(',');
        const Pixels now = pixels(at.first, at.second, kMeterWidth, kMeterHeight);
        int lit = 0;
        for (int row = 0; row < kMeterHeight; ++row)
            for (int x = 0; x < kMeterWidth; ++x)
                if (!now.empty() && now[static_cast<std::size_t>(row * kMeterWidth + x)] !=
                                        dark[static_cast<std::size_t>(row * kMeterWidth + x)]) {
                    ++lit;
                    break;
                }
        if (comma != std::string::npos)
            readings.push_back(
                {played.load(), std::stod(both.substr(0, comma)), std::stod(both.substr(comma + 1)), lit});
        if (!shotWhilePlaying && played.load() > release / 2) {
            keepShot("meter-" + std::to_string(static_cast<int>(rate)) + "-playing");
            shotWhilePlaying = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    audio.join();
    ASSERT_FALSE(readings.empty()) << "the package's idle hook never ran";

    double loudest = 0.0;
    int mostLit = 0;
    int mismatched = 0;
    for (const Reading& r : readings) {
        if (r.frame < release) {
            loudest = std::max(loudest, r.product);
            mostLit = std::max(mostLit, r.litRows);
        }
        mismatched += std::abs(r.product - r.own) > 1e-6 ? 1 : 0;
    }
    EXPECT_GT(loudest, 0.3) << "the meter did not follow the clavinet at " << rate << " Hz";
    EXPECT_GT(mostLit, static_cast<int>(0.3 * kMeterHeight)) << "rows of the meter lit while the notes sounded";
    EXPECT_EQ(mismatched, 0) << "the package's meter on plugin.output read otherwise";

    // After the notes: zero, and the meter as dark as before they began.
    EXPECT_TRUE(idleUntil([&] { return stash() == "0,0"; })) << stash();
    keepShot("meter-" + std::to_string(static_cast<int>(rate)) + "-after");
    EXPECT_EQ(settledPicture([&] { return pixels(at.first, at.second, kMeterWidth, kMeterHeight); }), dark);
}

INSTANTIATE_TEST_SUITE_P(HostRates, OutputMeter, testing::Values(44100.0, 48000.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

// ---- A sampler's sample in a package's waveform -------------------------------------------------

// Two channels of 1000 frames of 32-bit floats: a sine of 0.8 at 48 frames a cycle, the right
// channel half of it.
constexpr int kFrames = 1000;
constexpr int kChannels = 2;

std::string sampleData()
{
    std::string bytes;
    for (int i = 0; i < kFrames; ++i) {
        const float left = 0.8f * static_cast<float>(std::sin(2.0 * M_PI * i / 48.0));
        for (const float v : {left, left / 2}) {
            char b[sizeof v];
            std::memcpy(b, &v, sizeof v);
            bytes.append(b, sizeof v);
        }
    }
    return bytes;
}
const std::string kSampleDescription = R"({"p": "warm.raw", "f": 0, "d": 32, "c": 2, "r": 48000, "e": 1000, "k": 60})";

// The package's instrument: after each preset load, a layer whose two samplers play the sample,
// one from the package ("<WRMX>/warm.krvs") and one from the product's content ("warm.krvs").
const char* const kWarmInstrument = R"(
(function () {
    var previous = plugin.whenPresetChanged;
    plugin.whenPresetChanged = function () {
        if (previous)
            previous.apply(this, arguments);
        if (plugin.getLayer("Warm") || !plugin.addLayer(null, "Warm"))
            return;
        var own = plugin.addOscillator("@Sampler", "warm.own", "Warm");
        own.addRegion().sample = "<WRMX>/warm.krvs";
        var product = plugin.addOscillator("@Sampler", "warm.product", "Warm");
        product.addRegion().sample = "warm.krvs";
    };
})();
)";
// Its panel: a waveform of each sampler, side by side, and their samples' counts in the stash.
const char* const kWarmPanel = R"(
var productMain = main;
main = function () {
    productMain();
    var views = [];
    var sources = ["warm.own", "warm.product"];
    for (var i = 0; i < sources.length; i++) {
        var view = new Waveform("warm.view");
        window.addView(view);
        view.x = 290 + 205 * i;
        view.y = 60;
        view.width = 200;
        view.height = 120;
        view.sampleSource = sources[i];
        views.push(view);
    }
    views[0].wantIdle = true;
    views[0].whenIdle = function () {
        plugin.stash = views[0].numSamples + "," + views[1].numSamples + "," + views[0].getWaveformName(0);
    };
};
)";
const char* const kWarmLook = R"(
warm.view.curveColor = #ff2020
warm.view.backgroundColor = #101010
warm.view.hasHover = false
)";

class SampleWaveform : public ProductDisplays {
protected:
    void SetUp() override
    {
        ProductDisplays::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The product's content with the sample of its own: its packed folder with the sample added.
        KrvTest::TempDir product("product");
        std::filesystem::copy(PRODUCT_STAGE, product.path(), std::filesystem::copy_options::recursive);
        PluginTest::writeText(product.file("samples/warm.krvs"), kSampleDescription);
        PluginTest::writeText(product.file("samples/warm.raw"), sampleData());
        std::filesystem::remove(productFolder() + "Plinkette 2.krvz");
        ASSERT_TRUE(packBesideProduct(product.path(), "Plinkette 2"));
        packPackage("Warm",
                    "WRMX",
                    {{"samples/warm.krvs", kSampleDescription},
                     {"samples/warm.raw", sampleData()},
                     {"scripts/instrument.js", kWarmInstrument},
                     {"ui/warm.properties", kWarmLook},
                     {"ui/scripts/panel.js", kWarmPanel}});
    }
};

// The package's waveform of "<WRMX>/warm.krvs" holds as many samples as the product's of
// "warm.krvs" (channels x frames), draws the same picture, and nothing says a sample is missing.
TEST_F(SampleWaveform, APackagesSampleIsReadThroughItsPackageAndDrawn)
{
    PluginTest::StandardErrorCapture errors(dataRoot_->file("stderr.txt"));
    // The resume loads the initial preset, after which the package's hook builds its layer.
    openEditor([&](Minihost::VstHost&) { plugin_->resume(); });
    ASSERT_TRUE(settle());
    ASSERT_NE(state().serialize().find("\"warm.own\""), std::string::npos) << "the package built no samplers";
    const std::string expected = std::to_string(kChannels * kFrames) + "," + std::to_string(kChannels * kFrames);
    EXPECT_TRUE(idleUntil([&] { return stash().rfind(expected + ",", 0) == 0; })) << stash();
    EXPECT_EQ(stash(), expected + ",<WRMX>/warm");

    const Pixels own = settledPicture([&] { return pixels(290, 60, 200, 120); });
    const Pixels product = settledPicture([&] { return pixels(495, 60, 200, 120); });
    keepShot("waveforms");
    // The curve's pixels: red over the dark ground, antialiased.
    const auto curve = [](const Pixels& p) {
        return std::count_if(
            p.begin(), p.end(), [](unsigned long c) { return (c >> 16) > 0x80 && ((c >> 8) & 0xFF) < 0x40; });
    };
    EXPECT_GT(curve(own), 200) << "the package's sample is not drawn";
    EXPECT_EQ(own, product) << "the package's sample is drawn otherwise than the product's";

    for (const std::string& line : errors.newLines())
        EXPECT_EQ(line.find("Missing sample"), std::string::npos) << line;
}

// ---- The curve editor of the script reference -----------------------------------------------

// The reference's worked curve editor ("A curve editor:", docs/script-api.md), as it stands there.
std::string documentedCurveEditor()
{
    std::ifstream in(SCRIPT_API_DOC);
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    const std::size_t heading = doc.find("A curve editor:");
    const std::size_t start = doc.find("```js\n", heading);
    const std::size_t end = doc.find("```", start + 6);
    if (heading == std::string::npos || start == std::string::npos || end == std::string::npos)
        return std::string();
    return doc.substr(start + 6, end - start - 6);
}

// The package around it: the layer "Pad" with its curve "pad.curve" (all steps 0), made after each
// preset load; the view's place and look; the editor code inside "main".
const char* const kPadInstrument = R"(
(function () {
    var previous = plugin.whenPresetChanged;
    plugin.whenPresetChanged = function () {
        if (previous)
            previous.apply(this, arguments);
        if (plugin.getLayer("Pad") || !plugin.addLayer(null, "Pad"))
            return;
        plugin.addModulator("lFreeDrawStepper", "pad.curve", "Pad").clear();
    };
})();
)";
const char* const kPadLook = R"(
pad.curveView.position = 300x60
pad.curveView.size = 256x128
pad.curveView.curveColor = #20ff20
pad.curveView.backgroundColor = #101010
pad.curveView.hasHover = false
)";

class CurveEditor : public ProductDisplays {
protected:
    // The curve's steps in the instrument's state; empty without the curve.
    std::vector<double> steps()
    {
        std::vector<double> found;
        const picojson::value all = state();
        if (!all.get("layers").is<picojson::array>())
            return found;
        for (const picojson::value& layer : all.get("layers").get<picojson::array>()) {
            const picojson::value& mods = layer.get("mods");
            if (!mods.is<picojson::array>())
                continue;
            for (const picojson::value& m : mods.get<picojson::array>())
                if (m.get("uid").is<std::string>() && m.get("uid").get<std::string>() == "pad.curve" &&
                    m.get("steps").is<picojson::array>())
                    for (const picojson::value& v : m.get("steps").get<picojson::array>())
                        found.push_back(v.to_double(-1.0));
        }
        return found;
    }
};

// A stroke across the view's upper part draws the value under the pointer into the steps it
// crosses, and the view shows the curve there; the steps it did not cross stay 0, drawn on the
// view's middle row, the curve's 0.
TEST_F(CurveEditor, TheReferencesCurveEditorDrawsTheStrokeUnderThePointer)
{
    const std::string editor = documentedCurveEditor();
    ASSERT_FALSE(editor.empty()) << "no worked curve editor in " << SCRIPT_API_DOC;
    packPackage(
        "Pad",
        "PadX",
        {{"scripts/instrument.js", kPadInstrument},
         {"ui/pad.properties", kPadLook},
         {"ui/scripts/pad.js", "var productMain = main;\nmain = function () {\nproductMain();\n" + editor + "};\n"}});
    openEditor([&](Minihost::VstHost&) { plugin_->resume(); });
    ASSERT_TRUE(settle());
    ASSERT_EQ(steps().size(), 512u) << "the package made no curve";

    // From 10 to 246 pixels across, 20 pixels down: the value (127 - 20) / 127 x 2 - 1.
    const Box window = rootBox(host_, parent_);
    const int left = 300, top = 60, row = 20;
    const double value = (127.0 - row) / 127.0 * 2.0 - 1.0;
    moveTo(host_, window.x + left + 10, window.y + top + row);
    idle(2);
    button(host_, 1, true);
    idle(2);
    for (int x = 10; x <= 246; x += 12) {
        moveTo(host_, window.x + left + x, window.y + top + row);
        idle();
    }
    moveTo(host_, window.x + left + 246, window.y + top + row);
    idle();
    button(host_, 1, false);
    ASSERT_TRUE(idleUntil([&] {
        const std::vector<double> now = steps();
        return now.size() == 512 && std::abs(now[256] - value) < 0.02;
    })) << "the middle step: "
        << steps().at(256) << ", not " << value;
    const std::vector<double> drawn = steps();
    EXPECT_EQ(drawn[0], 0.0) << "a step left of the stroke";
    EXPECT_EQ(drawn[511], 0.0) << "a step right of the stroke";
    int near = 0;
    for (std::size_t i = 40; i < 470; ++i)
        near += std::abs(drawn[i] - value) < 0.02 ? 1 : 0;
    EXPECT_EQ(near, 430) << "steps the stroke crossed";

    // The curve's pixels (green over the dark ground) along the stroke's row and on the middle
    // row at the ends, where the steps are 0.
    settle();
    keepShot("curve-editor");
    const auto green = [&](int x, int y0, int y1) {
        const Pixels column = pixels(left + x, top + y0, 1, y1 - y0);
        return std::count_if(
            column.begin(), column.end(), [](unsigned long c) { return ((c >> 8) & 0xFF) > 0x80 && (c >> 16) < 0x80; });
    };
    EXPECT_GT(green(128, row - 3, row + 4), 0) << "the stroke is not drawn under the pointer";
    EXPECT_GT(green(2, 60, 68), 0) << "the curve's 0 is not on the view's middle row";
}

} // namespace
} // namespace XTestInput
