// The performance widgets as a player meets them, through the shell of a test instrument: the
// on-screen keyboard, the trigger pads, the wheels, the XY pad, the MIDI-input lamp and the
// MIDI-learn button. Notes and wheels reach the host's MIDI out and the instrument at the next
// block; parameter edits reach the host as its automation calls.
#include "GoldenSupport.h"
#include "PerformanceWidgetsTestSupport.h"

#include "framework/queue/GlobalEventsQueue.h"
#include "gui/widgets/CustomChannelVuMeter.h"
#include "gui/widgets/CustomKeyboard.h"
#include "gui/widgets/CustomMidiInputLed.h"
#include "gui/widgets/CustomMidiLearnButton.h"
#include "gui/widgets/CustomMidiWheels.h"
#include "gui/widgets/CustomPad.h"
#include "gui/widgets/CustomXYPad.h"

#include <thread>

using namespace VSTGUI;
using Strings = std::vector<std::string>;

namespace KrvTest {
namespace {

// ---- Keyboard ----

class KeyboardTest : public PerformanceWidgetsTest {
protected:
    Krv::CustomKeyboard* keyboard(const std::string& name = "kb") { return add(new Krv::CustomKeyboard(name), name); }
    // The keys are listed in note order, unlike the keyboard's views, where the black keys come
    // after the white ones.
    static std::vector<std::int32_t> notes(const Krv::CustomKeyboard& kb)
    {
        std::vector<std::int32_t> out;
        for (CControl* key : kb.getKeys())
            out.push_back(key->getTag());
        return out;
    }
};

TEST_F(KeyboardTest, TheDefaultKeyboardHas88KeysFromA0ToC8)
{
    Krv::CustomKeyboard* kb = keyboard("kbdefault");
    ASSERT_EQ(kb->getKeys().size(), 88u);
    // Notes 21 to 108 inclusive make 108 - 21 + 1 = 88 keys.
    EXPECT_EQ(kb->getKeys().front()->getTag(), 21);
    EXPECT_EQ(kb->getKeys().back()->getTag(), 108);
}

TEST_F(KeyboardTest, TwelveKeysFromMiddleCAreLaidOutWhiteThenBlackAndSizeTheKeyboard)
{
    // One octave from note 60 has 7 white keys, 20 wide and 20 apart, and 5 black ones, 12 wide.
    // The first white key starts at -1, so the last covers 119 to 139, and that right edge becomes
    // the keyboard's width.
    Krv::CustomKeyboard* kb = keyboard();
    ASSERT_EQ(kb->getKeys().size(), 12u);
    std::vector<CCoord> white, black;
    for (CControl* key : kb->getKeys()) {
        EXPECT_EQ(key->getMouseableArea(), key->getViewSize());
        (Sunfold::MidiKeyboardBase::isWhiteNote(key->getTag()) ? white : black).push_back(key->getViewSize().left);
        EXPECT_EQ(key->getWidth(), Sunfold::MidiKeyboardBase::isWhiteNote(key->getTag()) ? 20 : 12);
    }
    EXPECT_EQ(white, (std::vector<CCoord>{-1, 19, 39, 59, 79, 99, 119}));
    EXPECT_EQ(black, (std::vector<CCoord>{12, 34, 72, 93, 114}));
    EXPECT_EQ(kb->getWidth(), 139);
    EXPECT_EQ(kb->getHeight(), 240);
    // Black keys are drawn over the white ones: added last.
    EXPECT_EQ(kb->getView(kb->getNbViews() - 1)->getViewSize().left, 114);
}

TEST_F(KeyboardTest, AResizeShowsTheKeysThatFitEndingNearNote84)
{
    Krv::CustomKeyboard* kb = keyboard();
    // Notes 60 to 84 hold 15 white keys of 20 pixels, which fill the 300. The width stays as set
    // here, instead of following the keys as it does when the keyboard is first laid out.
    kb->setViewSize(CRect(0, 0, 300, 240));
    const std::vector<std::int32_t> got = notes(*kb);
    ASSERT_EQ(got.size(), 25u);
    EXPECT_EQ(got.front(), 60);
    EXPECT_EQ(got.back(), 84);
    EXPECT_EQ(kb->getWidth(), 300);

    // Narrower than one key: the keys stay and no count goes negative.
    kb->setViewSize(CRect(0, 0, 10, 240));
    EXPECT_EQ(notes(*kb), got);
    EXPECT_EQ(kb->getNumKeys(), 25);
}

TEST_F(KeyboardTest, AGlissandoPlaysEachKeyEnteredAndEndsEachKeyLeft)
{
    Krv::CustomKeyboard* kb = keyboard();
    // The three points fall on the white keys 60, 62 and 64. x = 45 is also within the second
    // black key, which spans 34 to 46, but y = 200 is below it, so the white key is played.
    press(5, 200);
    move(25, 200);
    move(45, 200);
    release(45, 200);
    // A note ends as a note-on with velocity 0, and the key being left ends before the next one
    // starts. 3C, 3E and 40 are notes 60, 62 and 64; 64 in the last place is velocity 100.
    const Strings expected{"90 3C 64", "90 3C 00", "90 3E 64", "90 3E 00", "90 40 64", "90 40 00"};
    EXPECT_EQ(blockMidiOut(), expected);
    EXPECT_EQ(instrumentMidi(), expected);
    for (std::int32_t note : {60, 62, 64})
        EXPECT_EQ(hooksOf(static_cast<Sunfold::CustomPanelItem*>(dynamic_cast<Krv::CustomMidiKey*>(kb->keyOf(note)))),
                  (Strings{"whenSet()", "whenChanged()", "whenUnset()", "whenChanged()"}))
            << note;
    EXPECT_TRUE(hostEdits().empty()) << "key presses are no automation";
}

TEST_F(KeyboardTest, ARightClickSendsNothing)
{
    keyboard();
    press(5, 200, kRButton);
    release(5, 200, kRButton);
    EXPECT_TRUE(blockMidiOut().empty());
}

TEST_F(KeyboardTest, ShiftLatchesTheNoteUntilThePlainClickThatEndsIt)
{
    struct Case {
        std::vector<std::int32_t> clickModifiers;
        Strings midi;
        std::int32_t frameAfter;
    };
    // A shift click starts the note and sends no end, so the key stays on frame 1. A plain click
    // on the latched key starts the note again and then ends it. A second shift click starts it
    // once more and leaves it latched.
    const std::vector<Case> cases = {
        {{kShift}, {"90 3C 64"}, 1},
        {{kShift, 0}, {"90 3C 64", "90 3C 64", "90 3C 00"}, 0},
        {{0}, {"90 3C 64", "90 3C 00"}, 0},
        {{kShift, kShift}, {"90 3C 64", "90 3C 64"}, 1},
    };
    for (const Case& c : cases) {
        Krv::CustomKeyboard* kb = keyboard();
        for (std::int32_t modifiers : c.clickModifiers) {
            press(5, 200, kLButton | modifiers);
            release(5, 200, kLButton | modifiers);
        }
        EXPECT_EQ(blockMidiOut(), c.midi) << c.clickModifiers.size();
        auto* key = dynamic_cast<Krv::CustomMidiKey*>(kb->keyOf(60));
        EXPECT_EQ(key->getFrameIndex(), c.frameAfter);
        // A latched note would carry over into the next case, so each one gets a new keyboard. The
        // host is reset after the removal, so that nothing the removal sends is counted.
        root_->removeView(kb);
        ShellTest::resetHost();
    }
}

TEST_F(KeyboardTest, TheEnginesHeldKeysShowAndCallTheNoteHooks)
{
    Krv::CustomKeyboard* kb = keyboard();
    kb->notifyNotes = true;
    Sunfold::KeyboardState state;
    state.keyDown(60, 100);
    state.keyDown(64, 90);
    raiseKeyboardState(state);
    EXPECT_EQ(kb->keyOf(60)->getValue(), 1.0f);
    EXPECT_EQ(kb->keyOf(64)->getValue(), 1.0f);
    EXPECT_EQ(kb->keyOf(62)->getValue(), 0.0f);
    // Each raised state calls whenNoteOn for every key still held, not just for new ones. Hence 60
    // is called a second time, after the end of 64 has been reported.
    state.keyUp(64);
    raiseKeyboardState(state);
    EXPECT_EQ(kb->keyOf(64)->getValue(), 0.0f);
    EXPECT_EQ(kb->keyOf(60)->getValue(), 1.0f);
    EXPECT_EQ(hooksOf(static_cast<Sunfold::CustomPanelItem*>(kb)),
              (Strings{"whenNoteOn(60)", "whenNoteOn(64)", "whenNoteOff(64)", "whenNoteOn(60)"}));
    EXPECT_TRUE(blockMidiOut().empty()) << "shown, not played";
}

TEST_F(KeyboardTest, NotesOutsideTheKeysChangeNoKeyButStillCallTheHooks)
{
    Krv::CustomKeyboard* kb = keyboard();
    kb->notifyNotes = true;
    Sunfold::KeyboardState state;
    // The keys cover notes 60 to 71, so 59 and 72 are the nearest notes outside on either side and
    // 127 is the highest there is.
    state.keyDown(59, 100);
    state.keyDown(72, 100);
    state.keyDown(127, 100);
    raiseKeyboardState(state);
    for (CControl* key : kb->getKeys())
        EXPECT_EQ(key->getValue(), 0.0f) << key->getTag();
    EXPECT_EQ(hooksOf(static_cast<Sunfold::CustomPanelItem*>(kb)),
              (Strings{"whenNoteOn(59)", "whenNoteOn(72)", "whenNoteOn(127)"}));
}

TEST_F(KeyboardTest, ARangeBeyondTheMidiNotesStopsAt127)
{
    Krv::CustomKeyboard* kb = keyboard("kbtop");
    // From 120 only 127 - 120 + 1 = 8 notes are left, and the number of keys reported is the
    // number made, not the number asked for.
    EXPECT_EQ(notes(*kb), (std::vector<std::int32_t>{120, 121, 122, 123, 124, 125, 126, 127}));
    EXPECT_EQ(kb->getFirstNote(), 120);
    EXPECT_EQ(kb->getNumKeys(), 8);
}

TEST_F(KeyboardTest, FindPadByNoteAsksTheHubsPadLookup)
{
    Krv::CustomKeyboard* kb = keyboard();
    EXPECT_EQ(kb->findPadByNote(36), "") << "nobody answers";
    // The lookup carries the note in slot 0 and takes the pad name back in slot 1. If the name is
    // left unset, as for 38, the caller gets an empty string.
    struct Answer {
        void on(const void*, Krv::PluginEvents::PadLookup& lookup)
        {
            notes.push_back(lookup.get<0>());
            if (lookup.get<0>() == 36)
                lookup.set<1>("Kick");
        }
        std::vector<int> notes;
    } answer;
    hub_->padLookup += Poco::delegate(&answer, &Answer::on);
    EXPECT_EQ(kb->findPadByNote(36), "Kick");
    EXPECT_EQ(kb->findPadByNote(38), "");
    // 36 + 256 = 292 is 0x124, and its low byte 0x24 is 36 again.
    EXPECT_EQ(kb->findPadByNote(36 + 256), "Kick") << "the note's low byte";
    hub_->padLookup.disable();
    EXPECT_EQ(kb->findPadByNote(36), "");
    hub_->padLookup.enable();
    // The answer lives on the stack, so it has to be unsubscribed before the test ends.
    hub_->padLookup -= Poco::delegate(&answer, &Answer::on);
    // The third lookup arrives already cut to 36. The calls made before subscribing and while the
    // event was disabled are missing.
    EXPECT_EQ(answer.notes, (std::vector<int>{36, 38, 36}));
}

TEST_F(KeyboardTest, AHookThatRemovesTheKeyboardMidGlissandoIsClean)
{
    Krv::CustomKeyboard* kb = keyboard();
    // whenUnset is called while the first move is still being handled, as the glide leaves note
    // 60. The keyboard goes away inside its own mouse handler, and 62 must not start after that.
    hooks_.action = [&](void*, const std::string& hook) {
        if (hook == "whenUnset")
            root_->removeView(kb);
    };
    press(5, 200);
    move(25, 200);
    move(45, 200);
    release(45, 200);
    // The action refers to the test's local pointer, which is stale by now, so it is cleared
    // before anything else can call a hook.
    hooks_.action = nullptr;
    EXPECT_EQ(blockMidiOut(), (Strings{"90 3C 64", "90 3C 00"})) << "nothing starts on a removed keyboard";
}

TEST_F(KeyboardTest, AKeyboardRemovedMidGestureReleasesItsNote)
{
    Krv::CustomKeyboard* kb = keyboard();
    press(5, 200);
    move(25, 200);
    // Note 62 is still sounding here. Its end has to come from the removal, since the later
    // release no longer finds a keyboard; without it the note would hang.
    root_->removeView(kb);
    release(25, 200);
    EXPECT_EQ(blockMidiOut(), (Strings{"90 3C 64", "90 3C 00", "90 3E 64", "90 3E 00"}));
}

// ---- Pads ----

class PadTest : public PerformanceWidgetsTest {
protected:
    Krv::CustomPad* pad() { return add(new Krv::CustomPad("pad"), "pad"); }
    // Hook calls are filed under the address of the CustomPanelItem base. With several bases that
    // can differ from the pad's own address, so the pointer is cast before it is compared.
    const void* item(Krv::CustomPad* p) { return static_cast<Sunfold::CustomPanelItem*>(p); }
};

TEST_F(PadTest, ItsNoteLightsItWithTheVelocityOnceAndEndsOnce)
{
    for (bool alphaVelocity : {true, false}) {
        hooks_.calls.clear();
        Krv::CustomPad* p = pad();
        p->setNote(36);
        p->setUseAlphaVelocity(alphaVelocity);
        Sunfold::KeyboardState state;
        state.keyDown(36, 100);
        // Note 40 is held only to show that another note neither lights the pad nor, when it ends,
        // puts it out.
        state.keyDown(40, 100);
        raiseKeyboardState(state);
        // The same state again must not trigger the pad a second time: the hook belongs to the
        // change from off to on.
        raiseKeyboardState(state);
        EXPECT_TRUE(p->isActive());
        // Velocity 100 gives a level of 100 / 127, about 0.79, or the full 1 when alpha velocity
        // is off.
        EXPECT_FLOAT_EQ(p->getLevel(), alphaVelocity ? 100.0f / 127.0f : 1.0f);
        EXPECT_EQ(std::string(p->getVariant()), "selected");
        state.keyUp(40);
        raiseKeyboardState(state);
        state.keyUp(36);
        raiseKeyboardState(state);
        EXPECT_FALSE(p->isActive());
        EXPECT_EQ(p->getLevel(), 0.0f);
        EXPECT_EQ(hooksOf(item(p)), (Strings{"whenTriggered()", "whenReleased()"}));
        root_->removeView(p);
    }
}

TEST_F(PadTest, WithoutAMidiNoteItIgnoresKeyboardStates)
{
    struct Case {
        bool setNote;
        std::int32_t note;
        std::int32_t readBack;
    };
    // The note is kept as a signed byte: 200 reads back as 200 - 256 = -56 and 128 as -128. A
    // negative note matches no key.
    for (const Case& c : {Case{false, 0, -1}, Case{true, 200, -56}, Case{true, -1, -1}, Case{true, 128, -128}}) {
        Krv::CustomPad* p = pad();
        if (c.setNote)
            p->setNote(c.note);
        EXPECT_EQ(p->getNote(), c.readBack);
        Sunfold::KeyboardState state;
        // With all 128 notes held, a pad that matched even one of them would light up.
        for (int k = 0; k < 128; ++k)
            state.keyDown(static_cast<std::uint8_t>(k), 127);
        raiseKeyboardState(state);
        EXPECT_FALSE(p->isActive()) << c.note;
        EXPECT_TRUE(hooksOf(item(p)).empty());
        root_->removeView(p);
    }
}

TEST_F(PadTest, AClickCallsSetAndUnsetAndPlaysNothing)
{
    Krv::CustomPad* p = pad();
    // The pad has a note, so the silence checked below comes from how clicks are handled and not
    // from a missing note.
    p->setNote(36);
    EXPECT_EQ(press(310, 10), kMouseEventHandled);
    EXPECT_TRUE(p->isActive());
    EXPECT_EQ(p->getLevel(), 1.0f);
    release(310, 10);
    EXPECT_FALSE(p->isActive());
    EXPECT_EQ(hooksOf(item(p)), (Strings{"whenSet()", "whenUnset()"}));
    EXPECT_TRUE(blockMidiOut().empty());
    EXPECT_TRUE(instrumentMidi().empty());
    // Not the right button.
    press(310, 10, kRButton);
    EXPECT_FALSE(p->isActive());
}

TEST_F(PadTest, TheLightIsTheActiveBitmapAndAMissingKeyDrawsNothingOverTheBackground)
{
    Krv::CustomPad* p = pad();
    p->setActiveBackground("lit");
    EXPECT_NE(p->getActiveBitmap(), nullptr);
    press(310, 10);
    EXPECT_EQ(platform_->render(true), true);
    EXPECT_EQ(platform_->getImage()->getPixel(320, 20), CColor(255, 160, 0));
    release(310, 10);
    platform_->render(true);
    EXPECT_EQ(platform_->getImage()->getPixel(320, 20), CColor(60, 60, 60));

    // An unknown key takes the earlier bitmap away instead of keeping it. The pad still becomes
    // active and its variant "selected", but only the background is drawn.
    p->setActiveBackground("noSuchKey");
    EXPECT_EQ(p->getActiveBitmap(), nullptr);
    press(310, 10);
    EXPECT_EQ(std::string(p->getVariant()), "selected");
    platform_->render(true);
    EXPECT_EQ(platform_->getImage()->getPixel(320, 20), CColor(60, 60, 60));
    release(310, 10);
}

TEST_F(PadTest, AHookThatRemovesThePadMidGestureIsClean)
{
    Krv::CustomPad* p = pad();
    p->setNote(36);
    // whenSet is called from inside the press, so the pad is removed during its own mouse handler.
    // The move and the release that follow must not reach it.
    hooks_.action = [&](void*, const std::string& hook) {
        if (hook == "whenSet" || hook == "whenTriggered")
            root_->removeView(p);
    };
    press(310, 10);
    move(315, 15);
    release(315, 15);
    hooks_.action = nullptr;
    EXPECT_FALSE(root_->isChild(p));
    Sunfold::KeyboardState state;
    state.keyDown(36, 100);
    raiseKeyboardState(state); // the removed pad is gone and no longer subscribed (ASan)
}

TEST_F(PadTest, OnlyTheExactPadNameIsLearned)
{
    Krv::CustomPad* p = pad();
    p->setInternalPad("Pad 1");
    // The near misses cover a longer name, another case, a trailing space and a bare prefix. The
    // last text is 6 characters long with a zero at its end; compared as a C string it would equal
    // "Pad 1".
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Pad 1", true},
        {"Pad 10", false},
        {"pad 1", false},
        {"Pad 1 ", false},
        {"Pad ", false},
        {"", false},
        {std::string("Pad 1\0", 6), false},
    };
    for (const auto& [text, learned] : cases) {
        hooks_.calls.clear();
        hub_->padLearned.notify(this, text);
        EXPECT_EQ(hooksOf(item(p)), learned ? Strings{"whenPadLearned()"} : Strings{}) << text;
    }
}

// ---- Wheels ----

class WheelTest : public PerformanceWidgetsTest {
protected:
    Krv::CustomModWheel* modWheel() { return add(new Krv::CustomModWheel("mod"), "mod"); }
    Krv::CustomPitchWheel* pitchWheel() { return add(new Krv::CustomPitchWheel("pitch"), "pitch"); }
};

TEST_F(WheelTest, TheModulationWheelSendsControllerOneAsTruncatedBytes)
{
    Krv::CustomModWheel* wheel = modWheel();
    // The byte is the value times 127 with the fraction cut off: 0.5 gives 63.5 and so 63 (3F),
    // 0.999 gives 126.87 and so 126 (7E). The list ends with 0 because the check after the loop
    // repeats that value.
    const std::vector<std::pair<float, std::string>> cases = {
        {1.0f, "B0 01 7F"}, {0.5f, "B0 01 3F"}, {0.999f, "B0 01 7E"}, {0.0f, "B0 01 00"}};
    for (const auto& [value, bytes] : cases) {
        ShellTest::resetHost();
        wheel->setValueAndNotify(value);
        EXPECT_EQ(blockMidiOut(), Strings{bytes}) << value;
    }
    // The same value again sends nothing.
    ShellTest::resetHost();
    wheel->setValueAndNotify(0.0f);
    EXPECT_TRUE(blockMidiOut().empty());
}

TEST_F(WheelTest, ControllerBytesOfValuesThatAreNoNumbers)
{
    // Finite values beyond the range are clamped to 0 or 127. NaN and infinity give no byte at
    // all, so infinity is not treated as a very large value.
    EXPECT_EQ(Krv::wheelControllerByte(2.0f), std::optional<std::uint8_t>(127));
    EXPECT_EQ(Krv::wheelControllerByte(-0.5f), std::optional<std::uint8_t>(0));
    EXPECT_EQ(Krv::wheelControllerByte(std::nanf("")), std::nullopt);
    EXPECT_EQ(Krv::wheelControllerByte(INFINITY), std::nullopt);
}

TEST_F(WheelTest, ThePitchWheelSpringsBackOnceWhenReleased)
{
    Krv::CustomPitchWheel* wheel = pitchWheel();
    EXPECT_EQ(wheel->getValue(), 0.5f);
    press(430, 320);
    // The full travel is 200 pixels, so 50 upwards raise the value from 0.5 to 0.75. As a 14-bit
    // number that is 0.75 × 16384 = 12288, sent low byte first as 00 60. The centre is 8192, or 00
    // 40.
    move(430, 270);
    release(430, 270);
    const Strings out = blockMidiOut();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), "E0 00 60") << "0.75";
    EXPECT_EQ(out.back(), "E0 00 40");
    // The centre may be sent just once, by the release.
    EXPECT_EQ(std::count(out.begin(), out.end(), "E0 00 40"), 1);
    EXPECT_EQ(wheel->getValue(), 0.5f);

    ShellTest::resetHost();
    press(430, 320);
    release(430, 320);
    EXPECT_TRUE(blockMidiOut().empty()) << "already at the centre";

    ShellTest::resetHost();
    wheel->setValueAndNotify(1.0f);
    // The top value is held at 16383, since 16384 does not fit into 14 bits.
    EXPECT_EQ(blockMidiOut(), Strings{"E0 7F 7F"});
}

