// The front end of the product plug-in, in-process and headless: what the editor shows, how its
// controls follow the host and how a user edit reaches the host.
#include "tests/gui/editor/FrontEndSupport.h"

#include "gui/ioconfig/IoPopupButton.h"
#include "gui/widgets/CustomKnob.h"
#include "plugin/shell/MiniHostProtocol.h"

#include <thread>

namespace FrontEndTest {
namespace {


using VSTGUI::CPoint;
using VSTGUI::CRect;

VSTGUI::CView* addIoButton(VSTGUI::CViewContainer& frontEnd, AudioEffectX& plugin)
{
    return Krv::addIoPopupButton(frontEnd, plugin);
}

// The product's front end over the hooks content (its UI script builds no controls without the
// script classes), with a knob of the test's own bound to "level" (index 1) at (100, 100).
class FrontEnd : public FrontEndFixture {
protected:
    static constexpr std::int32_t kLevel = 1;

    void SetUp() override
    {
        FrontEndFixture::SetUp();
        Krv::FrontEndEditor::setIoButtonMaker(&addIoButton);
    }
    void TearDown() override
    {
        FrontEndFixture::TearDown();
        Krv::FrontEndEditor::setIoButtonMaker(nullptr);
    }

    Sunfold::CustomKnob* addKnob() { return addTestKnob(kLevel); }
    // The centre of a view in frame coordinates.
    static CPoint centreInFrame(VSTGUI::CView* view)
    {
        CPoint centre(view->getWidth() / 2, view->getHeight() / 2);
        centre.offset(view->getViewSize().left, view->getViewSize().top);
        return view->getParentView()->localToFrame(centre);
    }
    template <class T>
    std::size_t childrenOf() const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < frontEnd()->getNbViews(); ++i)
            n += dynamic_cast<T*>(frontEnd()->getView(i)) != nullptr ? 1 : 0;
        return n;
    }
};

TEST_F(FrontEnd, TheEditorHoldsTheFrontEndWithTheUiAndTheContentsLook)
{
    makeProduct(HOOKS_ARCHIVE);
    ASSERT_TRUE(openEditor());
    ASSERT_NE(frontEnd(), nullptr);
    ASSERT_NE(ui(), nullptr);
    // The class rectangle's size of 1 x 1 takes the background bitmap's.
    ASSERT_NE(frontEnd()->getBackground(), nullptr);
    EXPECT_EQ(frontEnd()->getBackground()->getWidth(), 720);
    EXPECT_EQ(eval("window !== null"), "true");
    closeEditor();
    EXPECT_EQ(eval("window === null"), "true");
}

TEST_F(FrontEnd, HostAutomationFromAnUnmarkedThreadMovesTheBoundKnobAtTheNextTick)
{
    makeProduct(HOOKS_ARCHIVE);
    ASSERT_TRUE(openEditor());
    Sunfold::CustomKnob* knob = addKnob();
    render();
    // A host thread that is not the audio thread takes the main lock for the change.
    std::thread hostThread([this] { effect()->setParameter(effect(), kLevel, 0.25f); });
    hostThread.join();
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(effect()->getParameter(effect(), kLevel), 0.25f);
    const CRect pending = platform()->getInvalidRect();
    EXPECT_TRUE(pending.rectOverlap(CRect(100, 100, 148, 148))) << "the knob waits for the next tick";
    hostIdle();
    EXPECT_TRUE(platform()->getInvalidRect().isEmpty()) << "the tick drew it";
}

TEST_F(FrontEnd, AKnobDragSendsBeginEditAutomationsFollowingTheDragThenEndEdit)
{
    makeProduct(HOOKS_ARCHIVE);
    ASSERT_TRUE(openEditor());
    Sunfold::CustomKnob* knob = addKnob();
    {
        Sunfold::MainThread::Lock lock;
        product_->setParameter(kLevel, 0.5f);
    }
    ShellTest::resetHost();
    const CPoint centre = centreInFrame(knob);
    {
        Sunfold::MainThread::Lock lock;
        platform()->mouseDown(centre, VSTGUI::kLButton);
        for (int dy = 10; dy <= 40; dy += 10)
            platform()->mouseMoved(CPoint(centre.x, centre.y - dy), VSTGUI::kLButton);
        platform()->mouseUp(CPoint(centre.x, centre.y - 40), VSTGUI::kLButton);
    }
    std::vector<ShellTest::HostCall> edits;
    for (const ShellTest::HostCall& call : ShellTest::host().calls)
        if (call.opcode == audioMasterBeginEdit || call.opcode == audioMasterAutomate ||
            call.opcode == audioMasterEndEdit)
            edits.push_back(call);
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().opcode, audioMasterBeginEdit);
    EXPECT_EQ(edits.front().index, kLevel);
    EXPECT_EQ(edits.back().opcode, audioMasterEndEdit);
    EXPECT_EQ(edits.back().index, kLevel);
    float last = 0.5f;
    for (std::size_t i = 1; i + 1 < edits.size(); ++i) {
        EXPECT_EQ(edits[i].opcode, audioMasterAutomate);
        EXPECT_EQ(edits[i].index, kLevel);
        EXPECT_GT(edits[i].opt, last) << "an upward drag raises the value at each step";
        last = edits[i].opt;
    }
    EXPECT_EQ(edits.size(), 6u) << "one automation per move";
    EXPECT_FLOAT_EQ(effect()->getParameter(effect(), kLevel), last);
    EXPECT_FLOAT_EQ(knob->getValue(), last);
}

