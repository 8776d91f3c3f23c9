/*
 * Builds a complete package archive from the example's folder for the tests that install it.
 * Packing works on a temporary staged copy: a bell tone is synthesized and handed to krvsample,
 * the button strip is drawn, and krvzpack packs the folder. The steps run in a fixed order, since
 * the packer takes whatever the stage holds when it runs. The first step that reports a failure
 * ends the work with a message saying what failed.
 */
#include "ExamplePackage.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CColor.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PluginTest {

namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;

// Low byte first, as RIFF wants, whatever the machine's own byte order: 48000 (0xBB80) written by
// put32 becomes 80 BB 00 00.
void put16(std::ofstream& out, std::uint16_t v)
{
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
}

void put32(std::ofstream& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// 0.75 s of a struck bell at A4 (its root key 69): three partials, the upper ones dying faster,
// as 16-bit mono PCM at 48 kHz.
bool writeBellWave(const std::string& path)
{
    constexpr double kPi = 3.14159265358979323846;
    const int frames = kRate * 3 / 4;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // The size leaves out the first 8 bytes of the file: 4 for "WAVE", 24 for the format chunk and
    // 8 for the data header make 36, plus 2 bytes a frame. With 36000 frames that is 72036.
    put32(out, static_cast<std::uint32_t>(36 + frames * 2));
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // integer PCM
    put16(out, 1); // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, static_cast<std::uint32_t>(frames * 2));
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The amplitudes add up to 0.92, so a sample stays within about 30146 either way and the
        // 16-bit cast below cannot overflow.
        const double v = 0.55 * std::exp(-3.0 * t) * std::sin(2 * kPi * 440.0 * t) +
                         0.25 * std::exp(-7.0 * t) * std::sin(2 * kPi * 440.0 * 2.76 * t) +
                         0.12 * std::exp(-12.0 * t) * std::sin(2 * kPi * 440.0 * 5.40 * t);
        put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0))));
    }
    return static_cast<bool>(out);
}

// The button's strip: a box with a one-pixel edge, darker with a lit mark when on.
bool writeButtonStrip(const std::string& path)
{
    const VSTGUI::CColor edge(156, 142, 122);
    const VSTGUI::CColor off(46, 41, 37);
    const VSTGUI::CColor on(26, 22, 20);
    const VSTGUI::CColor lit(200, 118, 58);
    VSTGUI::CBitmap strip(kBellButtonWidth, 2 * kBellButtonHeight);
    for (int frame = 0; frame < 2; ++frame)
        for (int y = 0; y < kBellButtonHeight; ++y)
            for (int x = 0; x < kBellButtonWidth; ++x) {
                const bool rim = x == 0 || y == 0 || x == kBellButtonWidth - 1 || y == kBellButtonHeight - 1;
                // Centred in the frame: 12 x 8 pixels, with 14 free columns on each side and 6
                // free rows above and below.
                const bool mark = frame == 1 && x >= 14 && x < 26 && y >= 6 && y < 14;
                strip.setPixel(x, frame * kBellButtonHeight + y, rim ? edge : mark ? lit : frame == 1 ? on : off);
            }
    return strip.writePng(path);
}

// Standard error is joined to the output, so a failure's message carries what the tool complained
// about. `printed` is set only on success.
testing::AssertionResult run(const std::string& what, const std::string& command, std::string* printed = nullptr)
{
    std::string output;
    if (KrvTest::runCommand(command + " 2>&1", output) != 0)
        return testing::AssertionFailure() << what << " failed: " << output;
    if (printed)
        *printed = output;
    return testing::AssertionSuccess();
}

// The number after the first `"E": ` of a text, or -1.
long endFrameIn(const std::string& text)
{
    const std::string key = "\"E\": ";
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

} // namespace

std::string examplePackageFolder()
{
    return EXAMPLE_PACKAGE_FOLDER;
}

testing::AssertionResult packExamplePackage(const std::string& archive,
                                            const std::function<void(const std::string& folder)>& edit)
{
    const KrvTest::TempDir work("example-package");
    const std::string stage = work.file("bell");
    std::error_code error;
    fs::copy(examplePackageFolder(), stage, fs::copy_options::recursive, error);
    if (error)
        return testing::AssertionFailure() << "copying " << examplePackageFolder() << ": " << error.message();
    // krvsample's output goes here, while the WAV stays outside the stage and so out of the
    // package.
    fs::create_directories(stage + "/samples");
    if (!writeBellWave(work.file("bell.wav")))
        return testing::AssertionFailure() << "cannot write " << work.file("bell.wav");
    if (!writeButtonStrip(stage + "/ui/bell-button.png"))
        return testing::AssertionFailure() << "cannot write the button strip";
    std::string printed;
    const testing::AssertionResult sample =
        run("krvsample",
            "'" KRVSAMPLE_EXE "' '" + work.file("bell.wav") + "' '" + stage + "/samples/Bell.krvs' --root 69",
            &printed);
    if (!sample)
        return sample;
    // The example's region gives the end frame krvsample prints for its sample, so that a state
    // saved with it names the multisample alone.
    std::ifstream multisample(stage + "/multisamples/Bell.krvm");
    const std::string regions((std::istreambuf_iterator<char>(multisample)), std::istreambuf_iterator<char>());
    // Testing for a positive number first keeps two texts that both lack the key (-1 and -1) from
    // passing as equal.
    if (endFrameIn(printed) <= 0 || endFrameIn(regions) != endFrameIn(printed))
        return testing::AssertionFailure()
               << "multisamples/Bell.krvm gives \"E\" " << endFrameIn(regions) << ", krvsample printed: " << printed;
    // Runs after the end frame check, so an edit's changes are packed without being compared with
    // krvsample's output.
    if (edit)
        edit(stage);
    fs::create_directories(fs::path(archive).parent_path());
    return run("krvzpack", "'" KRVZPACK_EXE "' '" + stage + "' '" + archive + "'");
}

} // namespace PluginTest
