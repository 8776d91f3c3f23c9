// What a host sees of the editor's gestures: controls in a frame over the VST 2 shell of a test
// instrument, whose host callback records every call. A small binding stands in for the root
// UI's: a control's change goes to the hub's parameter event with the control as sender, and the
// frame's edit brackets go to the shell's beginEdit and endEdit. (The controls sit in a plain
// container: the widgets' registry and the framework's share a name, so the root UI's header and
// the shell's cannot meet in one file yet.)
#include "WidgetTestSupport.h"

#include "gui/view/COptionMenu.h"
#include "gui/widgets/CustomDropDownMenu.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/CustomFader.h"
#include "gui/widgets/GenericCustomButton.h"
#include "tests/plugin/shell/ShellTestSupport.h"


using namespace Sunfold;
using namespace VSTGUI;

namespace {

class ShellBinding : public CControlListener, public VSTGUIEditorInterface {
public:
    explicit ShellBinding(ShellTest::TestShell* shell) : shell_(shell) {}
    void valueChanged(CControl* control) override
    {
        if (control->getTag() >= 0)
            shell_->getEvents()->parameterChanged.notify(
                control, LocalEvents::ParameterChange(control->getTag(), control->getValue()));
    }
    void beginEdit(std::int32_t index) override { shell_->beginEdit(index); }
    void endEdit(std::int32_t index) override { shell_->endEdit(index); }

private:
    ShellTest::TestShell* shell_;
};

class HostEditsTest : public ShellTest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        style_ = std::make_unique<KrvTest::TempDir>("krv-host-edits");
        Sunfold::GuiProperties::setResourcesFolder(style_->path() + "/skin");
        KrvTest::writeStrip(style_->path() + "/skin/two.png", 10, 10, {KrvTest::kRed, KrvTest::kGreen});
        KrvTest::writeText(style_->path() + "/skin/main.properties",
                           "main.size = 200x200\nknob.size = 40x40\nfader.position = 0x100\nfader.size = 100x20\n"
                           "fader.handleSize = 10x20\nkick.backgroundBitmap = two.png\nkick.position = 150x0\n");
        effect_ = make();
        shell_ = ShellTest::shellOf(effect_);
        binding_ = std::make_unique<ShellBinding>(shell_);
        frame_ = new CFrame(CRect(0, 0, 200, 200), binding_.get());
        ASSERT_TRUE(frame_->open(nullptr, PlatformType::kOffscreen));
        platform_ = static_cast<OffscreenPlatformFrame*>(frame_->getPlatformFrame());
        root_ = new CViewContainer(CRect(0, 0, 200, 200));
        frame_->addView(root_);
    }
    void TearDown() override
    {
        frame_->close();
        ShellFixture::TearDown();
        Sunfold::GuiProperties::setResourcesFolder("");
    }

    template <class T>
    T* add(T* item, const std::string& name)
    {
        item->configure(picojson::value(picojson::object()), "", name, nullptr);
        item->setListener(binding_.get());
        root_->addView(item);
        ShellTest::resetHost();
        return item;
    }

    static std::vector<std::string> hostEdits() { return ShellTest::hostEditCalls(); }

    AEffect* effect_ = nullptr;
    ShellTest::TestShell* shell_ = nullptr;
    std::unique_ptr<KrvTest::TempDir> style_;
    std::unique_ptr<ShellBinding> binding_;
    CFrame* frame_ = nullptr;
    OffscreenPlatformFrame* platform_ = nullptr;
    CViewContainer* root_ = nullptr;
};

TEST_F(HostEditsTest, KnobDragIsOnePairAroundItsAutomation)
{
    add(new CustomKnob("knob", 2), "knob");
    platform_->mouseDown(CPoint(20, 20), kLButton);
    platform_->mouseMoved(CPoint(20, 10), kLButton);
    platform_->mouseMoved(CPoint(20, 0), kLButton);
    platform_->mouseMoved(CPoint(20, -10), kLButton);
    platform_->mouseUp(CPoint(20, -10), kLButton);
    EXPECT_EQ(hostEdits(), (std::vector<std::string>{"BeginEdit(2)", "Automate(2, 0.05)", "Automate(2, 0.1)",
                                                     "Automate(2, 0.15)", "EndEdit(2)"}));
    EXPECT_FLOAT_EQ(shell_->active()->getParameter(2), 0.15f);
}

TEST_F(HostEditsTest, KnobCtrlClickHasItsOwnPair)
{
    CustomKnob* k = add(new CustomKnob("knob", 2), "knob");
    k->setValue(0.9f);
    platform_->mouseDown(CPoint(20, 20), kLButton | kControl);
    platform_->mouseUp(CPoint(20, 20), kLButton | kControl);
    EXPECT_EQ(hostEdits(), (std::vector<std::string>{"BeginEdit(2)", "Automate(2, 0.5)", "EndEdit(2)"}));
}