TEST_F(FrontEnd, AHostThatEndsThePlugInWithItsEditorOpenClosesTheFrontEndFirst)
{
    makeProduct(HOOKS_ARCHIVE);
    ASSERT_TRUE(openEditor());
    addKnob();
    AEffect* e = effect();
    open_.clear();
    dispatch(e, effClose);
    // The front end and its UI went while the engine was whole (AddressSanitizer checks the rest).
    EXPECT_EQ(Sunfold::VstEditor::getOpenEditorCount(), 0);
}

TEST_F(FrontEnd, TheIoPopupButtonIsAddedOnlyUnderTheMiniHost)
{
    makeProduct(HOOKS_ARCHIVE);
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(childrenOf<Krv::IoPopupButton>(), 0u);
    closeEditor();
    answersKrvHost() = true;
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(childrenOf<Krv::IoPopupButton>(), 1u);
    closeEditor();
}

TEST_F(FrontEnd, TheMiniHostsColourSchemeIsTheContentsBeforeAnyEditorOpens)
{
    makeProduct(HOOKS_ARCHIVE);
    std::int32_t colours[3] = {};
    ASSERT_NE(dispatch(effect(), effVendorSpecific, MiniHost::kMiniHost, MiniHost::kColorScheme, colours), 0);
    EXPECT_EQ(colours[0], 0xF2E6D0);
    EXPECT_EQ(colours[1], 0x9C8E7A);
    EXPECT_EQ(colours[2], 0x1A1614);
}

TEST_F(FrontEnd, WithoutJavascriptSupportNoScriptRunsAndTheUiStaysEmpty)
{
    makeProduct(NOSCRIPT_ARCHIVE);
    ASSERT_TRUE(openEditor());
    ASSERT_NE(ui(), nullptr);
    EXPECT_EQ(ui()->getNbViews(), 0u);
    EXPECT_EQ(eval("typeof runs"), "undefined");
    EXPECT_EQ(eval("window === null"), "true");
    // The look is loaded all the same.
    EXPECT_NE(frontEnd()->getBackground(), nullptr);
    closeEditor();
}

// ---- The product's own front end ----

// The product's front end over the packed product content, open; its controls are those its
// "main.js" builds.
class ProductFrontEnd : public FrontEnd {
protected:
    struct Place {
        const char* id;
        int x, y;
    };
    // Where ui/look.properties puts each knob: six in the first row, five in the second.
    static constexpr Place kKnobs[] = {
        {"level", 28, 58},      {"attack", 108, 58}, {"release", 188, 58}, {"brightness", 268, 58},
        {"damping", 348, 58},   {"pickup1", 428, 58}, {"pickup2", 28, 154}, {"wahrez", 108, 154},
        {"wahlow", 188, 154},   {"wahrange", 268, 154}, {"wahmanual", 348, 154},
    };
    static constexpr Place kSwitches[] = {
        {"pickupab", 504, 58}, {"pickupcd", 504, 98}, {"click", 504, 138}, {"wahmode", 504, 178}};
    static constexpr int kKnobSize = 48;

    void SetUp() override
    {
        FrontEnd::SetUp();
        makeProduct(PRODUCT_ARCHIVE);
        ASSERT_TRUE(openEditor());
        ASSERT_NE(ui(), nullptr);
    }
    // The index of a host parameter by its id (the engine's global of that name).
    std::int32_t indexOf(const std::string& id) { return std::stoi(eval(id)); }
    // The only item of that name.
    VSTGUI::CView* item(const std::string& name) const
    {
        const auto items = ui()->getControls(name);
        return items.size() == 1 ? items.front()->getItemView() : nullptr;
    }
    // The frame a knob strip shows, read from the marker in its top-left pixel; -1 without one.
    static int markerFrame(const VSTGUI::CBitmap& image, VSTGUI::CView* view)
    {
        CPoint corner(view->getViewSize().left, view->getViewSize().top);
        view->getParentView()->localToFrame(corner);
        const VSTGUI::CColor c = image.getPixel(static_cast<int>(corner.x), static_cast<int>(corner.y));
        if (c.blue != 90 || c.green != 255 - c.red)
            return -1;
        return c.red;
    }
    // The strip frame a value shows (101 frames).
    static int frameOf(float value) { return static_cast<int>(100.0f * value + 0.5f); }
};

