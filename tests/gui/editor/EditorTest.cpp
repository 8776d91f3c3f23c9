// The editor window headless: frames open on images, the host is the recording test host, the
// main thread is manual.
#include "tests/gui/editor/EditorSupport.h"

#include "framework/platform/MessageBox.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/NoticeBox.h"
#include "gui/view/CViewContainer.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/PlatformFont.h"
#include "gui/view/X11DropTarget.h"
#include "gui/widgets/ExternalFileDialog.h"
#include "gui/widgets/TextVectorBox.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace EditorTest {
namespace {

using ShellTest::hostCalls;
using VSTGUI::CPoint;
using VSTGUI::CRect;
using VSTGUI::SharedPointer;

class Editor : public ShellTest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        VSTGUI::IPlatformFrame::setHeadless(true);
        Sunfold::MainThread::Lock lock;
        shell_ = new EditorShell(&ShellTest::testHost,
                                 R"({"vstid":"KrvE","name":"Shell Test","vendorName":"Wrenfield",
                                     "numOutputs":2,"isSynth":true,"editorWidth":400,"editorHeight":300})",
                                 ShellTest::kParametersJson);
        open_.push_back(shell_->getAeffect());
        editor_ = new CountingEditor(shell_);
    }

    AEffect* effect() const { return shell_->getAeffect(); }
    bool openEditor()
    {
        static int parent = 0;
        return dispatch(effect(), effEditOpen, 0, 0, &parent) == 1;
    }
    Sunfold::VstEditor::VstEditorFrame* frame() const { return editor_->getEditorFrame(); }
    VSTGUI::OffscreenPlatformFrame* platform() const
    {
        return dynamic_cast<VSTGUI::OffscreenPlatformFrame*>(frame()->getPlatformFrame());
    }
    void hostIdle() { dispatch(effect(), effEditIdle); }

    EditorShell* shell_ = nullptr;
    CountingEditor* editor_ = nullptr;
};

TEST_F(Editor, TheEngineSideMakesAnEditorOfTheDescriptionsSize)
{
    EXPECT_NE(effect()->flags & effFlagsHasEditor, 0);
    ERect* rect = nullptr;
    ASSERT_EQ(dispatch(effect(), effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->right - rect->left, 400);
    EXPECT_EQ(rect->bottom - rect->top, 300);
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(frame()->getWidth(), 400);
    EXPECT_EQ(frame()->getHeight(), 300);
    EXPECT_FALSE(editor_->closed);
}

// While an editor is open, a running file dialog keeps redrawing it; after the last editor
// closes, the dialog waits with nothing to redraw.
TEST_F(Editor, AFileDialogRedrawsOpenEditorsWhileItRuns)
{
    ASSERT_TRUE(openEditor());
    auto wait = Sunfold::ExternalFileDialog::setWaitFunction(nullptr);
    ASSERT_TRUE(wait);
    Sunfold::ExternalFileDialog::setWaitFunction(wait);
    wait(); // redraws the open frame; nothing else of the editor runs
    EXPECT_FALSE(editor_->closed);
    dispatch(effect(), effEditClose);
    EXPECT_FALSE(Sunfold::ExternalFileDialog::setWaitFunction(nullptr));
}

TEST_F(Editor, OpenCloseAndReopenMakeANewFrameAndRestoreTheOpenCount)
{
    const int before = Sunfold::VstEditor::getOpenEditorCount();
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(openEditor());
        EXPECT_EQ(editor_->framesMade, round);
        EXPECT_NE(frame(), nullptr);
        EXPECT_EQ(Sunfold::VstEditor::getOpenEditorCount(), before + 1);
        dispatch(effect(), effEditClose);
        EXPECT_EQ(frame(), nullptr);
        EXPECT_TRUE(editor_->closed);
        EXPECT_EQ(Sunfold::VstEditor::getOpenEditorCount(), before);
    }
    // A second close (a host that closes twice) never lowers the count below where it was.
    dispatch(effect(), effEditClose);
    EXPECT_EQ(Sunfold::VstEditor::getOpenEditorCount(), before);
}