// Shift held makes the drag's whole distance count a tenth: pressed in the middle of a drag, it
// takes the value back toward where the drag began; let go, the value is the plain drag's again.
TEST_F(HostEditsTest, ShiftPressedInTheMiddleOfADragScalesItsWholeDistance)
{
    CustomKnob* k = add(new CustomKnob("knob", 2), "knob");
    k->setValue(0.5f);
    platform_->mouseDown(CPoint(20, 20), kLButton);
    platform_->mouseMoved(CPoint(20, -20), kLButton);
    platform_->mouseMoved(CPoint(20, -21), kLButton | kShift);
    platform_->mouseMoved(CPoint(20, -22), kLButton);
    platform_->mouseUp(CPoint(20, -22), kLButton);
    EXPECT_EQ(hostEdits(),
              (std::vector<std::string>{
                  "BeginEdit(2)", "Automate(2, 0.7)", "Automate(2, 0.5205)", "Automate(2, 0.71)", "EndEdit(2)"}));
}

// The wheel over a knob or a fader moves neither, and the host hears nothing.
TEST_F(HostEditsTest, TheWheelMovesNoControl)
{
    CustomKnob* k = add(new CustomKnob("knob", 2), "knob");
    CustomFader* f = add(new CustomFader("fader", 1), "fader");
    k->setValue(0.5f);
    f->setValue(0.5f);
    for (const float distance : {1.0f, -1.0f, 3.0f})
        for (const CPoint at : {CPoint(20, 20), CPoint(50, 110)}) {
            platform_->wheel(at, distance);
            platform_->wheel(at, distance, kShift);
            platform_->wheel(at, distance, 0, kMouseWheelAxisX);
        }
    EXPECT_FLOAT_EQ(k->getValue(), 0.5f);
    EXPECT_FLOAT_EQ(f->getValue(), 0.5f);
    EXPECT_EQ(hostEdits(), std::vector<std::string>{});
}

TEST_F(HostEditsTest, UnboundKnobSendsNothing)
{
    CustomKnob* k = add(new CustomKnob("knob", -1), "knob");
    platform_->mouseDown(CPoint(20, 20), kLButton);
    platform_->mouseMoved(CPoint(20, 0), kLButton);
    platform_->mouseUp(CPoint(20, 0), kLButton);
    EXPECT_FLOAT_EQ(k->getValue(), 0.1f);
    EXPECT_TRUE(hostEdits().empty());
}

TEST_F(HostEditsTest, MomentaryButtonPressAndRelease)
{
    add(new CustomKickButton("kick", 0), "kick");
    platform_->mouseDown(CPoint(155, 5), kLButton);
    platform_->mouseUp(CPoint(155, 5), kLButton);
    EXPECT_EQ(hostEdits(),
              (std::vector<std::string>{"BeginEdit(0)", "Automate(0, 1)", "Automate(0, 0)", "EndEdit(0)"}));
}

TEST_F(HostEditsTest, FaderCtrlClickAutomatesOnceWithoutAPair)
{
    CustomFader* f = add(new CustomFader("fader", 2), "fader");
    f->setValue(0.1f);
    platform_->mouseDown(CPoint(50, 110), kLButton | kControl);
    platform_->mouseUp(CPoint(50, 110), kLButton | kControl);
    EXPECT_EQ(hostEdits(), (std::vector<std::string>{"Automate(2, 0.5)"}));
}

TEST_F(HostEditsTest, ClosingTheFrameMidDragEndsTheGesture)
{
    add(new CustomKnob("knob", 2), "knob");
    platform_->mouseDown(CPoint(20, 20), kLButton);
    platform_->mouseMoved(CPoint(20, 10), kLButton);
    frame_->close();
    frame_ = new CFrame(CRect(0, 0, 10, 10), nullptr); // for TearDown
    frame_->open(nullptr, PlatformType::kOffscreen);
    const auto edits = hostEdits();
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.front(), "BeginEdit(2)");
    EXPECT_EQ(edits.back(), "EndEdit(2)");
    EXPECT_EQ(std::count(edits.begin(), edits.end(), "EndEdit(2)"), 1);
}

// Answers every pop-up with its last entry.
class LastEntryChooser : public COptionMenu::IChooser {
public:
    LastEntryChooser() { previous_ = COptionMenu::setChooser(this); }
    ~LastEntryChooser() override { COptionMenu::setChooser(previous_); }
    std::vector<std::int32_t> choose(COptionMenu& menu, const CPoint&) override { return {menu.getNbEntries() - 1}; }

private:
    COptionMenu::IChooser* previous_ = nullptr;
};

TEST_F(HostEditsTest, DropDownNumberOutsideTheRangeReachesTheHostClamped)
{
    LastEntryChooser chooser;
    auto* d = new CustomDropDownMenu("fader", 2); // any sized style name will do
    d->addEntry("low", 0.25f);
    d->addEntry("three", 3.0f);
    add(d, "fader");
    platform_->mouseDown(CPoint(50, 110), kLButton);
    EXPECT_EQ(hostEdits(), (std::vector<std::string>{"Automate(2, 1)"}));
    EXPECT_FLOAT_EQ(shell_->active()->getParameter(2), 1.0f);
    EXPECT_EQ(d->getValue(), 3.0f) << "the control keeps its own number";
}

} // namespace