TEST_F(ProductFrontEnd, EveryScriptedControlSitsAtItsPlaceAndEachKnobShowsItsParameter)
{
    EXPECT_TRUE(messages_->messages().empty()) << messages_->messages().front().text;
    const VSTGUI::CBitmap& image = render();
    for (const Place& knob : kKnobs) {
        SCOPED_TRACE(knob.id);
        VSTGUI::CView* view = item(std::string("knob.") + knob.id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->getViewSize(), CRect(knob.x, knob.y, knob.x + kKnobSize, knob.y + kKnobSize));
        EXPECT_EQ(dynamic_cast<VSTGUI::CControl*>(view)->getTag(), indexOf(knob.id));
        EXPECT_EQ(markerFrame(image, view), frameOf(effect()->getParameter(effect(), indexOf(knob.id))));
        EXPECT_NE(item(std::string("display.") + knob.id), nullptr);
        EXPECT_NE(item(std::string("label.") + knob.id), nullptr);
    }
    for (const Place& button : kSwitches) {
        SCOPED_TRACE(button.id);
        VSTGUI::CView* view = item(std::string("switch.") + button.id);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->getViewSize(), CRect(button.x, button.y, button.x + 40, button.y + 20));
        EXPECT_EQ(dynamic_cast<VSTGUI::CControl*>(view)->getTag(), indexOf(button.id));
    }
    // Sized to its controls: the rightmost edge plus the leftmost, the lowest plus the highest;
    // the front end takes that size.
    CRect bounds = ui()->getView(0)->getViewSize();
    for (std::size_t i = 1; i < ui()->getNbViews(); ++i)
        bounds.unite(ui()->getView(i)->getViewSize());
    EXPECT_EQ(ui()->getViewSize(), CRect(0, 0, bounds.right + bounds.left, bounds.bottom + bounds.top));
    EXPECT_EQ(frontEnd()->getViewSize().getWidth(), ui()->getViewSize().getWidth());
    EXPECT_EQ(frontEnd()->getViewSize().getHeight(), ui()->getViewSize().getHeight());
}

TEST_F(ProductFrontEnd, HostAutomationFromAnUnmarkedThreadShowsOnTheKnobAtTheNextTick)
{
    const std::int32_t level = indexOf("level");
    VSTGUI::CView* knob = item("knob.level");
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(markerFrame(render(), knob), 25);
    std::thread hostThread([this, level] { effect()->setParameter(effect(), level, 0.25f); });
    hostThread.join();
    hostIdle();
    EXPECT_EQ(markerFrame(*platform()->getImage(), knob), 25);
}

TEST_F(ProductFrontEnd, ADragOnAScriptedKnobEditsItsParameterInOneEditPair)
{
    const std::int32_t wah = indexOf("wahmanual");
    VSTGUI::CView* knob = item("knob.wahmanual");
    ASSERT_NE(knob, nullptr);
    ShellTest::resetHost();
    const float start = effect()->getParameter(effect(), wah);
    const CPoint centre = centreInFrame(knob);
    {
        Sunfold::MainThread::Lock lock;
        platform()->mouseDown(centre, VSTGUI::kLButton);
        for (int dy = 20; dy <= 60; dy += 20)
            platform()->mouseMoved(CPoint(centre.x, centre.y - dy), VSTGUI::kLButton);
        platform()->mouseUp(CPoint(centre.x, centre.y - 60), VSTGUI::kLButton);
    }
    std::vector<VstInt32> order;
    float last = start;
    for (const ShellTest::HostCall& call : ShellTest::host().calls) {
        if (call.opcode != audioMasterBeginEdit && call.opcode != audioMasterAutomate &&
            call.opcode != audioMasterEndEdit)
            continue;
        EXPECT_EQ(call.index, wah);
        order.push_back(call.opcode);
        if (call.opcode == audioMasterAutomate) {
            EXPECT_GT(call.opt, last);
            last = call.opt;
        }
    }
    EXPECT_EQ(order, (std::vector<VstInt32>{audioMasterBeginEdit, audioMasterAutomate, audioMasterAutomate,
                                            audioMasterAutomate, audioMasterEndEdit}));
    EXPECT_FLOAT_EQ(effect()->getParameter(effect(), wah), last);
    hostIdle();
    EXPECT_EQ(markerFrame(*platform()->getImage(), knob), frameOf(last));
}

} // namespace
} // namespace FrontEndTest