TEST_F(Editor, ModalViewsStackOverOneObscurerAndClearTwice)
{
    ASSERT_TRUE(openEditor());
    auto* f = frame();
    SharedPointer<VSTGUI::CView> first(new RecordingView(CRect(0, 0, 100, 40)), true);
    SharedPointer<VSTGUI::CViewContainer> second(new VSTGUI::CViewContainer(CRect(0, 0, 60, 60)), true);

    ASSERT_TRUE(f->setModalView(first.get()));
    ASSERT_TRUE(f->setModalView(second.get()));
    EXPECT_EQ(f->getModalView(), second.get());
    EXPECT_EQ(f->modalStack, (std::vector<VSTGUI::CView*>{first.get(), second.get()}));
    // The obscurer lies below both: it was added once, under the first.
    ASSERT_EQ(f->getNbViews(), 3u);
    EXPECT_EQ(f->getView(0), f->obscurer.get());
    EXPECT_EQ(f->getView(1), first.get());
    EXPECT_EQ(f->getView(2), second.get());
    EXPECT_EQ(second->getViewSize(), CRect(170, 120, 230, 180)) << "centred in 400 x 300";

    ASSERT_TRUE(f->setModalView(nullptr));
    EXPECT_EQ(f->getModalView(), first.get());
    EXPECT_EQ(first->getViewSize(), CRect(150, 130, 250, 170));
    EXPECT_TRUE(f->obscurer->isAttached());
    EXPECT_FALSE(second->isAttached());

    ASSERT_TRUE(f->setModalView(nullptr));
    EXPECT_EQ(f->getModalView(), nullptr);
    EXPECT_FALSE(f->obscurer->isAttached());
    EXPECT_EQ(f->getNbViews(), 0u);
    EXPECT_TRUE(f->setModalView(nullptr)) << "nothing to clear";
    // Their owners keep them: the frame released neither.
    EXPECT_EQ(first->getNbReference(), 1);
    EXPECT_EQ(second->getNbReference(), 1);
}

TEST_F(Editor, AnAttachedViewIsRefusedAsModal)
{
    ASSERT_TRUE(openEditor());
    auto* child = new RecordingView(CRect(0, 0, 10, 10));
    ASSERT_TRUE(frame()->addView(child));
    EXPECT_FALSE(frame()->setModalView(child));
    EXPECT_TRUE(frame()->modalStack.empty());
    EXPECT_FALSE(frame()->obscurer->isAttached());
}

TEST_F(Editor, ModalViewsLeftOpenAreTakenOutAtCloseWithoutBeingReleased)
{
    ASSERT_TRUE(openEditor());
    SharedPointer<VSTGUI::CView> panel(new RecordingView(CRect(0, 0, 50, 50)), true);
    ASSERT_TRUE(frame()->setModalView(panel.get()));
    dispatch(effect(), effEditClose);
    EXPECT_FALSE(panel->isAttached());
    EXPECT_EQ(panel->getNbReference(), 1);
    ASSERT_TRUE(openEditor());
    EXPECT_TRUE(frame()->setModalView(panel.get())) << "the view can be shown by the next frame";
}

TEST_F(Editor, APressIsSwallowedWhileAChildTracksTheMouse)
{
    ASSERT_TRUE(openEditor());
    auto* view = new RecordingView(CRect(10, 10, 110, 110));
    ASSERT_TRUE(frame()->addView(view));
    EXPECT_EQ(platform()->mouseDown(CPoint(20, 20), VSTGUI::kLButton), VSTGUI::kMouseEventHandled);
    EXPECT_EQ(platform()->mouseDown(CPoint(30, 30), VSTGUI::kRButton),
              VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_EQ(view->presses.size(), 1u);
    platform()->mouseUp(CPoint(20, 20), VSTGUI::kLButton);
    EXPECT_EQ(platform()->mouseDown(CPoint(30, 30), VSTGUI::kRButton), VSTGUI::kMouseEventHandled);
    EXPECT_EQ(view->presses, (std::vector<std::int32_t>{VSTGUI::kLButton, VSTGUI::kRButton}));
}

TEST_F(Editor, AFrameResizeReachesTheHostExactlyAtTheNextTick)
{
    ASSERT_TRUE(openEditor());
    ASSERT_TRUE(frame()->setSize(520, 340));
    EXPECT_TRUE(editor_->resizePending);
    EXPECT_TRUE(hostCalls(audioMasterSizeWindow).empty()) << "not before the tick";
    CRect image;
    platform()->getSize(image);
    EXPECT_EQ(image.getWidth(), 520) << "our window follows at once";

    hostIdle();
    auto calls = hostCalls(audioMasterSizeWindow);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 520);
    EXPECT_EQ(calls[0].value, 340);
    ERect* rect = nullptr;
    dispatch(effect(), effEditGetRect, 0, 0, &rect);
    EXPECT_EQ(rect->right, 520);
    EXPECT_EQ(rect->bottom, 340);
    hostIdle();
    EXPECT_EQ(hostCalls(audioMasterSizeWindow).size(), 1u) << "once";
}

