// Project load and state restore of the product, in the orders hosts use: a state the instrument
// refuses never leaves it without a patch (silent), nor has the host save anything else over the
// user's state, keeps the patch it has, and a patch of any format version loads at once.
#include "tests/plugin/engine/ProductFixture.h"

#include "engine/project/KrvProject.h"
#include "framework/thread/UserInput.h"
#include "gui/editor/NoticeBox.h"
#include "gui/editor/VstEditor.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/widgets/CustomKnob.h"
#include "plugin/engine/EngineVst.h"
#include "support/CallTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

namespace {

using ProductHost::ProductFixture;

struct RefusedState {
    const char* name;
    // Made from a real saved state (some cases cut or change one).
    std::string (*make)(const std::string& saved);
    // What the message says was wrong; null when the instrument names it itself.
    const char* reason;
};

const RefusedState kRefusedStates[] = {
    {"garbage", [](const std::string&) { return std::string("garbage"); }, "not JSON"},
    {"truncated at half", [](const std::string& saved) { return saved.substr(0, saved.size() / 2); }, "not JSON"},
    {"an object of something else", [](const std::string&) { return std::string("{\"a\":1}"); },
     "not an instrument state"},
    {"a JSON array", [](const std::string&) { return std::string("[1,2,{\"path\":\"@KrvInstrument\"}]"); },
     "not an instrument state"},
    {"another plug-in's state",
     [](const std::string&) { return std::string("{\"path\":\"@OtherSynth\",\"layers\":[],\"patchFormatVersion\":1}"); },
     "not an instrument state"},
    {"another plug-in's binary chunk",
     [](const std::string&) { return std::string("VC2!\x01\x00\x00\x00\xff\xfe", 10); }, "not JSON"},
};

class ProductStateRestore : public ProductFixture {
protected:
    void SetUp() override
    {
        ProductFixture::SetUp();
        // What a fresh instance plays: the initial preset.
        Krv::Plinkette* reference = makeProduct();
        start(reference->getAeffect());
        initialValues_ = parameters(reference->getAeffect());
        {
            Sunfold::MainThread::Lock lock;
            reference->loadPreset("Bright Wah.krvp", reference->getProject()->getContents().front(), false);
        }
        saved_ = chunk(reference->getAeffect());
        savedValues_ = parameters(reference->getAeffect());
        ASSERT_NE(initialValues_, savedValues_) << "the saved preset differs from the initial one";
        messages_->clear();
    }
    std::vector<std::string> messageTexts() const
    {
        std::vector<std::string> texts;
        for (const Sunfold::MessageBoxRequest& m : messages_->messages())
            texts.push_back(m.text);
        return texts;
    }

    std::vector<float> initialValues_;
    std::string saved_;
    std::vector<float> savedValues_;
};

// The initial preset plays in the refused state's place, and the host saves the user's state as
// it gave it (a newer version's, or one a later version reads), not the initial preset, until
// another state or a preset the user chooses is loaded.
TEST_F(ProductStateRestore, ARefusedStateAtProjectLoadPlaysTheInitialPresetAndStaysWhatTheHostSaves)
{
    for (const RefusedState& state : kRefusedStates) {
        SCOPED_TRACE(state.name);
        messages_->clear();
        const std::string given = state.make(saved_);
        Krv::Plinkette* product = loadProject(given);
        AEffect* effect = product->getAeffect();
        ASSERT_TRUE(product->getInstrument()->isPatchRead());
        EXPECT_GT(peakOf(play(effect, 60)), 0.01f) << "the instrument plays";
        EXPECT_EQ(parameters(effect), initialValues_);
        EXPECT_EQ(chunk(effect), given) << "byte for byte";
        EXPECT_EQ(chunk(effect), given) << "and again";

        const std::vector<std::string> texts = messageTexts();
        ASSERT_EQ(texts.size(), 1u) << "the refusal is reported once";
        EXPECT_NE(texts.front().find(state.reason), std::string::npos) << texts.front();

        // A preset a script loads on its own plays in its place; one the user chooses in the editor
        // (loaded during the user's input there) takes its place.
        {
            Sunfold::MainThread::Lock lock;
            product->loadPreset("Bright Wah.krvp", product->getProject()->getContents().front(), false);
        }
        EXPECT_EQ(parameters(effect), savedValues_);
        EXPECT_EQ(chunk(effect), given);
        {
            Sunfold::MainThread::Lock lock;
            const Sunfold::UserInput::Turn usersInput(product);
            product->loadPreset("Bright Wah.krvp", product->getProject()->getContents().front(), false);
        }
        EXPECT_EQ(chunk(effect), saved_);
    }
}

// The product's editor, open on an image, driven through its frame as the window system drives it.
class HeadlessEditor {
    static VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                              void* ptr = nullptr)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
    }

