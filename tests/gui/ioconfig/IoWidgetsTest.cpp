// The I/O popup button and panel on a headless frame, over a plug-in shell whose host is a fake
// mini host answering the fixture texts: what the widgets show, offer and send.
#include "gui/ioconfig/IoAudioBufferSizeSlider.h"
#include "gui/ioconfig/IoAudioDevicesList.h"
#include "gui/ioconfig/IoAudioSampleRateSelector.h"
#include "gui/ioconfig/IoMidiInDevicesList.h"
#include "gui/ioconfig/IoPopupButton.h"
#include "gui/ioconfig/IoTempoEditor.h"
#include "tests/gui/ioconfig/FakeMiniHost.h"
#include "tests/gui/ioconfig/IoFrameFixture.h"
#include "tests/plugin/shell/TestShell.h"

#include <gtest/gtest.h>

namespace IoConfigTest {
namespace {

using namespace MiniHost;

// Checks the I/O widgets one by one against a fake host that gives a prepared text for each kind
// of request and logs the requests and the configurations applied. The set-up resets that shared
// host, loads the fixture answers, makes a plug-in shell on its callback and puts the button in an
// open editor. A test then opens the panel on a configuration of its choice, clicks or types, and
// compares the widget's text with what was sent. Menu answers have to be set before the click that
// opens the menu.
picojson::value parsed(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

class IoWidgetsTest : public IoFrameFixture {
protected:
    void SetUp() override
    {
        IoFrameFixture::SetUp();
        // The fake host is one shared object, so assigning a fresh one drops the answers and logs
        // of the test before.
        fakeHost() = FakeMiniHost();
        fakeHost().answers[kMidiInputs] = readFixture("midi-inputs.json");
        fakeHost().answers[kAudioDevices] = readFixture("devices.json");
        fakeHost().answers[kGetConfig] = readFixture("config.json");
        makeSkin(dataRoot_->path() + "/skin");
        shell_ = ShellTest::shellOf(make(ShellTest::kPluginJson, ShellTest::kParametersJson, 1, &fakeHostCallback));
        openEditor();
        button_ = new Krv::IoPopupButton(*shell_);
        frontEnd_->addView(button_);
    }
    // Opens the panel on a configuration, the requests and sends forgotten.
    Krv::IoConfigPanel* openOn(const std::string& config)
    {
        // The panel reads its configuration while opening, so the answer has to be in place first.
        fakeHost().answers[kGetConfig] = config;
        Krv::IoConfigPanel* panel = openPanel();
        // Forgetting the traffic of the opening lets a test count from zero. A test about that
        // traffic calls openPanel itself.
        fakeHost().requests.clear();
        fakeHost().applied.clear();
        return panel;
    }
    // The last configuration sent, parsed.
    static picojson::value lastSent()
    {
        // Calling back() on an empty vector is undefined, so the failure is recorded here and the
        // next line returns a null value instead.
        EXPECT_FALSE(fakeHost().applied.empty());
        return fakeHost().applied.empty() ? picojson::value() : parsed(fakeHost().applied.back());
    }

    Sunfold::VstPlugin* shell_ = nullptr;
    Krv::IoPopupButton* button_ = nullptr; // held by the front end
    KrvTest::ScriptedChooser chooser_;
};

TEST_F(IoWidgetsTest, DevicePairsAreOfferedLabelledAndStored)
{
    struct Case {
        // The zero-based start of a pair: 0 stands for 1/2 and 2 for 3/4.
        int firstChannel;
        const char* label;
        const char* menu;
    };
    // The first pair is labelled with the bare device name and the others with their channels.
    // Card's eight channels give four entries, while Stereo Out is offered once, without channel
    // numbers.
    for (const Case& c : {Case{0, "Card", "*Card (1/2),Card (3/4),Card (5/6),Card (7/8),Stereo Out"},
                          Case{2, "Card (3/4)", "Card (1/2),*Card (3/4),Card (5/6),Card (7/8),Stereo Out"}}) {
        Krv::IoConfigPanel* panel =
            openOn(R"({"audioOut":7, "firstChannel":)" + std::to_string(c.firstChannel) + R"(, "sampleRate":48000})");
        ASSERT_NE(panel, nullptr);
        auto* devices = child<Krv::IoAudioDevicesList>(panel);
        EXPECT_EQ(devices->getText(), c.label);

        chooser_.answer = {"Card (5/6)"};
        click(kDevices);
        EXPECT_EQ(chooser_.shown.back(), c.menu) << "the nameless entries are never offered";
        EXPECT_EQ(devices->getText(), "Card (5/6)");
        ASSERT_EQ(fakeHost().applied.size(), 1u);
        // Choosing another pair of the same device keeps its number 7 and moves only the channel:
        // 5/6 starts at 5 - 1 = 4.
        EXPECT_EQ(lastSent().get("audioOut"), picojson::value(7));
        EXPECT_EQ(lastSent().get("firstChannel"), picojson::value(4));
        // The panel is modal and has to be gone before the next case clicks the button again.
        click(kClose);
        ASSERT_EQ(frame_->getModalView(), nullptr);
    }
}

TEST_F(IoWidgetsTest, UnsupportedRateFallsBackAtOnceAndOthersAreDisabled)
{
    // Set by hand and followed by openPanel, since openOn would wipe the very requests this test
    // looks at.
    fakeHost().answers[kGetConfig] = R"({"audioOut":7, "sampleRate":96000})";
    Krv::IoConfigPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    auto* rates = child<Krv::IoAudioSampleRateSelector>(panel);
    EXPECT_EQ(rates->getText(), "44100");
    // The correction comes last because the supported rates are known only once the devices have
    // been answered.
    EXPECT_EQ(fakeHost().requests,
              (std::vector<VstIntPtr>{kGetConfig, kGetConfig, kMidiInputs, kAudioDevices, kApplyConfig}));
    EXPECT_EQ(lastSent().get("sampleRate"), picojson::value(44100));

    chooser_.answer = {"48000"};
    click(kRates);
    // An exclamation mark stands for a disabled entry and an asterisk for the checked one. This
    // device supports the first two rates only.
    EXPECT_EQ(chooser_.shown.back(), "*44100,48000,!88200,!96000,!176400,!192000");
    EXPECT_EQ(rates->getText(), "48000");
    EXPECT_EQ(lastSent().get("sampleRate"), picojson::value(48000));

    // A disabled rate cannot be chosen.
    const std::size_t sent = fakeHost().applied.size();
    chooser_.answer = {"192000"};
    click(kRates);
    // Two configurations have gone out by now, the fallback and 48000, so the count is compared
    // with the earlier one and not with zero.
    EXPECT_EQ(fakeHost().applied.size(), sent);
}

TEST_F(IoWidgetsTest, ConfiguredDeviceMissingLeavesEveryRateDisabled)
{
    // No device in the fixture matches 99, so there are no supported rates to choose from or fall
    // back on.
    Krv::IoConfigPanel* panel = openOn(R"({"audioOut":99, "sampleRate":48000})");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(child<Krv::IoAudioDevicesList>(panel)->getText(), "Select Audio device");
    click(kRates);
    // The configured rate keeps its check mark although it is disabled, so the panel still shows
    // what the host holds.
    EXPECT_EQ(chooser_.shown.back(), "!44100,!*48000,!88200,!96000,!176400,!192000");
    EXPECT_TRUE(fakeHost().applied.empty());
}

TEST_F(IoWidgetsTest, MidiInputIsShownAndChosenByPosition)
{
    Krv::IoConfigPanel* panel = openOn(readFixture("config.json"));
    ASSERT_NE(panel, nullptr);
    auto* midi = child<Krv::IoMidiInDevicesList>(panel);
    EXPECT_EQ(midi->getText(), "USB MIDI 2");
    chooser_.answer = {"Pads"};
    click(kMidiList);
    EXPECT_EQ(chooser_.shown.back(), "Keyboard A,*USB MIDI 2,Pads");
    EXPECT_EQ(midi->getText(), "Pads");
    // The stored number is the zero-based position in the list, so the third name, Pads, is 2.
    EXPECT_EQ(lastSent().get("internalMidiIn"), picojson::value(2));
    EXPECT_EQ(lastSent().get("hostOwn"), parsed(R"([1,"two",{"x":true}])")) << "the host's own key goes back";
    // The click asks for the inputs again but not for the configuration. The change is made to the
    // one the panel already holds.
    EXPECT_EQ(fakeHost().requests, (std::vector<VstIntPtr>{kMidiInputs, kApplyConfig})) << "the list asked afresh";

    click(kClose);
    // Three inputs have positions 0 to 2, so 3 is the first number past the end and the list shows
    // its prompt.
    panel = openOn(R"({"internalMidiIn":3})");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(child<Krv::IoMidiInDevicesList>(panel)->getText(), "Select Midi device");
}

TEST_F(IoWidgetsTest, WithoutAConfigurationThePanelHoldsItsCloseButtonAlone)
{
    struct Case {
        const char* name;
        // The outer optional says whether the host answers at all, the inner one whether the
        // answer holds a text. An empty inner optional is therefore still an answer.
        std::optional<std::optional<std::string>> answer; // none: not answered
    };
    for (const Case& c : {Case{"unanswered", std::nullopt}, Case{"null text", std::optional<std::string>()},
                          Case{"broken", readFixture("config-broken.json")}}) {
        // Tests the outer optional only, so the null text is stored as an answer and just the
        // unanswered case removes the entry.
        if (c.answer)
            fakeHost().answers[kGetConfig] = *c.answer;
        else
            fakeHost().answers.erase(kGetConfig);
        Krv::IoConfigPanel* panel = openPanel();
        ASSERT_NE(panel, nullptr) << c.name;
        // Must stop the test on failure, because the next check takes view 0.
        ASSERT_EQ(panel->getNbViews(), 1u) << c.name;
        EXPECT_NE(dynamic_cast<Sunfold::CloseModalPanelButton<&Krv::ioConfigCloseButton>*>(panel->getView(0)), nullptr);
        click(kClose);
        EXPECT_EQ(frame_->getModalView(), nullptr) << c.name;
    }
}

TEST_F(IoWidgetsTest, BufferSizeIsSentOnlyWhenAnEditMovesIt)
{
    Krv::IoConfigPanel* panel = openOn(R"({"bufferSize":1000})");
    ASSERT_NE(panel, nullptr);
    auto* slider = child<Krv::ioAudioBufferSizeSlider>(panel);
    // The slider shows what its own position stands for, and the position nearest to 1000 reads
    // back as 998.
    EXPECT_EQ(slider->getCaption(), "998");
    // An edit that leaves the value where it was sends nothing, though 998 is not 1000.
    slider->beginEdit();
    // Goes through the full edit path with an unchanged value. Comparing the caption's 998 with
    // the configured 1000 would wrongly count as a change.
    slider->setValueAndNotify(slider->getValue());
    slider->endEdit();
    EXPECT_TRUE(fakeHost().applied.empty());

    // Nested edits send once, at the outermost end.
    slider->beginEdit();
    slider->beginEdit();
    // With six steps 0.2 apart, 0.6 is the fourth, which stands for 512.
    slider->setValueAndNotify(0.6f);
    slider->endEdit();
    // The inner end closes only its own level, so the edit is still open and nothing has gone out
    // yet.
    EXPECT_TRUE(fakeHost().applied.empty());
    slider->endEdit();
    ASSERT_EQ(fakeHost().applied.size(), 1u);
    EXPECT_EQ(lastSent().get("bufferSize"), picojson::value(512));
    EXPECT_EQ(slider->getCaption(), "512");
}

TEST_F(IoWidgetsTest, TempoIsClampedSentAndGivenToThePlugin)
{
    Krv::IoConfigPanel* panel = openOn(readFixture("config.json"));
    ASSERT_NE(panel, nullptr);
    auto* tempo = child<Krv::ioTempoEditor>(panel);
    EXPECT_EQ(tempo->getText(), "96.50");
    struct Case {
        const char* typed;
        const char* shown;
        // Zero is free to serve as the marker because a tempo that is sent is never below 30.
        double sent; // 0: nothing sent
    };
    // The order matters: the rejected texts follow 500, so the field must keep showing 300.00.
    // Text such as "inf" is refused and not clamped to 300, which only the missing send can tell
    // apart.
    for (const Case& c : {Case{"25", "30.00", 30.0}, Case{"301.5", "300.00", 300.0}, Case{"500", "300.00", 300.0},
                          Case{"abc", "300.00", 0.0}, Case{"nan", "300.00", 0.0}, Case{"inf", "300.00", 0.0},
                          Case{"110.25", "110.25", 110.25}}) {
        fakeHost().applied.clear();
        click(kTempo);
        ASSERT_TRUE(tempo->isEditorOpen()) << c.typed;
        typeAndReturn(c.typed);
        EXPECT_FALSE(tempo->isEditorOpen()) << c.typed;
        EXPECT_EQ(tempo->getText(), c.shown) << c.typed;
        if (c.sent == 0.0) {
            EXPECT_TRUE(fakeHost().applied.empty()) << c.typed;
            continue;
        }
        // Typing 500 while the tempo already stands at 300 is still sent once.
        ASSERT_EQ(fakeHost().applied.size(), 1u) << c.typed;
        EXPECT_EQ(lastSent().get("tempo"), picojson::value(c.sent)) << c.typed;
        EXPECT_FLOAT_EQ(shell_->getTempo(), static_cast<float>(c.sent)) << c.typed;
    }
    // Escape after typing sends nothing either.
    fakeHost().applied.clear();
    click(kTempo);
    type("90");
    press(VSTGUI::VKEY_ESCAPE);
    EXPECT_TRUE(fakeHost().applied.empty());
    EXPECT_EQ(tempo->getText(), "110.25");
}

TEST_F(IoWidgetsTest, RightClickOffersTheResetWhichSendsTheHostsConfiguration)
{
    // With no configuration to fetch, the reset still goes through and applies an empty object, as
    // the exact text below shows.
    fakeHost().answers.erase(kGetConfig);
    chooser_.answer = {"Reset Audio Engine"};
    click(kButton, VSTGUI::kRButton);
    EXPECT_EQ(chooser_.shown, (std::vector<std::string>{"Reset Audio Engine"})) << "one entry, no check mark";
    EXPECT_EQ(fakeHost().requests, (std::vector<VstIntPtr>{kGetConfig, kApplyConfig}));
    EXPECT_EQ(fakeHost().applied, (std::vector<std::string>{"{\n\n}"}));
    EXPECT_EQ(button_->getFrameIndex(), 0);
    EXPECT_EQ(frame_->getModalView(), nullptr);

    // Another button with it (left and right together) is no menu click and no press.
    fakeHost().requests.clear();
    click(kButton, VSTGUI::kRButton | VSTGUI::kLButton);
    // Still the one menu from the first click.
    EXPECT_EQ(chooser_.shown.size(), 1u);
    EXPECT_TRUE(fakeHost().requests.empty());
}

TEST_F(IoWidgetsTest, ClosingTheEditorWithThePanelOpenFreesItOnce)
{
    Krv::IoConfigPanel* panel = openOn(readFixture("config.json"));
    ASSERT_NE(panel, nullptr);
    click(kTempo);
    type("77");
    // The editor closes with the panel shown and its field open (AddressSanitizer watches).
    frame_->close();
    // The frame has been closed here, so the pointer is cleared to keep the fixture's tear-down
    // from using it again.
    frame_ = nullptr;
    // The half-typed 77 is dropped with the field and not applied on the way out.
    EXPECT_TRUE(fakeHost().applied.empty());
}

} // namespace
} // namespace IoConfigTest
