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

    Sunfold::CustomKnob* addKnob()
    {
        auto* knob = new Sunfold::CustomKnob("c.knob", kLevel);
        Sunfold::MainThread::Lock lock;
        // The fixture's UI builds nothing: it and the front end get the editor's size.
        for (VSTGUI::CView* view : {static_cast<VSTGUI::CView*>(frontEnd()), static_cast<VSTGUI::CView*>(ui())}) {
            view->setViewSize(CRect(0, 0, 720, 380));
            view->setMouseableArea(view->getViewSize());
        }
        EXPECT_TRUE(ui()->addItem(knob));
        knob->setViewSize(CRect(100, 100, 148, 148));
        knob->setMouseableArea(knob->getViewSize());
        knob->setVstParameter(kLevel);
        return knob;
    }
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

} // namespace
} // namespace FrontEndTest