public:
    explicit HeadlessEditor(Krv::Plinkette* product) : product_(product)
    {
        static int parent = 0;
        VSTGUI::IPlatformFrame::setHeadless(true);
        opened_ = dispatch(product_->getAeffect(), effEditOpen, 0, 0, &parent) == 1;
        dispatch(product_->getAeffect(), effEditIdle);
    }
    ~HeadlessEditor() { dispatch(product_->getAeffect(), effEditClose); }
    bool opened() const { return opened_; }

    // A click on each notice shown, as the user closes them.
    void closeNotices()
    {
        Sunfold::VstEditor::VstEditorFrame* frame = product_->getVstEditor()->getEditorFrame();
        while (!frame->modalStack.empty()) {
            VSTGUI::CView* notice = frame->modalStack.back();
            const VSTGUI::CPoint at = notice->getViewSize().getCenter();
            press(at);
            release(at);
            dispatch(product_->getAeffect(), effEditIdle);
            if (!frame->modalStack.empty() && frame->modalStack.back() == notice)
                return; // not closed by its click
        }
    }
    // The middle of the knob of a host parameter, in the frame; (-1, -1) without one.
    VSTGUI::CPoint knob(VstInt32 index) const
    {
        VSTGUI::CView* found = find(product_->getVstEditor()->getEditorFrame(), index);
        if (found == nullptr)
            return VSTGUI::CPoint(-1, -1);
        VSTGUI::CPoint middle = found->getViewSize().getCenter();
        return found->localToFrame(middle);
    }
    // The window system's events reach the frame on the main thread (the host's idle call).
    void press(VSTGUI::CPoint at)
    {
        Sunfold::MainThread::Lock lock;
        platform()->mouseDown(at, VSTGUI::CButtonState(VSTGUI::kLButton));
    }
    void drag(VSTGUI::CPoint to)
    {
        Sunfold::MainThread::Lock lock;
        platform()->mouseMoved(to, VSTGUI::CButtonState(VSTGUI::kLButton));
    }
    void release(VSTGUI::CPoint at)
    {
        Sunfold::MainThread::Lock lock;
        platform()->mouseUp(at, VSTGUI::CButtonState(VSTGUI::kLButton));
    }

private:
    VSTGUI::OffscreenPlatformFrame* platform() const
    {
        return static_cast<VSTGUI::OffscreenPlatformFrame*>(
            product_->getVstEditor()->getEditorFrame()->getPlatformFrame());
    }
    static VSTGUI::CView* find(VSTGUI::CViewContainer* container, VstInt32 index)
    {
        for (std::size_t i = 0; i < container->getNbViews(); ++i) {
            VSTGUI::CView* view = container->getView(i);
            if (auto* knob = dynamic_cast<Sunfold::CustomKnob*>(view); knob != nullptr && knob->getTag() == index)
                return knob;
            if (VSTGUI::CViewContainer* inner = view->asViewContainer())
                if (VSTGUI::CView* found = find(inner, index))
                    return found;
        }
        return nullptr;
    }

    Krv::Plinkette* product_;
    bool opened_ = false;
};