TEST_F(WheelTest, EngineWheelValuesMoveTheWheelsSilently)
{
    Krv::CustomModWheel* mod = modWheel();
    Krv::CustomPitchWheel* pitch = pitchWheel();
    // These events show what the engine already has. Sending them on as MIDI would feed them back
    // to it.
    hub_->modWheelChanged.notify(this, 0.7f);
    hub_->pitchWheelChanged.notify(this, 0.25f);
    EXPECT_FLOAT_EQ(mod->getValue(), 0.7f);
    EXPECT_FLOAT_EQ(pitch->getValue(), 0.25f);
    EXPECT_TRUE(blockMidiOut().empty());
    EXPECT_TRUE(hooks_.calls.empty());
}

TEST_F(WheelTest, ACtrlClickOnThePitchWheelEndsAtTheCentre)
{
    Krv::CustomPitchWheel* wheel = pitchWheel();
    // setValue sends nothing, so the one message expected below comes from the click. Without this
    // step the wheel would already be at the centre and there would be no change to send.
    wheel->setValue(0.9f);
    press(430, 320, kLButton | kControl);
    release(430, 320, kLButton | kControl);
    EXPECT_EQ(wheel->getValue(), 0.5f);
    EXPECT_EQ(blockMidiOut(), Strings{"E0 00 40"});
}