TEST_F(Editor, HostCallsOfATimerTickWaitForTheNextHostCall)
{
    ASSERT_TRUE(openEditor());
    ASSERT_TRUE(frame()->setSize(480, 320));
    {
        Sunfold::MainThread::Lock lock;
        editor_->timerIdle();
        frame()->beginEdit(0); // outside a tick: at once
    }
    EXPECT_EQ(hostCalls(audioMasterBeginEdit).size(), 1u);
    EXPECT_TRUE(hostCalls(audioMasterSizeWindow).empty());
    EXPECT_EQ(editor_->getDeferredHostCallCount(), 1u);
    char text[64] = {};
    dispatch(effect(), effGetProgramName, 0, 0, text);
    auto calls = hostCalls(audioMasterSizeWindow);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 480);
    EXPECT_EQ(editor_->getDeferredHostCallCount(), 0u);
}

// A user edit during a timer tick (here: raised by a widget following the keyboard event the tick
// raises) automates the host only at the host's next call.
class EditDuringTick {
public:
    explicit EditDuringTick(Sunfold::LocalEvents* hub) : hub_(hub)
    {
        hub_->keyboardStateChanged += Poco::delegate(this, &EditDuringTick::onKeys);
    }
    ~EditDuringTick() { hub_->keyboardStateChanged -= Poco::delegate(this, &EditDuringTick::onKeys); }
    void onKeys(const void* /*sender*/, const Sunfold::KeyboardState*& /*state*/)
    {
        const Sunfold::LocalEvents::ParameterChange change(0, 0.75f);
        hub_->parameterChanged.notify(this, change);
    }

private:
    Sunfold::LocalEvents* hub_;
};

TEST_F(Editor, AnAutomationCausedByATimerTickWaitsForTheNextHostCall)
{
    ASSERT_TRUE(openEditor());
    EditDuringTick edit(shell_->getEvents());
    {
        Sunfold::MainThread::Lock lock;
        editor_->timerIdle(); // the keyboard state starts changed: the edit happens in this tick
    }
    EXPECT_TRUE(hostCalls(audioMasterAutomate).empty());
    hostIdle();
    auto calls = hostCalls(audioMasterAutomate);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(calls[0].opt, 0.75f);

    shell_->keys.keyDown(64, 90);
    hostIdle(); // a host idle tick calls the host at once
    EXPECT_EQ(hostCalls(audioMasterAutomate).size(), 2u);
}

TEST_F(Editor, TheSixteenMillisecondEntryTicksOnlyWhileTheHostSendsNoIdle)
{
    ASSERT_TRUE(openEditor());
    const auto ticks = editor_->getTickCount();
    for (int i = 0; i < 10; ++i) {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(16));
        pump();
    }
    EXPECT_EQ(editor_->getTickCount(), ticks + 10);
    hostIdle();
    const auto afterIdle = editor_->getTickCount();
    for (int i = 0; i < 5; ++i) {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(16));
        pump();
    }
    EXPECT_EQ(editor_->getTickCount(), afterIdle) << "the host's idle calls tick for a while";
    dispatch(effect(), effEditClose);
    Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(200));
    pump();
    pump();
    EXPECT_EQ(editor_->getTickCount(), afterIdle) << "no ticks once closed";
}

TEST_F(Editor, NegativeEditIndicesNeverReachTheHost)
{
    ASSERT_TRUE(openEditor());
    frame()->beginEdit(-1);
    frame()->endEdit(-1);
    EXPECT_TRUE(hostCalls(audioMasterBeginEdit).empty());
    EXPECT_TRUE(hostCalls(audioMasterEndEdit).empty());
    frame()->beginEdit(2);
    frame()->endEdit(2);
    ASSERT_EQ(hostCalls(audioMasterBeginEdit).size(), 1u);
    EXPECT_EQ(hostCalls(audioMasterEndEdit)[0].index, 2);
}