// After a refused project load every save is the state as it was given, whatever the host sets (a
// host's generic control sets a value): that plays, but it is not the user's. A knob turned in the
// editor is the user's change: a save then keeps what plays, which a new instance reads back; the
// knob turned back where it was gives the text back. The message at the refusal says so. (A value
// the host set ended the keeping.)
TEST_F(ProductStateRestore, AfterARefusedProjectLoadOnlyAChangeInTheEditorEndsTheKeeping)
{
    constexpr VstInt32 kAttack = 2;
    for (const RefusedState& state : kRefusedStates) {
        SCOPED_TRACE(state.name);
        messages_->clear();
        const std::string given = state.make(saved_);
        Krv::Plinkette* product = loadProject(given);
        AEffect* effect = product->getAeffect();
        const std::vector<std::string> texts = messageTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts.front().find(Krv::EngineVst::kKeptStateRule), std::string::npos) << texts.front();
        EXPECT_EQ(chunk(effect), given);

        effect->setParameter(effect, kAttack, 0.125f);
        EXPECT_EQ(effect->getParameter(effect, kAttack), 0.125f) << "the host's value plays";
        EXPECT_EQ(chunk(effect), given) << "a host's value is not the user's";

        HeadlessEditor editor(product);
        ASSERT_TRUE(editor.opened());
        editor.closeNotices();
        EXPECT_EQ(chunk(effect), given) << "opening the editor and closing its notice change nothing";
        const VSTGUI::CPoint knob = editor.knob(kAttack);
        ASSERT_GE(knob.x, 0) << "no knob of the attack";
        editor.press(knob);
        editor.drag(VSTGUI::CPoint(knob.x, knob.y - 25));
        editor.release(VSTGUI::CPoint(knob.x, knob.y - 25));
        const float turned = effect->getParameter(effect, kAttack);
        ASSERT_NE(turned, 0.125f) << "the drag did not turn the knob";
        const std::string made = chunk(effect);
        EXPECT_NE(made, given) << "the user's change is saved";
        AEffect* reopened = loadProject(made)->getAeffect();
        EXPECT_EQ(reopened->getParameter(reopened, kAttack), turned);

        // Turned back: as many pixels down (a quarter and an eighth are exact in single precision).
        editor.press(knob);
        editor.drag(VSTGUI::CPoint(knob.x, knob.y + 25));
        editor.release(VSTGUI::CPoint(knob.x, knob.y + 25));
        ASSERT_EQ(effect->getParameter(effect, kAttack), 0.125f) << "the drag back did not turn it back";
        EXPECT_EQ(chunk(effect), given) << "the change undone";
    }
}

// While the instrument plays (notes on the audio thread, back to back, with and without the host
// automating a parameter there), the user's clicks and drags in the editor that change nothing
// leave the text kept: neither the blocks nor the host's values are taken for the user's doing.
// A knob turned meanwhile (its value waits for a block) is the user's change.
TEST_F(ProductStateRestore, WhileItPlaysOnlyTheUsersChangeEndsTheKeeping)
{
    constexpr VstInt32 kAttack = 2;
    constexpr VstInt32 kAutomated = 3;
    const std::string given = R"({"internalPresetPath": "<Nope>/Bright Wah.krvp"})";
    Krv::Plinkette* product = loadProject(given);
    AEffect* effect = product->getAeffect();
    HeadlessEditor editor(product);
    ASSERT_TRUE(editor.opened());
    editor.closeNotices();
    const VSTGUI::CPoint knob = editor.knob(kAttack);
    ASSERT_GE(knob.x, 0);
    // Beside the knob's panel, in the frame's corner: nothing there takes a click.
    const VSTGUI::CPoint empty(2, 2);
    for (const bool automating : {false, true}) {
        SCOPED_TRACE(automating ? "the host automating" : "notes alone");
        std::atomic<int> automated{0};
        ShellTest::BlockLoop loop(effect, &ShellTest::notesInTurns, [&](int block) {
            if (automating) {
                effect->setParameter(effect, kAutomated, static_cast<float>(block % 100) / 100.0f);
                ++automated;
            }
        });
        loop.waitForBlocks(8);
        for (int click = 0; click < 100; ++click) {
            editor.press(empty);
            editor.drag(VSTGUI::CPoint(empty.x + 3, empty.y + 3));
            editor.release(VSTGUI::CPoint(empty.x + 3, empty.y + 3));
            if (click % 10 == 0)
                loop.waitForBlocks(1);
        }
        loop.stop();
        EXPECT_EQ(automating, automated.load() > 0);
        EXPECT_EQ(chunk(effect), given);
    }
    ShellTest::BlockLoop loop(effect, &ShellTest::notesInTurns);
    loop.waitForBlocks(4);
    editor.press(knob);
    editor.drag(VSTGUI::CPoint(knob.x, knob.y - 25));
    editor.release(VSTGUI::CPoint(knob.x, knob.y - 25));
    loop.waitForBlocks(2);
    loop.stop();
    const std::string made = chunk(effect);
    EXPECT_NE(made, given) << "the knob turned while it played is the user's change";
    AEffect* reopened = loadProject(made)->getAeffect();
    EXPECT_EQ(reopened->getParameter(reopened, kAttack), effect->getParameter(effect, kAttack));
}