TEST_F(WheelTest, ABoundWheelAutomatesItsParameterInOneEditPair)
{
    Krv::CustomModWheel* wheel = modWheel();
    wheel->setVstParameter(2);
    ShellTest::resetHost();
    press(380, 320);
    // At 200 pixels for the full range, the moves of 20 and 40 pixels give 0.1 and 0.2. Times 127
    // and cut off, that is 12 (0C) and 25 (19). The bound wheel sends its controller as well as
    // automating the parameter.
    move(380, 300);
    move(380, 280);
    release(380, 280);
    const Strings edits = hostEdits();
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front(), "BeginEdit(2)");
    EXPECT_EQ(edits.back(), "EndEdit(2)");
    // Between the single begin and the single end there may be nothing but automation of parameter
    // 2.
    for (std::size_t i = 1; i + 1 < edits.size(); ++i)
        EXPECT_EQ(edits[i].rfind("Automate(2, ", 0), 0u) << edits[i];
    EXPECT_FLOAT_EQ(shell_->active()->getParameter(2), 0.2f);
    EXPECT_EQ(blockMidiOut(), (Strings{"B0 01 0C", "B0 01 19"}));
}

// ---- XY pad ----

class XYPadTest : public PerformanceWidgetsTest {
protected:
    // A tag of -1 leaves that axis bound to no parameter.
    Krv::CustomXYPad* pad(const std::string& name = "xy", std::int32_t xTag = -1, std::int32_t yTag = -1)
    {
        return add(new Krv::CustomXYPad(name, xTag, yTag), name);
    }
    Sunfold::CustomContainer* hotspot(Krv::CustomXYPad* p)
    {
        auto* dot = new Sunfold::CustomContainer("dot");
        EXPECT_TRUE(p->setHotspot(dot));
        hooks_.calls.clear(); // "whenAttached"
        return dot;
    }
    // A point of the pad (its top-left is at 0, 260 of the frame).
    void pressAt(CCoord x, CCoord y) { press(x, 260 + y); }
    void moveTo(CCoord x, CCoord y) { move(x, 260 + y); }
    void releaseAt(CCoord x, CCoord y) { release(x, 260 + y); }
};