TEST_F(Editor, APatchReadShowsTheWaitCursorThenTheDefault)
{
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(platform()->getCursor(), VSTGUI::kCursorDefault);
    const bool busy = true, done = false;
    shell_->getEvents()->patchLoading.notify(shell_, busy);
    EXPECT_EQ(platform()->getCursor(), VSTGUI::kCursorWait);
    shell_->getEvents()->patchLoading.notify(shell_, done);
    EXPECT_EQ(platform()->getCursor(), VSTGUI::kCursorDefault);
    dispatch(effect(), effEditClose);
    shell_->getEvents()->patchLoading.notify(shell_, busy); // closed: nothing to show it on
}

TEST_F(Editor, WheelEventsOncePerChangeAndNaNAlwaysCounts)
{
    ShellTest::EventProbe<const float> mod(shell_->getEvents()->modWheelChanged);
    ShellTest::EventProbe<const float> bend(shell_->getEvents()->pitchWheelChanged);
    ShellTest::EventProbe<const Sunfold::KeyboardState*> keys(shell_->getEvents()->keyboardStateChanged);
    ASSERT_TRUE(openEditor());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Step {
        float modWheel;
        std::size_t modEvents; // after this idle
    };
    const Step steps[] = {{0.0f, 0}, {0.5f, 1}, {0.5f, 1}, {nan, 2}, {nan, 3}, {0.25f, 4}, {0.25f, 4}};
    for (const Step& step : steps) {
        shell_->modWheel = step.modWheel;
        hostIdle();
        EXPECT_EQ(mod.count(), step.modEvents) << "mod wheel " << step.modWheel;
    }
    // Pitch bend rests at 0.5, which differs from the editor's first 0: one event, then none.
    EXPECT_EQ(bend.count(), 1u);
    EXPECT_EQ(bend.values()[0], 0.5f);
    EXPECT_EQ(bend.senders()[0], static_cast<const void*>(static_cast<Sunfold::VstEditor*>(editor_)));
    // The keyboard state starts changed: one event, then one per change.
    EXPECT_EQ(keys.count(), 1u);
    shell_->keys.keyDown(60, 100);
    hostIdle();
    hostIdle();
    EXPECT_EQ(keys.count(), 2u);
    EXPECT_FALSE(shell_->keys.isChanged());
}

// The MIDI-input lamp's event: on at the first idle after the host sent MIDI, off at the first
// idle 100 ms after the last MIDI, and only changes.
TEST_F(Editor, MidiInputActivityLightsAtTheNextIdleAndGoesDarkAfter100Ms)
{
    ShellTest::EventProbe<const bool> activity(shell_->getEvents()->midiActivity);
    ASSERT_TRUE(openEditor());
    start(effect());
    hostIdle();
    process(effect(), 64);
    EXPECT_EQ(activity.count(), 0u) << "a block without host events is no activity";
    midi(0, 0x90, 60, 100);
    process(effect(), 64);
    EXPECT_EQ(activity.count(), 0u) << "raised by the idle, not the block";
    hostIdle();
    hostIdle();
    EXPECT_EQ(activity.values(), std::vector<bool>{true});
    Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(60));
    midi(3, 0x80, 60, 0);
    process(effect(), 64);
    hostIdle();
    Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(99));
    hostIdle();
    EXPECT_EQ(activity.values(), std::vector<bool>{true}) << "99 ms after the last MIDI";
    Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(1));
    hostIdle();
    hostIdle();
    EXPECT_EQ(activity.values(), (std::vector<bool>{true, false}));
    EXPECT_EQ(activity.senders()[1], static_cast<const void*>(static_cast<Sunfold::VstEditor*>(editor_)));
}

TEST_F(Editor, WithoutAnInstrumentIdleRaisesNoKeyboardOrWheelEvents)
{
    ShellTest::EventProbe<const float> mod(shell_->getEvents()->modWheelChanged);
    ShellTest::EventProbe<const float> bend(shell_->getEvents()->pitchWheelChanged);
    ShellTest::EventProbe<const Sunfold::KeyboardState*> keys(shell_->getEvents()->keyboardStateChanged);
    shell_->hasInstrument = false;
    ASSERT_TRUE(openEditor());
    shell_->modWheel = 0.7f;
    hostIdle();
    hostIdle();
    EXPECT_EQ(mod.count() + bend.count() + keys.count(), 0u);
}