TEST_F(ProductStateRestore, ARefusedStateAfterAPatchWasReadKeepsThatPatch)
{
    Krv::Plinkette* product = loadProject(saved_);
    AEffect* effect = product->getAeffect();
    ASSERT_EQ(parameters(effect), savedValues_);
    for (const RefusedState& state : kRefusedStates) {
        SCOPED_TRACE(state.name);
        messages_->clear();
        setChunk(effect, state.make(saved_));
        EXPECT_EQ(parameters(effect), savedValues_);
        char name[kVstMaxProgNameLen + 1] = {};
        dispatch(effect, effGetProgramName, 0, 0, name);
        EXPECT_STREQ(name, "Bright Wah");
        EXPECT_EQ(messageTexts().size(), 1u);
    }
    EXPECT_GT(peakOf(play(effect, 60)), 0.01f);
}

TEST_F(ProductStateRestore, AStateOfAnyFormatVersionLoadsAtOnceWithItsOwnValues)
{
    const std::string key = "\"patchFormatVersion\":1";
    const std::size_t at = saved_.find(key);
    ASSERT_NE(at, std::string::npos) << saved_.substr(0, 300);
    for (const char* version : {"2147483647", "2147483648", "4294967296", "0", "-5"}) {
        SCOPED_TRACE(version);
        std::string state = saved_;
        state.replace(at, key.size(), std::string("\"patchFormatVersion\":") + version);
        // At once: no step for each version between the state's and the product's (the processor
        // time of the reading thread, which a busy machine does not stretch as it does the wall
        // clock).
        Krv::Plinkette* product = nullptr;
        const KrvTest::CallTime took = KrvTest::timeCall([&] { product = loadProject(state); });
        EXPECT_LT(took.thread, std::chrono::seconds(1)) << KrvTest::milliseconds(took.thread);
        EXPECT_EQ(parameters(product->getAeffect()), savedValues_);
        EXPECT_TRUE(messages_->messages().empty());
    }
}

// A project loads with the editor closed, as hosts load sessions: what its load says (here, that
// its state was not restored, and what a save keeps) is the instance's first notice when the user
// opens its editor, once; another instance's editor does not show it. (It went to standard error
// alone.)
TEST_F(ProductStateRestore, WhatAProjectsLoadSaidIsShownWhenItsEditorFirstOpens)
{
    VSTGUI::IPlatformFrame::setHeadless(true);
    Krv::Plinkette* refused = loadProject(R"({"internalPresetPath": "<Nope>/x.krvp"})");
    Krv::Plinkette* other = loadProject(saved_);
    ASSERT_EQ(messageTexts().size(), 1u);
    const auto notices = [](Krv::Plinkette* product) {
        std::vector<std::string> texts;
        for (VSTGUI::CView* view : product->getVstEditor()->getEditorFrame()->modalStack)
            if (auto* notice = dynamic_cast<Sunfold::NoticeBox*>(view))
                texts.push_back(notice->getText());
        return texts;
    };
    static int parent = 0;
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        ASSERT_EQ(dispatch(refused->getAeffect(), effEditOpen, 0, 0, &parent), 1);
        dispatch(refused->getAeffect(), effEditIdle);
        const std::vector<std::string> shown = notices(refused);
        if (opening == 1) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown.front().rfind("Plinkette 2: The saved state was not restored", 0), 0u) << shown.front();
            EXPECT_NE(shown.front().find(Krv::EngineVst::kKeptStateRule), std::string::npos);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        dispatch(refused->getAeffect(), effEditClose);
    }
    ASSERT_EQ(dispatch(other->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    dispatch(other->getAeffect(), effEditIdle);
    EXPECT_TRUE(notices(other).empty());
    dispatch(other->getAeffect(), effEditClose);
}

// A host's value is always read back as a number in 0..1.
TEST_F(ProductStateRestore, NonFiniteParameterValuesReadBackInRange)
{
    Krv::Plinkette* product = loadProject(saved_);
    AEffect* effect = product->getAeffect();
    struct Case {
        float given;
        float expected; // negative: the value before stays
    };
    const Case cases[] = {{0.25f, 0.25f},
                          {std::nanf(""), -1.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f},
                          {-std::numeric_limits<float>::infinity(), 0.0f},
                          {7.0f, 1.0f},
                          {-0.5f, 0.0f}};
    for (const Case& c : cases) {
        const float before = effect->getParameter(effect, 1);
        effect->setParameter(effect, 1, c.given);
        const float read = effect->getParameter(effect, 1);
        EXPECT_EQ(read, c.expected < 0.0f ? before : c.expected) << c.given;
    }
}

} // namespace