TEST_F(XYPadTest, AClickSetsBothValuesInsideTheActiveRectangle)
{
    struct Case {
        const char* name;
        CPoint at;
        float x, y;
    };
    // The active rectangle runs from 20 to 220 across and from 10 to 110 down, so (120, 60) is 100
    // / 200 and 50 / 100, both 0.5. Points outside are clamped to its edges. "xyflip" turns the
    // vertical axis round, so the top gives 1, and "xyzero" has no width, which gives 0 instead of
    // a division by zero.
    for (const Case& c : {Case{"xy", CPoint(120, 60), 0.5f, 0.5f},
                          Case{"xyflip", CPoint(120, 60), 0.5f, 0.5f},
                          Case{"xy", CPoint(0, 0), 0.0f, 0.0f},
                          Case{"xyflip", CPoint(0, 0), 0.0f, 1.0f},
                          Case{"xy", CPoint(239, 119), 1.0f, 1.0f},
                          Case{"xyzero", CPoint(120, 60), 0.0f, 0.5f}}) {
        Krv::CustomXYPad* p = pad(c.name);
        hotspot(p);
        hooks_.calls.clear();
        pressAt(c.at.x, c.at.y);
        releaseAt(c.at.x, c.at.y);
        EXPECT_FLOAT_EQ(p->getValueX(), c.x) << c.name << " " << c.at.x;
        EXPECT_FLOAT_EQ(p->getValueY(), c.y) << c.name << " " << c.at.x;
        // One call carries both values, and the release adds none because nothing has changed
        // since the press.
        EXPECT_EQ(
            hooksOf(static_cast<Sunfold::CustomPanelItem*>(p)),
            Strings{"whenChanged(" + ScriptHookRecorder::number(c.x) + "," + ScriptHookRecorder::number(c.y) + ")"});
        root_->removeView(p);
    }
}