TEST_F(Editor, AMessageShowsAsANoticeThatAClickCloses)
{
    ASSERT_TRUE(openEditor());
    Sunfold::messageBox("Preset", "Cannot read \"Bank A\"");
    EXPECT_TRUE(frame()->modalStack.empty()) << "shown at the next tick, not on the caller's thread";
    hostIdle();
    ASSERT_EQ(frame()->modalStack.size(), 1u);
    using Notice = Sunfold::TextVectorBox<&Sunfold::VstEditorNoticeClassName>;
    auto* notice = dynamic_cast<Notice*>(frame()->getModalView());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->getText(), "Preset: Cannot read \"Bank A\"");
    EXPECT_TRUE(frame()->obscurer->isAttached());
    // The message also went to the process's sink.
    ASSERT_FALSE(messages_->messages().empty());
    EXPECT_EQ(messages_->messages().back().caption, "Preset");

    const CRect where = notice->getViewSize();
    platform()->mouseDown(where.getCenter(), VSTGUI::kLButton);
    platform()->mouseUp(where.getCenter(), VSTGUI::kLButton);
    EXPECT_TRUE(frame()->modalStack.empty());
    EXPECT_FALSE(frame()->obscurer->isAttached());
}

namespace {

// The texts of the notices an editor shows, bottom first.
std::vector<std::string> noticeTexts(Sunfold::VstEditor::VstEditorFrame* frame)
{
    std::vector<std::string> texts;
    for (VSTGUI::CView* view : frame->modalStack)
        if (auto* notice = dynamic_cast<Sunfold::NoticeBox*>(view))
            texts.push_back(notice->getText());
    return texts;
}

} // namespace

