// The front end's hooks and life cycle over a fixture content whose UI script records every hook
// call into the script list "calls" (tests/gui/fixtures/hooks, laid over the product content).
#include "tests/gui/editor/FrontEndSupport.h"

#include "engine/project/KrvProject.h"
#include "gui/style/GuiProperties.h"
#include "gui/widgets/CustomKnob.h"

namespace FrontEndTest {
namespace {

class FrontEndHooks : public FrontEndFixture {
protected:
    void SetUp() override
    {
        FrontEndFixture::SetUp();
        makeProduct(HOOKS_ARCHIVE);
    }
    // The hook calls recorded since the last take.
    std::string takeCalls()
    {
        const std::string calls = eval("calls.join(' ')");
        eval("calls.length = 0");
        return calls;
    }
    std::size_t layers() const { return Sunfold::GuiProperties::instance()->layerCount(); }
};

TEST_F(FrontEndHooks, OpeningRunsTheScriptsThenMainThenAttachesTheUi)
{
    ASSERT_TRUE(openEditor());
    ASSERT_NE(ui(), nullptr);
    // The attach refreshes the controls ("b" wants automation notifications; "level" is 1 in
    // the initial preset), then attaches the items, then the UI.
    EXPECT_EQ(takeCalls(), "main b.knob.whenAutomated(1) b.knob.whenAttached a.knob.whenAttached window.whenAttached");
    EXPECT_EQ(eval("runs"), "1");
    EXPECT_EQ(eval("window !== null"), "true");
}

TEST_F(FrontEndHooks, ClosingCallsTheUisHookThenTheGlobalFunctionThenRemovedAndClearsWindow)
{
    ASSERT_TRUE(openEditor());
    takeCalls();
    closeEditor();
    EXPECT_EQ(takeCalls(),
              "window.whenClosed whenClosed():window window.whenRemoved b.knob.whenRemoved a.knob.whenRemoved");
    EXPECT_EQ(eval("window === null"), "true");
    EXPECT_EQ(frontEnd(), nullptr);
}

TEST_F(FrontEndHooks, AReopenRunsTheUiScriptsAndMainAgain)
{
    ASSERT_TRUE(openEditor());
    closeEditor();
    takeCalls();
    ASSERT_TRUE(openEditor());
    EXPECT_EQ(eval("runs"), "2");
    EXPECT_EQ(takeCalls(), "main b.knob.whenAutomated(1) b.knob.whenAttached a.knob.whenAttached window.whenAttached");
    // The knobs of the first opening went with it: one of each name.
    EXPECT_EQ(ui()->getControls("a.knob").size(), 1u);
    EXPECT_EQ(ui()->getControls("b.knob").size(), 1u);
}

TEST_F(FrontEndHooks, TenOpenCloseCyclesAddNoStyleLayers)
{
    ASSERT_TRUE(openEditor());
    closeEditor();
    const std::size_t afterFirst = layers();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(openEditor());
        hostIdle();
        closeEditor();
    }
    EXPECT_EQ(layers(), afterFirst);
    EXPECT_EQ(eval("runs"), "11");
    EXPECT_TRUE(messages_->messages().empty()) << messages_->messages().front().text;
}

TEST_F(FrontEndHooks, APresetLoadCallsTheUisHookThenRefreshesTheControls)
{
    ASSERT_TRUE(openEditor());
    // A control of the test's own, bound to "level" (index 1).
    auto* knob = new Sunfold::CustomKnob("c.knob", 1);
    {
        Sunfold::MainThread::Lock lock;
        ASSERT_TRUE(ui()->addItem(knob));
        knob->setVstParameter(1);
    }
    takeCalls();
    {
        Sunfold::MainThread::Lock lock;
        product_->setParameter(1, 0.2f);
        knob->setValue(0.9f); // out of step with the host until the refresh
        product_->loadPreset("Bright Wah.krvp", product_->getProject()->getContents().front(), false);
    }
    // The host change first ("b" hears its own parameter), then the preset: every item in name
    // order, the UI, and the refresh, which "b" hears.
    EXPECT_EQ(takeCalls(), "b.knob.whenAutomated(0.20000000298023224) a.knob.whenPresetChanged "
                           "b.knob.whenPresetChanged window.whenPresetChanged b.knob.whenAutomated(" +
                               eval("String(plugin.getParameter(level))") + ")");
    EXPECT_FLOAT_EQ(knob->getValue(), product_->getParameter(1));
}

TEST_F(FrontEndHooks, ACloseWithoutAGlobalWhenClosedShowsTheScriptErrorAndStillClears)
{
    ASSERT_TRUE(openEditor());
    eval("whenClosed = undefined");
    messages_->clear();
    closeEditor();
    ASSERT_EQ(messages_->messages().size(), 1u);
    EXPECT_EQ(messages_->messages().front().caption, "Script Error");
    EXPECT_EQ(eval("window === null"), "true");
}

TEST_F(FrontEndHooks, ParameterDescriptionsBindByIndexOrProjectNameOnly)
{
    ASSERT_TRUE(openEditor());
    struct Case {
        const char* json;
        std::int32_t index;
        bool lookupError;
    };
    const Case cases[] = {
        {R"({})", -1, false},
        {R"({"parameter": 3})", 3, false},
        {R"({"parameter": "level"})", 1, false},
        {R"({"parameter": 3.5})", -1, false},
        {R"({"parameter": true})", -1, false},
        {R"({"parameter": "no such parameter"})", -1, true},
    };
    for (const Case& c : cases) {
        picojson::value description;
        ASSERT_TRUE(picojson::parse(description, c.json).empty()) << c.json;
        messages_->clear();
        Sunfold::MainThread::Lock lock;
        EXPECT_EQ(ui()->getParameterIndex(description), c.index) << c.json;
        const auto shown = messages_->messages();
        ASSERT_EQ(shown.size(), c.lookupError ? 1u : 0u) << c.json;
        if (c.lookupError) {
            EXPECT_EQ(shown.front().caption, "Error looking up parameter");
            EXPECT_EQ(shown.front().text, "no such parameter");
        }
    }
}

} // namespace
} // namespace FrontEndTest