TEST_F(XYPadTest, TheHotspotIsCentredOnThePoint)
{
    Krv::CustomXYPad* p = pad();
    Sunfold::CustomContainer* dot = hotspot(p);
    // The dot is 10 × 10, so its corner is 5 less than the point. x = 1 is the right edge, 220,
    // giving 215, and y = 0 is the top edge, 10, giving 5. Later, x = 0.25 is 20 + 50 = 70, giving
    // 65.
    p->setValueX(1.0f);
    p->setValueY(0.0f);
    EXPECT_EQ(dot->getViewSize(), CRect(215, 5, 225, 15));
    EXPECT_EQ(dot->getMouseableArea(), CRect(215, 5, 225, 15));
    p->setValueX(0.25f);
    EXPECT_EQ(dot->getViewSize(), CRect(65, 5, 75, 15));
    EXPECT_TRUE(hooks_.calls.empty()) << "a script's value moves the hotspot silently";
    EXPECT_TRUE(hostEdits().empty());
}

TEST_F(XYPadTest, BoundAxesAutomateBothParametersAndTheHotspotShowsTheReadBack)
{
    Krv::CustomXYPad* p = pad("xy", 0, 2);
    Sunfold::CustomContainer* dot = hotspot(p);
    ShellTest::resetHost();
    pressAt(120, 60);
    // The move adds 50 of 200 pixels across and 25 of 100 down, so both values go from 0.5 to
    // 0.75. Each axis has one begin and one end around the whole drag, and x comes before y at
    // every step.
    moveTo(170, 85);
    releaseAt(170, 85);
    EXPECT_EQ(hostEdits(),
              (Strings{"BeginEdit(0)",
                       "BeginEdit(2)",
                       "Automate(0, 0.5)",
                       "Automate(2, 0.5)",
                       "Automate(0, 0.75)",
                       "Automate(2, 0.75)",
                       "EndEdit(0)",
                       "EndEdit(2)"}));
    EXPECT_FLOAT_EQ(shell_->active()->getParameter(0), 0.75f);
    EXPECT_EQ(dot->getViewSize(), CRect(165, 80, 175, 90));
    // Host automation moves the hotspot too.
    root_->setParameterValue(0, 0.0f);
    // Only x has changed: its centre goes to the left edge at 20, while y keeps the height of the
    // drag.
    EXPECT_EQ(dot->getViewSize(), CRect(15, 80, 25, 90));
}