// A message given while the editor is closed (a project's load, before any editor opens) is shown
// when it next opens, once: the same text given twice is one notice, and the next opening shows
// nothing again. A message of another instance is kept by that instance's editor only; one of no
// instance by every closed editor. (Messages given with no editor open were lost.)
TEST_F(Editor, MessagesGivenWhileClosedAreShownOnceAtTheNextOpening)
{
    Sunfold::MainThread::Lock lock;
    auto* other =
        new EditorShell(&ShellTest::testHost,
                        R"({"vstid":"KrvF","name":"Other","numOutputs":2,"editorWidth":400,"editorHeight":300})",
                        ShellTest::kParametersJson);
    open_.push_back(other->getAeffect());
    auto* otherEditor = new CountingEditor(other);
    // What the other instance's construction said (no configuration in its folder) is shown first.
    ASSERT_TRUE(openEditor());
    hostIdle();
    dispatch(effect(), effEditClose);
    {
        const Sunfold::ScopedMessageOwner mine(static_cast<AudioEffect*>(shell_));
        Sunfold::messageBox("Korvu Engine", "The multisample <KitX>/Kit is missing");
        Sunfold::messageBox("Korvu Engine", "The multisample <KitX>/Kit is missing");
    }
    {
        const Sunfold::ScopedMessageOwner theirs(static_cast<AudioEffect*>(other));
        Sunfold::messageBox("Other", "of the other instance");
    }
    Sunfold::messageBox("Process", "of no instance");

    ASSERT_TRUE(openEditor());
    hostIdle();
    EXPECT_EQ(
        noticeTexts(frame()),
        (std::vector<std::string>{"Korvu Engine: The multisample <KitX>/Kit is missing", "Process: of no instance"}));
    dispatch(effect(), effEditClose);
    ASSERT_TRUE(openEditor());
    hostIdle();
    EXPECT_TRUE(noticeTexts(frame()).empty()) << "shown once";

    static int parent = 0;
    ASSERT_EQ(dispatch(other->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    dispatch(other->getAeffect(), effEditIdle);
    EXPECT_EQ(noticeTexts(otherEditor->getEditorFrame()),
              (std::vector<std::string>{"Other: of the other instance", "Process: of no instance"}));
    dispatch(other->getAeffect(), effEditClose);
}

// A closed editor keeps the newest messages within its bound; the notice before them counts those
// it let go.
TEST_F(Editor, AClosedEditorKeepsItsNewestMessagesAndCountsTheOthers)
{
    const std::size_t given = Sunfold::VstEditor::kMaxKeptMessages + 3;
    for (std::size_t i = 0; i < given; ++i)
        Sunfold::messageBox("Script Error", "message " + std::to_string(i));
    ASSERT_TRUE(openEditor());
    hostIdle();
    const std::vector<std::string> texts = noticeTexts(frame());
    ASSERT_EQ(texts.size(), Sunfold::VstEditor::kMaxKeptMessages + 1);
    EXPECT_EQ(texts.front(),
              "3 earlier messages given while the editor was closed are not shown here; the newest follow.");
    EXPECT_EQ(texts[1], "Script Error: message 3");
    EXPECT_EQ(texts.back(), "Script Error: message " + std::to_string(given - 1));
}

// The count of the messages a closed editor let go is right whatever opens and closes come
// between: an editor opened and closed before its first tick (hosts open one to size it) keeps
// what it did not show, the count included, and the next opening says it once. A message given
// during such an opening joins the kept ones.
TEST_F(Editor, TheCountOfMessagesNotShownSurvivesEarlyCloses)
{
    constexpr std::size_t kGiven = 400;
    const std::size_t kept = Sunfold::VstEditor::kMaxKeptMessages;
    for (int earlyCloses = 1; earlyCloses <= 3; ++earlyCloses) {
        SCOPED_TRACE(earlyCloses);
        for (std::size_t i = 0; i < kGiven; ++i)
            Sunfold::messageBox("Script Error", "message " + std::to_string(earlyCloses) + "." + std::to_string(i));
        for (int close = 0; close < earlyCloses; ++close) {
            ASSERT_TRUE(openEditor());
            dispatch(effect(), effEditClose);
        }
        ASSERT_TRUE(openEditor());
        hostIdle();
        hostIdle();
        const std::vector<std::string> texts = noticeTexts(frame());
        ASSERT_EQ(texts.size(), kept + 1);
        EXPECT_EQ(texts.front(),
                  std::to_string(kGiven - kept) +
                      " earlier messages given while the editor was closed are not shown here; the "
                      "newest follow.");
        EXPECT_EQ(texts[1],
                  "Script Error: message " + std::to_string(earlyCloses) + "." + std::to_string(kGiven - kept));
        EXPECT_EQ(texts.back(),
                  "Script Error: message " + std::to_string(earlyCloses) + "." + std::to_string(kGiven - 1));
        dispatch(effect(), effEditClose);
    }

    // One more message given while an opening waits for its first tick, and closed then: it is
    // the newest kept, and the oldest kept before it is counted.
    for (std::size_t i = 0; i < kept; ++i)
        Sunfold::messageBox("Script Error", "kept " + std::to_string(i));
    ASSERT_TRUE(openEditor());
    Sunfold::messageBox("Script Error", "while opening");
    dispatch(effect(), effEditClose);
    ASSERT_TRUE(openEditor());
    hostIdle();
    const std::vector<std::string> texts = noticeTexts(frame());
    ASSERT_EQ(texts.size(), kept + 1);
    EXPECT_EQ(texts.front(),
              "1 earlier message given while the editor was closed is not shown here; the newest follow.");
    EXPECT_EQ(texts[1], "Script Error: kept 1");
    EXPECT_EQ(texts.back(), "Script Error: while opening");
}

// A message longer than a line (a script's time-out naming its package and file) is shown whole:
// wrapped into lines that each fit the notice, which grows to hold them within the frame, and
// every line is drawn inside the box, clear of its edges.
TEST_F(Editor, ALongMessageWrapsAndItsNoticeGrowsToShowItWhole)
{
    ASSERT_TRUE(openEditor());
    const std::string text = "RangeError: execution timeout: the timer of the package \"Hostile Strings Expansion\" "
                             "(scripts/a-rather-long-file-name-for-a-script.js) ran longer than 500 ms and was "
                             "abandoned; its timers and idle hooks are ended";
    Sunfold::messageBox("Script Error", text);
    hostIdle();
    auto* notice = dynamic_cast<Sunfold::NoticeBox*>(frame()->getModalView());
    ASSERT_NE(notice, nullptr);
    const std::vector<std::string>& lines = notice->getLines();
    ASSERT_GT(lines.size(), 1u);
    std::string joined;
    for (const std::string& line : lines)
        joined += (joined.empty() ? "" : " ") + line;
    EXPECT_EQ(joined, "Script Error: " + text) << "nothing is left out";

    const CRect box = notice->getViewSize();
    EXPECT_GT(box.getHeight(), Sunfold::NoticeBox::kOneLineHeight);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.bottom, frame()->getHeight());
    const CRect area = notice->getTextArea();
    EXPECT_GE(area.getHeight(), static_cast<double>(lines.size()) * notice->getLineHeight());
    VSTGUI::PlatformFont* font = notice->getFont(notice->getVariant())->getPlatformFont();
    ASSERT_NE(font, nullptr);
    for (const std::string& line : lines)
        EXPECT_LE(font->getStringWidth(line), area.getWidth()) << line;

    // The text drawn: each line's band has dark pixels, and the margins inside the frame of the
    // box have none (nothing runs over the box's edges).
    platform()->render(true);
    const VSTGUI::CBitmap& image = *platform()->getImage();
    const auto dark = [&](int x, int y) {
        const VSTGUI::CColor c = image.getPixel(x, y);
        return c.red < 128 && c.green < 128 && c.blue < 128;
    };
    const int left = static_cast<int>(box.left);
    const int right = static_cast<int>(box.right);
    const int top = static_cast<int>(box.top + area.top);
    const int lineHeight = static_cast<int>(notice->getLineHeight());
    const int margin = static_cast<int>(Sunfold::NoticeBox::kMargin);
    int linesDrawn = 0;
    for (int band = 0; band < static_cast<int>(lines.size()); ++band) {
        bool drawn = false;
        for (int y = top + band * lineHeight; y < top + (band + 1) * lineHeight && !drawn; ++y)
            for (int x = left + margin; x < right - margin && !drawn; ++x)
                drawn = dark(x, y);
        linesDrawn += drawn;
    }
    EXPECT_EQ(linesDrawn, static_cast<int>(lines.size()));
    for (int y = static_cast<int>(box.top) + 2; y < static_cast<int>(box.bottom) - 2; ++y)
        for (int x : {left + 2, left + margin / 2, right - margin / 2, right - 3})
            EXPECT_FALSE(dark(x, y)) << "text at (" << x << ", " << y << ") in the notice's margin";

    // A short one keeps the height of one line.
    platform()->mouseDown(box.getCenter(), VSTGUI::kLButton);
    platform()->mouseUp(box.getCenter(), VSTGUI::kLButton);
    Sunfold::messageBox("Preset", "Saved");
    hostIdle();
    notice = dynamic_cast<Sunfold::NoticeBox*>(frame()->getModalView());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->getLines(), std::vector<std::string>{"Preset: Saved"});
    EXPECT_EQ(notice->getHeight(), Sunfold::NoticeBox::kOneLineHeight);
}

