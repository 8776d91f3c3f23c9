// The I/O panel's decisions without a view: typed keys, labels, menus, the choices that send the
// configuration, the buffer-size mapping and the tempo field.
#include "gui/ioconfig/IoConfigModel.h"

#include "tests/gui/ioconfig/FakeMiniHost.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace IoConfigTest {
namespace {

using Krv::IoConfigModel;
using namespace MiniHost;

// The parser returns an empty string on success. The check is an EXPECT because gtest's ASSERT
// macros cannot be used in a function that returns a value.
picojson::value parsed(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

class IoConfigModelTest : public ::testing::Test {
protected:
    // Both lists are answered from the start, but the configuration is not: each test builds its
    // own and passes it to the model directly.
    void SetUp() override
    {
        fakeHost() = FakeMiniHost();
        fakeHost().answers[kAudioDevices] = readFixture("devices.json");
        fakeHost().answers[kMidiInputs] = readFixture("midi-inputs.json");
    }
    FakeMiniHost& host() { return fakeHost(); }
    // The panel's configuration after the last sent text.
    picojson::value lastSent() { return parsed(host().applied.back()); }

    FakeEffect effect;
};

TEST_F(IoConfigModelTest, KeysOfTheWrongTypeReadAsTheirDefaults)
{
    struct Case {
        const char* config;
        int midiIn, sampleRate, audioOut, firstChannel, bufferSize;
        double tempo;
    };
    // The second row shows all the defaults: -1 for both selections, 44100, channel 0, 512 and
    // 120.0. In the third, a single wrong key falls back without disturbing the audio output next
    // to it.
    const Case cases[] = {
        {"config.json", 1, 48000, 7, 2, 256, 96.5},
        {"config-wrong-types.json", -1, 44100, -1, 0, 512, 120.0},
        // 48000.0 is a number, not an integer; an integer tempo reads as a number.
        {"config-float-rate.json", -1, 44100, 7, 0, 512, 120.0},
    };
    for (const Case& c : cases) {
        picojson::value config = parsed(readFixture(c.config));
        const IoConfigModel model(effect, config);
        EXPECT_EQ(model.getSelectedIndex(), c.midiIn) << c.config;
        EXPECT_EQ(model.getSampleRate(), c.sampleRate) << c.config;
        EXPECT_EQ(model.getAudioOut(), c.audioOut) << c.config;
        EXPECT_EQ(model.getFirstChannel(), c.firstChannel) << c.config;
        EXPECT_EQ(model.getBufferSize(), c.bufferSize) << c.config;
        EXPECT_EQ(model.getTempo(), c.tempo) << c.config;
    }
    // The buffer size and tempo are read leniently as numbers.
    picojson::value lenient = parsed(R"({"bufferSize":300.7, "tempo":90})");
    // Here 300.7 is cut to 300, while a sample rate of 48000.0 above is refused and becomes 44100.
    // The two keys follow different rules on purpose of their types: only the rate must be stored
    // as an integer.
    const IoConfigModel model(effect, lenient);
    EXPECT_EQ(model.getBufferSize(), 300);
    EXPECT_EQ(model.getTempo(), 90.0);
    EXPECT_EQ(model.tempoText(), "90.00");
}

TEST_F(IoConfigModelTest, DevicesAreOfferedByPairAndTheNamelessEntryNever)
{
    picojson::value config = parsed(R"({"audioOut":7, "firstChannel":0, "sampleRate":48000, "extra":"kept"})");
    IoConfigModel model(effect, config);
    model.attachDevices();
    EXPECT_EQ(model.deviceLabel(), "Card"); // the first pair is shown as the bare name
    EXPECT_TRUE(host().applied.empty());    // 48000 is one of Card's rates

    // Each stereo pair gets an entry of its own, so the four of Card come before the single one of
    // Stereo Out, which has no channel numbers.
    const auto menu = model.deviceMenu();
    std::vector<std::string> labels;
    for (const auto& entry : menu)
        labels.push_back(entry.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Card (1/2)", "Card (3/4)", "Card (5/6)", "Card (7/8)", "Stereo Out"}));
    EXPECT_EQ(menu[2].value, (IoConfigModel::AudioOutput{1, 4})); // positions count the nameless entries
    EXPECT_EQ(menu[4].value, (IoConfigModel::AudioOutput{2, 0}));
    // This index counts menu entries, not devices, so it moves from 0 to 2 when another pair of
    // the same card is chosen.
    EXPECT_EQ(model.currentDeviceIndex(), 0);

    // The value {1, 4} means the device at position 1 of the host's list and first channel 4,
    // counted from 0, hence the label 5/6.
    model.chooseDevice(menu[2].value, menu[2].label);
    EXPECT_EQ(model.deviceLabel(), "Card (5/6)");
    ASSERT_EQ(host().applied.size(), 1u);
    const picojson::value sent = lastSent();
    // What is sent is the device's id, 7, and not its position in the list, 1.
    EXPECT_EQ(sent.get("audioOut"), picojson::value(7));
    EXPECT_EQ(sent.get("firstChannel"), picojson::value(4));
    EXPECT_EQ(sent.get("extra"), picojson::value("kept"));
    EXPECT_EQ(model.currentDeviceIndex(), 2);

    picojson::value pair = parsed(R"({"audioOut":7, "firstChannel":2, "sampleRate":48000})");
    IoConfigModel second(effect, pair);
    second.attachDevices();
    EXPECT_EQ(second.deviceLabel(), "Card (3/4)");

    // A saved channel as high as an int goes is named as it is, counted from 1.
    picojson::value highest = parsed(R"({"audioOut":7, "firstChannel":2147483647, "sampleRate":48000})");
    // Counting from 1 gives 2147483647 + 1 and + 2, which no longer fit a 32-bit int, so the label
    // has to be worked out in a wider type.
    IoConfigModel far(effect, highest);
    far.attachDevices();
    EXPECT_EQ(far.deviceLabel(), "Card (2147483648/2147483649)");

    // Only the nameless entry holds id 3: no match, no rates.
    picojson::value nameless = parsed(R"({"audioOut":3, "sampleRate":44100})");
    // A saved id that matches only a nameless entry is treated as no selection, which shows as the
    // prompt text and index -1.
    IoConfigModel third(effect, nameless);
    third.attachDevices();
    EXPECT_EQ(third.deviceLabel(), "Select Audio device");
    EXPECT_TRUE(third.supportedRates().empty());
    EXPECT_EQ(third.currentDeviceIndex(), -1);
}

TEST_F(IoConfigModelTest, UnsupportedRateFallsBackTo44100AndSendsAtOnce)
{
    picojson::value config = parsed(R"({"audioOut":7, "sampleRate":96000})");
    IoConfigModel model(effect, config);
    // Until the devices are attached there are no rates to check against, so the saved 96000 is
    // shown as it is.
    EXPECT_EQ(model.sampleRateLabel(), "96000");
    model.attachDevices();
    EXPECT_EQ(model.sampleRateLabel(), "44100");
    // Attaching sends the corrected configuration itself, without any choice by the user.
    ASSERT_EQ(host().applied.size(), 1u);
    EXPECT_EQ(lastSent().get("sampleRate"), picojson::value(44100));

    const auto menu = model.sampleRateMenu();
    // The menu lists all six rates whatever the device can do; those it lacks are disabled, not
    // left out.
    ASSERT_EQ(menu.size(), 6u);
    for (const auto& entry : menu)
        EXPECT_EQ(entry.enabled, entry.value == 44100 || entry.value == 48000) << entry.label;
    EXPECT_EQ(model.currentSampleRateIndex(), 0);

    model.chooseSampleRate(48000);
    EXPECT_EQ(model.sampleRateLabel(), "48000");
    EXPECT_EQ(lastSent().get("sampleRate"), picojson::value(48000));
}

TEST_F(IoConfigModelTest, RatesThatAreNotIntegersAreSkipped)
{
    picojson::value config = parsed(R"({"sampleRate":48000})");
    IoConfigModel model(effect, config);
    // False while the configured 48000 is among the rates, true further down where the list no
    // longer holds it. The string, the 48000.0 and the null are dropped, leaving two rates.
    EXPECT_FALSE(model.setSupportedRates(parsed(R"([44100, "48000", 48000.0, 48000, null])")));
    EXPECT_EQ(model.supportedRates(), (std::vector<int>{44100, 48000}));
    // Without an array the device supports nothing, so every offered rate is disabled.
    EXPECT_TRUE(model.setSupportedRates(picojson::value("fast")));
    for (const auto& entry : model.sampleRateMenu())
        EXPECT_FALSE(entry.enabled) << entry.label;
}

TEST_F(IoConfigModelTest, MidiInputsKeepTheirPositionsAndOfferOnlyNames)
{
    const picojson::value list = parsed(R"(["Keys", 5, "Pads"])");
    picojson::value config = parsed(R"({"internalMidiIn":2})");
    IoConfigModel model(effect, config);
    EXPECT_EQ(model.midiLabel(list), "Pads");
    // A null list gives an empty label, unlike a real list without a match, which gives the
    // prompt.
    EXPECT_EQ(model.midiLabel(picojson::value()), "");
    const auto menu = IoConfigModel::midiMenu(list);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[1].label, "Pads");
    // The entry is second in the menu but carries 2, its position in the host's list. Numbering by
    // menu row would select the 5 in the middle.
    EXPECT_EQ(menu[1].value, 2);

    // In turn: one past the end, the entry that is a number, a negative position, and a position
    // stored as a string.
    for (const char* text : {R"({"internalMidiIn":3})", R"({"internalMidiIn":1})", R"({"internalMidiIn":-1})",
                             R"({"internalMidiIn":"0"})"}) {
        picojson::value other = parsed(text);
        EXPECT_EQ(IoConfigModel(effect, other).midiLabel(list), "Select Midi device") << text;
    }

    model.chooseMidiInput(0);
    EXPECT_EQ(lastSent().get("internalMidiIn"), picojson::value(0));
}

TEST_F(IoConfigModelTest, BufferSizeMapsPowersOfTwoOntoTheSlider)
{
    // The slider covers five doublings from 64 to 2048, so a size sits at log2(size / 64) / 5: 512
    // is 64 doubled three times, which gives 3 / 5 = 0.6.
    EXPECT_EQ(IoConfigModel::sizeToValue(64), 0.0f);
    EXPECT_NEAR(IoConfigModel::sizeToValue(512), 0.6f, 1e-6f);
    EXPECT_EQ(IoConfigModel::sizeToValue(2048), 1.0f);
    // Six evenly spaced slider steps land exactly on the powers.
    const int powers[] = {64, 128, 256, 512, 1024, 2048};
    for (int step = 0; step < 6; ++step)
        EXPECT_EQ(IoConfigModel::valueToSize(static_cast<float>(step) / 5.0f), powers[step]) << step;
    // A size that is not a power of two may not survive the round trip; 1000 comes back as 998.
    EXPECT_EQ(IoConfigModel::valueToSize(IoConfigModel::sizeToValue(1000)), 998);
    EXPECT_EQ(IoConfigModel::valueToSize(0.55f) % 2, 0);
    // Host sizes off the slider land on its ends; so does a value that is not a number.
    EXPECT_EQ(IoConfigModel::sizeToValue(-5), 0.0f);
    EXPECT_EQ(IoConfigModel::sizeToValue(1 << 20), 1.0f);
    EXPECT_EQ(IoConfigModel::valueToSize(std::nanf("")), 64);
}

TEST_F(IoConfigModelTest, BufferSizeIsSentOnlyWhenTheSliderMovedToANewSize)
{
    picojson::value config = parsed(R"({"bufferSize":1000})");
    IoConfigModel model(effect, config);
    const float start = IoConfigModel::sizeToValue(model.getBufferSize());
    // The slider position for 1000 maps back to 998, so comparing sizes alone would send 998 after
    // a click that moved nothing. Equal positions therefore have to count as no edit.
    EXPECT_FALSE(model.endBufferSizeEdit(start, start)); // a click that leaves the slider where it was
    EXPECT_TRUE(host().applied.empty());
    EXPECT_TRUE(model.endBufferSizeEdit(start, 0.6f));
    EXPECT_EQ(lastSent().get("bufferSize"), picojson::value(512));
    // 0.6001 works out at about 512.2 and is cut to 512, the size already stored, so nothing new
    // is sent.
    EXPECT_FALSE(model.endBufferSizeEdit(0.6f, 0.6001f)); // moved, but still 512
    EXPECT_EQ(host().applied.size(), 1u);
}

TEST_F(IoConfigModelTest, TempoFieldClampsAndIgnoresTextWithoutAFiniteNumber)
{
    // An empty stored value means the text is ignored and the old tempo of 100 stays.
    struct Case {
        const char* text;
        std::optional<double> stored;
    };
    // Numbers outside 30 to 300 are clamped, so -5 is stored as 30 and not refused. Leading
    // blanks, one plus sign and trailing words are accepted; 1e999 overflows a double and counts
    // as not finite.
    const Case cases[] = {
        {"25", 30.0}, {"301.5", 300.0}, {"500", 300.0}, {"10", 30.0}, {" 96.5 bpm", 96.5}, {"+140", 140.0},
        {"-5", 30.0}, {"abc", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
        {"-infinity", std::nullopt}, {"1e999", std::nullopt}, {"", std::nullopt}, {"+-3", std::nullopt},
    };
    for (const Case& c : cases) {
        // The record outlives the loop's model, so it is emptied for the count of one below.
        fakeHost().applied.clear();
        picojson::value config = parsed(R"({"tempo":100.0})");
        IoConfigModel model(effect, config);
        EXPECT_EQ(model.enterTempo(c.text, false), std::nullopt) << c.text; // typing sends nothing
        EXPECT_TRUE(host().applied.empty()) << c.text;
        // The second argument separates finishing the entry from typing: with true the clamped
        // tempo is stored, sent and returned.
        const std::optional<double> tempo = model.enterTempo(c.text, true);
        EXPECT_EQ(tempo, c.stored) << c.text;
        if (c.stored) {
            ASSERT_EQ(host().applied.size(), 1u) << c.text;
            EXPECT_EQ(lastSent().get("tempo"), picojson::value(*c.stored)) << c.text;
        } else {
            EXPECT_TRUE(host().applied.empty()) << c.text;
            EXPECT_EQ(model.tempoText(), "100.00") << c.text;
        }
    }
}

TEST_F(IoConfigModelTest, AHostTempoOutsideTheRangeIsShownAndKeptAsTheRangesNearestEnd)
{
    struct Case {
        picojson::value tempo;
        const char* shown;
        picojson::value kept;
    };
    // The clamped rows end up as doubles even when the host gave the integer 301, while 96 lies in
    // range and keeps its integer type.
    const Case cases[] = {
        {picojson::value(1e39), "300.00", picojson::value(300.0)}, // beyond single precision: not "inf"
        {picojson::value(static_cast<int64_t>(301)), "300.00", picojson::value(300.0)},
        {picojson::value(-1e39), "30.00", picojson::value(30.0)},
        {picojson::value(12.5), "30.00", picojson::value(30.0)},
        {picojson::value(static_cast<int64_t>(96)), "96.00", picojson::value(static_cast<int64_t>(96))}, // untouched
    };
    for (const Case& c : cases) {
        fakeHost().applied.clear();
        picojson::object object;
        object["tempo"] = c.tempo;
        picojson::value config(object);
        IoConfigModel model(effect, config);
        // The text is already clamped before the stored value is, so the field never shows a tempo
        // outside the range.
        EXPECT_EQ(model.tempoText(), c.shown) << c.tempo.serialize();
        model.clampTempo();
        EXPECT_TRUE(host().applied.empty()) << c.tempo.serialize() << ": nothing is sent until the next change";
        // Read from the test's own variable: the model works on the caller's configuration, not on
        // a copy, so that value must outlive the model.
        EXPECT_EQ(config.get("tempo"), c.kept) << c.tempo.serialize();
        EXPECT_EQ(model.tempoText(), c.shown) << c.tempo.serialize();
    }
}

TEST_F(IoConfigModelTest, TempoIsReadAndShownWhateverTheLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since a later setlocale call may overwrite the string the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // The French locale is tried only if the German one is missing. A failed call leaves the
    // locale as it was, so skipping here needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma";
    // With a decimal comma in force, the C library's own conversion would stop at the point and
    // read 96.
    EXPECT_EQ(IoConfigModel::parseTempo("96.5"), 96.5);
    picojson::value config = parsed(R"({"tempo":96.5})");
    EXPECT_EQ(IoConfigModel(effect, config).tempoText(), "96.50");
    // The locale belongs to the whole process and would carry over into later tests. The checks
    // above are EXPECTs, so a failed one still gets here.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

} // namespace
} // namespace IoConfigTest