TEST_F(XYPadTest, UnboundAxesCallTheHookAndLeaveTheHotspot)
{
    Krv::CustomXYPad* p = pad();
    Sunfold::CustomContainer* dot = hotspot(p);
    const CRect before = dot->getViewSize();
    pressAt(120, 60);
    moveTo(220, 110);
    releaseAt(220, 110);
    // With no parameter to read a value back from, the pad does not move the dot by itself;
    // placing it is left to the hook.
    EXPECT_EQ(dot->getViewSize(), before);
    EXPECT_EQ(hooksOf(static_cast<Sunfold::CustomPanelItem*>(p)),
              (Strings{"whenChanged(0.5,0.5)", "whenChanged(1,1)"}));
    EXPECT_TRUE(hostEdits().empty()) << "the edits of tag -1 never reach the host";
}

TEST_F(XYPadTest, WithoutAHotspotThePressIsNotHandled)
{
    Krv::CustomXYPad* p = pad();
    // The pad is called directly, so the point is given in the frame's coordinates: 260 + 60 =
    // 320.
    CPoint where(120, 320);
    EXPECT_EQ(p->onMouseDown(where, CButtonState(kLButton)), kMouseEventNotHandled);
    Sunfold::CustomContainer* dot = hotspot(p);
    EXPECT_EQ(p->onMouseDown(where, CButtonState(kRButton)), kMouseEventNotHandled);
    p->onMouseUp(where, CButtonState(kLButton));
    // Taking the dot out as an ordinary child must also clear the pad's hotspot pointer, or the
    // next press and value would use a released view.
    p->removeView(dot);
    EXPECT_EQ(p->getHotspotView(), nullptr);
    EXPECT_EQ(p->onMouseDown(where, CButtonState(kLButton)), kMouseEventNotHandled);
    p->setValueX(0.5f); // touches no released view (ASan)
}