// Where the lines of a notice break, with every character 10 pixels wide.
TEST(NoticeLines, BreakAtSpacesAndBetweenCharactersOfAWordWiderThanALine)
{
    struct Case {
        const char* text;
        double width;
        std::size_t maxLines;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"aaa bbb ccc", 70, 10, {"aaa bbb", "ccc"}},
        {"aaa  bbb", 70, 10, {"aaa bbb"}},
        {"abcdefghij", 40, 10, {"abcd", "efgh", "ij"}},
        {"ab abcdefghij", 40, 10, {"ab", "abcd", "efgh", "ij"}},
        // A character of several bytes is never split.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 20, 10, {"\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", "\xC3\xA9"}},
        {"one\ntwo\r\n\nfour\n", 100, 10, {"one", "two", "", "four"}},
        // A line too narrow for one character still holds one.
        {"WW", 5, 10, {"W", "W"}},
        {"", 50, 10, {""}},
        // More than fits: the last line ends in an ellipsis, within the width.
        {"aa bb cc dd ee", 50, 2, {"aa bb", "cc d\xE2\x80\xA6"}},
        {"aaaaaaaaaa", 30, 2, {"aaa", "aa\xE2\x80\xA6"}},
    };
    std::size_t measured = 0;
    const auto measure = [&](const std::string& text) {
        double width = 0;
        for (unsigned char c : text)
            width += (c & 0xC0) == 0x80 ? 0 : 10;
        measured += text.size();
        return width;
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sunfold::NoticeBox::wrap(c.text, c.width, measure, c.maxLines), c.lines) << c.text;

    // A huge word costs the lines shown, not its length.
    measured = 0;
    const std::vector<std::string> lines = Sunfold::NoticeBox::wrap("a " + std::string(1 << 20, 'x'), 400, measure, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string(40, 'x'));
    EXPECT_LT(measured, std::size_t(1) << 16);

    // Nor does a text whose characters take no width.
    measured = 0;
    const auto nothing = [&](const std::string& text) {
        measured += text.size();
        return 0.0;
    };
    EXPECT_GT(Sunfold::NoticeBox::wrap(std::string(1 << 20, 'z'), 400, nothing, 3).size(), 1u);
    EXPECT_LT(measured, std::size_t(1) << 24);
}

TEST_F(Editor, TheFrameDrawsTheBackgroundAndTheObscurer)
{
    ASSERT_TRUE(openEditor());
    SharedPointer<VSTGUI::CView> panel(new RecordingView(CRect(0, 0, 20, 20)), true);
    ASSERT_TRUE(frame()->setModalView(panel.get()));
    hostIdle();
    // No "ModalBackground" colour in any style: opaque magenta over the frame.
    const VSTGUI::CColor corner = platform()->getImage()->getPixel(2, 2);
    EXPECT_EQ(corner, VSTGUI::kMagentaCColor);
    EXPECT_TRUE(platform()->getInvalidRect().isEmpty()) << "the tick drew what was invalid";
}

// Records, at each of its idle passes and keys, whether the calling thread ran it as the main
// thread does: holding the main lock and unmarked, so that scripts may run.
class ThreadProbeView : public VSTGUI::CView {
public:
    explicit ThreadProbeView(const CRect& rect) : CView(rect)
    {
        setWantsFocus(true);
        setWantsIdle(true);
    }
    void onIdle() override { record(); }
    std::int32_t onKeyDown(VSTGUI::KeyCode& /*key*/) override
    {
        record();
        return 1;
    }
    std::int32_t onKeyUp(VSTGUI::KeyCode& /*key*/) override
    {
        record();
        return 1;
    }
    std::vector<bool> asMainThread;

private:
    void record()
    {
        asMainThread.push_back(Sunfold::MainThread::isMainThread() && !Sunfold::MainThread::isAudioThread());
    }
};

// A host that renders and drives its editor on one thread (a render host, an offline renderer):
// the editor's calls on that thread walk the views as the main thread, since the pump thread's
// ticks walk the same views under the main lock (two walks at once freed views still listed).
TEST_F(Editor, EditorCallsOfAThreadThatRenderedRunAsMainThreadCalls)
{
    start(effect());
    ASSERT_TRUE(openEditor());
    auto* probe = new ThreadProbeView(CRect(0, 0, 20, 20));
    {
        Sunfold::MainThread::Lock lock;
        ASSERT_TRUE(frame()->addView(probe));
        frame()->setFocusView(probe);
    }
    struct Unmark {
        ~Unmark() { Sunfold::MainThread::clearAudioThreadMark(); }
    } unmark;
    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    effect()->processReplacing(effect(), nullptr, outputs, 64);
    ASSERT_TRUE(Sunfold::MainThread::isAudioThread());

    const struct {
        const char* name;
        VstInt32 opcode;
        VstInt32 index;
    } calls[] = {
        {"effEditIdle", effEditIdle, 0}, {"effEditKeyDown", effEditKeyDown, 'a'}, {"effEditKeyUp", effEditKeyUp, 'a'}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        probe->asMainThread.clear();
        effect()->dispatcher(effect(), call.opcode, call.index, 0, nullptr, 0.0f);
        ASSERT_FALSE(probe->asMainThread.empty()) << "the call did not reach the view";
        EXPECT_EQ(std::count(probe->asMainThread.begin(), probe->asMainThread.end(), false), 0);
        EXPECT_TRUE(Sunfold::MainThread::isAudioThread()) << "marked again after the call";
    }
    dispatch(effect(), effEditClose);
}

TEST(UriList, FileUrisOfThisMachineBecomePercentDecodedPaths)
{
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"file:///tmp/a.wav\r\n", {"/tmp/a.wav"}},
        {"file:///tmp/a%20b%C3%A9.wav", {"/tmp/a b\xC3\xA9.wav"}},
        {"file://localhost/x/y.txt\nfile:/z.wav\n", {"/x/y.txt", "/z.wav"}},
        {"# comment\r\nhttp://example.org/a.wav\r\nfile://otherhost/a.wav\r\n", {}},
        {"file:///bad%00name.wav\r\nfile:///ok.wav", {"/ok.wav"}}, // a zero byte would cut the path
        {"file:///keep%zz%2", {"/keep%zz%2"}},                      // not an escape: kept as written
        {std::string("file:///raw\0zero\nfile:///b", 26), {"/b"}},
        {"file://", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VSTGUI::X11DropTarget::filePathsFromUriList(c.text), c.paths) << c.text;
}

} // namespace
} // namespace EditorTest