TEST_F(XYPadTest, ARemovedHotspotOrVertexIsForgottenEvenMidDrag)
{
    Krv::CustomXYPad* p = pad("xy", 0, 2);
    Sunfold::CustomContainer* dot = hotspot(p);
    auto* vertex = new Sunfold::CustomContainer("dot");
    ASSERT_TRUE(p->addVertex(vertex));
    auto* stranger = new Sunfold::CustomContainer("dot");
    ASSERT_TRUE(p->addItem(stranger));
    // Being a child is not enough: a view that was not added as a vertex is refused and stays in
    // the pad.
    EXPECT_FALSE(p->removeVertex(stranger)) << "not one of the pad's vertices";
    EXPECT_TRUE(p->isChild(stranger));
    EXPECT_TRUE(p->removeVertex(vertex));
    EXPECT_TRUE(p->getVertices().empty());

    // The hook runs during the press and takes the dot away while the drag is under way. The move
    // after it, and the parameter change further down, then have no hotspot to place.
    hooks_.action = [&](void*, const std::string& hook) {
        if (hook == "whenChanged")
            p->removeView(dot);
    };
    pressAt(120, 60);
    moveTo(170, 85);
    hooks_.action = nullptr;
    EXPECT_EQ(p->getHotspotView(), nullptr);
    root_->setParameterValue(0, 0.3f);
    // The pad leaves the tree mid-drag: its edits end.
    ShellTest::resetHost();
    // The button was never released, so both edits are still open. The removal has to end them, or
    // the host would go on treating the parameters as held.
    root_->removeView(p);
    EXPECT_EQ(hostEdits(), (Strings{"EndEdit(0)", "EndEdit(2)"}));
}

// ---- MIDI-input lamp and MIDI-learn button ----

TEST_F(PerformanceWidgetsTest, TheMidiInputLampFollowsTheActivityEvent)
{
    auto* led = add(new Krv::CustomMidiInputLed("midiled"), "midiled");
    EXPECT_FALSE(led->getMouseEnabled());
    const bool on = true, off = false;
    hub_->midiActivity.notify(this, on);
    EXPECT_EQ(led->getFrameIndex(), 1);
    hub_->midiActivity.notify(this, off);
    EXPECT_EQ(led->getFrameIndex(), 0);
    press(295, 285);
    EXPECT_EQ(led->getFrameIndex(), 0) << "clicks do nothing";
    EXPECT_TRUE(hooks_.calls.empty());
}

TEST_F(PerformanceWidgetsTest, LearnEventsCallTheButtonsHooksOnceWithTheTextUnchanged)
{
    auto* button = add(new Krv::CustomMidiLearnButton("learn"), "learn");
    const void* item = static_cast<Sunfold::CustomPanelItem*>(button);
    hub_->noteFilterMinLearned.notify(this, std::string("C3"));
    hub_->noteFilterMaxLearned.notify(this, std::string("G#7 (104)"));
    // An empty text is passed on as well; it does not suppress the call.
    hub_->noteFilterMinLearned.notify(this, std::string());
    EXPECT_EQ(hooksOf(item),
              (Strings{"whenMidiNoteFilterMinNoteLearned(C3)",
                       "whenMidiNoteFilterMaxNoteLearned(G#7 (104))",
                       "whenMidiNoteFilterMinNoteLearned()"}));

    // Raised on a worker: called on the main thread at the next pump of the events queue.
    hooks_.calls.clear();
    // Joining first makes sure the event has been raised, so the empty list below shows that the
    // call is waiting in the queue and not that the worker was late.
    std::thread([this] { hub_->noteFilterMaxLearned.notify(this, std::string("A0")); }).join();
    EXPECT_TRUE(hooks_.calls.empty());
    Sunfold::GlobalEventsQueue::instance()->runAll();
    EXPECT_EQ(hooksOf(item), Strings{"whenMidiNoteFilterMaxNoteLearned(A0)"});

    // Gone: nothing is called, neither now nor from a posted call.
    hooks_.calls.clear();
    // This call is still in the queue when the button is removed. It must be dropped at the next
    // pump instead of reaching a button that is gone.
    std::thread([this] { hub_->noteFilterMinLearned.notify(this, std::string("B1")); }).join();
    root_->removeView(button);
    hooks_.calls.clear(); // "whenRemoved"
    hub_->noteFilterMinLearned.notify(this, std::string("C3"));
    Sunfold::GlobalEventsQueue::instance()->runAll();
    EXPECT_TRUE(hooks_.calls.empty());
}

TEST_F(PadTest, APadLearnedOnAWorkerReachesThePadOnTheMainThread)
{
    Krv::CustomPad* p = pad();
    p->setInternalPad("Kick");
    std::thread([this] { hub_->padLearned.notify(this, std::string("Kick")); }).join();
    EXPECT_TRUE(hooks_.calls.empty());
    // The hook may run only here, when the main thread pumps the queue.
    Sunfold::GlobalEventsQueue::instance()->runAll();
    EXPECT_EQ(hooksOf(item(p)), Strings{"whenPadLearned()"});
}

// ---- The performance sheet ----

TEST_F(PerformanceWidgetsTest, TheSheetMatchesItsGoldenAndAnItemWithABadStyleKeyDrawsNothing)
{
    Krv::CustomKeyboard* kb = add(new Krv::CustomKeyboard("kb"), "kb");
    Krv::CustomPad* loud = add(new Krv::CustomPad("pad"), "pad");
    Krv::CustomPad* soft = add(new Krv::CustomPad("pad2"), "pad2");
    for (Krv::CustomPad* p : {loud, soft})
        p->setActiveBackground("lit");
    loud->setNote(36);
    soft->setNote(38);
    // One state serves both widgets: 60, 64 and 67 press keys of the keyboard, while 36 and 38 lie
    // below its first key and reach only the pads.
    Sunfold::KeyboardState state;
    state.keyDown(60, 100);
    state.keyDown(64, 100);
    state.keyDown(67, 100);
    state.keyDown(36, 127);
    state.keyDown(38, 40);
    raiseKeyboardState(state);
    add(new Krv::CustomChannelVuMeter("vu"), "vu")->setValue(0.7f);
    add(new Krv::CustomChannelVuMeter("vuwide"), "vuwide")->setValue(0.4f);
    add(new Krv::CustomChannelVuLed("led"), "led")->setValue(0.5f);
    add(new Krv::CustomMidiInputLed("midiled"), "midiled")->setValue(1.0f);
    Krv::CustomModWheel* mod = add(new Krv::CustomModWheel("mod"), "mod");
    mod->setValue(0.6f);
    add(new Krv::CustomPitchWheel("pitch"), "pitch")->setValue(0.3f);
    Krv::CustomXYPad* xy = add(new Krv::CustomXYPad("xy", -1, -1), "xy");
    ASSERT_TRUE(xy->setHotspot(new Sunfold::CustomContainer("dot")));
    xy->setValueX(0.3f);
    xy->setValueY(0.6f);
    // Checked before drawing, so that a picture that differs points to the drawing and not to a
    // state that never arrived.
    ASSERT_TRUE(kb->keyOf(64)->getValue() == 1.0f && soft->isActive());

    platform_->render(true);
    expectGolden(*platform_->getImage(), "performance");

    mod->variant = "broken";
    mod->refresh();
    // The rectangle is read after the refresh, since the refresh may change the size, and it is
    // then both tested for being blank and left out of the second comparison.
    const CRect broken = mod->getViewSize();
    platform_->render(true);
    EXPECT_TRUE(blank(*platform_->getImage(), broken));
    // Skipped while goldens are being updated, so that the picture with the blank wheel does not
    // replace the good one.
    if (!std::getenv("KRV_UPDATE_GOLDEN"))
        expectGolden(*platform_->getImage(), "performance", {broken});
}

} // namespace
} // namespace KrvTest
