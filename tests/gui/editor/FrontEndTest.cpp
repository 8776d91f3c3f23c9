// The front end of the product plug-in, in-process and headless: what the editor shows, how its
// controls follow the host and how a user edit reaches the host.
#include "tests/gui/editor/FrontEndSupport.h"
#include "tests/gui/editor/ProductFrontEndSupport.h"
#include "tests/gui/widgets/ControlTestSupport.h"

#include "gui/ioconfig/IoPopupButton.h"
#include "gui/widgets/CustomDropDownMenu.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/GenericCustomButton.h"
#include "plugin/shell/MiniHostProtocol.h"

#include <cmath>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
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
    // The content's background art is the front end's.
    ASSERT_NE(frontEnd()->getBackground(), nullptr);
    EXPECT_EQ(frontEnd()->getBackground(), Sunfold::GuiProperties::instance()->loadBitmap("background.png"));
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
    // A host thread that is neither the audio thread nor the main thread, while the plug-in is
    // resumed, goes without the main lock: the value reads back at once, and its notice reaches
    // the knob at the main thread's next pass.
    std::thread hostThread([this] { effect()->setParameter(effect(), kLevel, 0.25f); });
    hostThread.join();
    EXPECT_FLOAT_EQ(effect()->getParameter(effect(), kLevel), 0.25f);
    hostIdle();
    EXPECT_FLOAT_EQ(knob->getValue(), 0.25f);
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

class ProductControls : public ProductFrontEnd {
protected:
    void SetUp() override
    {
        ProductFrontEnd::SetUp();
        Krv::FrontEndEditor::setIoButtonMaker(&addIoButton);
    }
    void TearDown() override
    {
        ProductFrontEnd::TearDown();
        Krv::FrontEndEditor::setIoButtonMaker(nullptr);
    }
    void click(VSTGUI::CView* view)
    {
        Sunfold::MainThread::Lock lock;
        const CPoint at = centreInFrame(view);
        platform()->mouseDown(at, VSTGUI::kLButton);
        platform()->mouseUp(at, VSTGUI::kLButton);
    }
    std::string text(const std::string& name) const
    {
        auto* box = dynamic_cast<Sunfold::CustomEditableVectorBox*>(panelItem(name));
        return box ? box->getText() : "(none)";
    }
};

TEST_F(ProductControls, EachParameterHasItsControlInItsPanelAndEachKnobShowsItsValue)
{
    EXPECT_TRUE(messages_->messages().empty()) << messages_->messages().front().text;
    struct Control {
        const char* name;
        const char* panel;
        const char* parameter; // empty: bound to none
    };
    const Control controls[] = {
        {"knob.level", "knobPanel", "level"},           {"knob.attack", "knobPanel", "attack"},
        {"knob.release", "knobPanel", "release"},       {"knob.brightness", "knobPanel", "brightness"},
        {"knob.damping", "knobPanel", "damping"},       {"knob.click", "knobPanel", "click"},
        {"knob.pickup1", "knobPanel", "pickup1"},       {"knob.pickup2", "knobPanel", "pickup2"},
        {"knob.wahrez", "knobPanel", "wahrez"},         {"knob.wahlow", "knobPanel", "wahlow"},
        {"knob.wahrange", "knobPanel", "wahrange"},     {"knob.wahmanual", "knobPanel", "wahmanual"},
        {"display.click", "knobPanel", "click"},        {"label.click", "knobPanel", ""},
        {"switch.pickupab", "switchPanel", "pickupab"}, {"state.pickupab", "switchPanel", "pickupab"},
        {"switch.pickupcd", "switchPanel", "pickupcd"}, {"state.pickupcd", "switchPanel", "pickupcd"},
        {"dropDown.wahmode", "switchPanel", "wahmode"}, {"label.wahmode", "switchPanel", ""},
    };
    const VSTGUI::CBitmap& image = render();
    for (const Control& control : controls) {
        SCOPED_TRACE(control.name);
        VSTGUI::CView* view = item(control.name);
        ASSERT_NE(view, nullptr);
        VSTGUI::CView* panel = item(control.panel);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(view->getParentView(), panel);
        const CRect r = view->getViewSize();
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= panel->getWidth() && r.bottom <= panel->getHeight())
            << "inside its panel";
        const std::int32_t tag = *control.parameter ? indexOf(control.parameter) : -1;
        EXPECT_EQ(dynamic_cast<VSTGUI::CControl*>(view)->getTag(), tag);
        if (std::string(control.name).rfind("knob.", 0) == 0) {
            EXPECT_EQ(shownFrame(image, view), frameOf(effect()->getParameter(effect(), tag)));
        }
    }
    EXPECT_EQ(text("label.click"), "Click level");
    EXPECT_EQ(text("label.wahmode"), "Wah Mode");
}

TEST_F(ProductControls, EveryParameterReachesAllItsTextsThroughItsControls)
{
    // What the host shows for each parameter across its range, and what its controls reach: a
    // knob every value, a switch 0 and 1, a drop-down its entries' numbers, whose labels must be
    // the texts they give.
    const auto& bound = ui()->getControlsByParameter();
    const std::int32_t count = effect()->numParams;
    for (std::int32_t index = 0; index < count; ++index) {
        char name[64] = {};
        dispatch(effect(), effGetParamName, index, 0, name);
        SCOPED_TRACE(name);
        if (std::string(name) == "Unused")
            continue; // the instrument's placeholder row, on no panel
        std::set<std::string> reached;
        bool continuous = false;
        for (auto [at, end] = bound.equal_range(index); at != end; ++at) {
            VSTGUI::CControl* control = at->second;
            if (dynamic_cast<Sunfold::CustomKnob*>(control) != nullptr) {
                continuous = true;
            } else if (auto* drop = dynamic_cast<Sunfold::CustomDropDownMenu*>(control)) {
                for (std::int32_t entry = 0; entry < drop->numEntries(); ++entry) {
                    const std::string shown = textAt(index, drop->getMenuData().values.at(entry));
                    EXPECT_EQ(drop->getEntry(entry), shown) << "the entry's label is the parameter's own text";
                    reached.insert(shown);
                }
            } else if (dynamic_cast<Sunfold::CustomButton*>(control) != nullptr) {
                reached.insert(textAt(index, 0.0f));
                reached.insert(textAt(index, 1.0f));
            }
        }
        if (continuous)
            continue; // a knob reaches every value
        // Steps of 1/40 meet every state of a parameter of up to 40 equal ranges.
        std::set<std::string> all;
        for (int step = 0; step <= 40; ++step)
            all.insert(textAt(index, static_cast<float>(step) / 40.0f));
        EXPECT_EQ(reached, all);
    }
}

TEST_F(ProductControls, WahModesDropDownShowsTheFourModesAndChoosingOneSetsTheParameter)
{
    const std::int32_t wah = indexOf("wahmode");
    VSTGUI::CView* drop = item("dropDown.wahmode");
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(text("dropDown.wahmode"), "OFF");
    KrvTest::ScriptedChooser chooser;
    // Each menu marks the mode chosen before.
    struct Step {
        const char* mode;
        const char* menu;
    };
    for (const Step& step : {Step{"AUTO", "*OFF,AUTO,FOLLOW,MANUAL"}, Step{"FOLLOW", "OFF,*AUTO,FOLLOW,MANUAL"},
                             Step{"MANUAL", "OFF,AUTO,*FOLLOW,MANUAL"}, Step{"OFF", "OFF,AUTO,FOLLOW,*MANUAL"}}) {
        SCOPED_TRACE(step.mode);
        chooser.answer = {step.mode};
        ShellTest::resetHost();
        click(drop);
        ASSERT_FALSE(chooser.shown.empty());
        EXPECT_EQ(chooser.shown.back(), step.menu);
        // The choice is one value for the host, with no begin or end of an edit around it.
        std::ostringstream chosen;
        chosen << "Automate(" << wah << ", " << effect()->getParameter(effect(), wah) << ")";
        EXPECT_EQ(ShellTest::hostEditCalls(), std::vector<std::string>{chosen.str()});
        process(effect(), 32);
        char shown[64] = {};
        dispatch(effect(), effGetParamDisplay, wah, 0, shown);
        EXPECT_STREQ(shown, step.mode);
        EXPECT_EQ(text("dropDown.wahmode"), step.mode);
    }
    // A cancelled menu changes nothing; the host's value picks the mode it shows.
    chooser.answer.clear();
    click(drop);
    EXPECT_EQ(text("dropDown.wahmode"), "OFF");
    std::thread hostThread([this, wah] { effect()->setParameter(effect(), wah, 0.6f); });
    hostThread.join();
    hostIdle();
    EXPECT_EQ(text("dropDown.wahmode"), "FOLLOW");
}

TEST_F(ProductControls, EveryHostValueShowsOnADropDownTheTextThePlugInGivesForIt)
{
    // The drop-down shows the entry nearest the host's value, the plug-in's text changes at limits
    // of its own: around each limit (the first single-precision value with the next text, found
    // by bisection), at the values hosts like to send and across the range, both name one state.
    const auto& bound = ui()->getControlsByParameter();
    int dropDowns = 0;
    for (const auto& [index, control] : bound) {
        auto* drop = dynamic_cast<Sunfold::CustomDropDownMenu*>(control);
        if (drop == nullptr)
            continue;
        ++dropDowns;
        std::vector<float> values = {0.0f, 0.2f, 0.25f, 0.3f, 0.5f, 0.74f, 0.75f, 0.76f, 0.8f, 1.0f};
        for (int step = 0; step <= 256; ++step)
            values.push_back(static_cast<float>(step) / 256.0f);
        for (int step = 0; step < 40; ++step) {
            float low = static_cast<float>(step) / 40.0f;
            float high = static_cast<float>(step + 1) / 40.0f;
            const std::string lowText = textAt(index, low);
            if (textAt(index, high) == lowText)
                continue;
            while (std::nextafter(low, high) < high) {
                const float middle = low + (high - low) / 2.0f;
                (textAt(index, middle) == lowText ? low : high) = middle;
            }
            float around = high;
            for (int i = 0; i < 8; ++i)
                around = std::nextafter(around, -1.0f);
            for (int i = 0; i < 16; ++i, around = std::nextafter(around, 2.0f))
                values.push_back(around);
        }
        for (const float value : values) {
            const std::string expected = textAt(index, value);
            hostIdle();
            EXPECT_EQ(drop->getText(), expected) << "host value " << std::setprecision(9) << value;
        }
    }
    EXPECT_GT(dropDowns, 0);
}

TEST_F(ProductControls, EachSwitchTogglesItsParameterAndShowsTheTextOfItsState)
{
    struct Case {
        const char* id;
        const char* off;
        const char* on;
    };
    for (const Case& c : {Case{"pickupab", "OFF", "ON"}, Case{"pickupcd", "Parallel", "Individual"}}) {
        SCOPED_TRACE(c.id);
        const std::int32_t index = indexOf(c.id);
        auto* button = dynamic_cast<VSTGUI::CControl*>(item(std::string("switch.") + c.id));
        ASSERT_NE(button, nullptr);
        const std::string state = std::string("state.") + c.id;
        EXPECT_EQ(text(state), c.off);
        // The text beside it follows each click, blocks running or not.
        for (const float value : {1.0f, 0.0f}) {
            click(button);
            EXPECT_FLOAT_EQ(effect()->getParameter(effect(), index), value);
            EXPECT_FLOAT_EQ(button->getValue(), value);
            EXPECT_EQ(text(state), value == 1.0f ? c.on : c.off);
            process(effect(), 32);
            EXPECT_EQ(text(state), value == 1.0f ? c.on : c.off);
        }
    }
}

TEST_F(ProductControls, TheWheelsAreCaptionedAndTheKeyboardFillsItsPanel)
{
    if (eval("typeof Keyboard") != "function")
        GTEST_SKIP() << "a build without the performance widgets";
    VSTGUI::CView* panel = item("keyboardPanel");
    VSTGUI::CView* keyboard = item("keyboard");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(keyboard->getParentView(), panel);
    const CRect keys = keyboard->getViewSize();
    constexpr double kMargin = 8;
    EXPECT_LE(keys.top, kMargin);
    EXPECT_GE(keys.bottom, panel->getHeight() - kMargin);
    EXPECT_GE(keys.right, panel->getWidth() - kMargin);
    EXPECT_LE(keys.right, panel->getWidth());
    for (const char* wheel : {"modWheel", "pitchWheel"}) {
        SCOPED_TRACE(wheel);
        VSTGUI::CView* view = item(wheel);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->getParentView(), panel);
        EXPECT_LE(view->getViewSize().right, keys.left) << "left of the keys";
        VSTGUI::CView* caption = item(std::string("label.") + wheel);
        ASSERT_NE(caption, nullptr);
        EXPECT_FALSE(text(std::string("label.") + wheel).empty());
        EXPECT_LE(caption->getViewSize().bottom, view->getViewSize().top) << "above its wheel";
    }
}

TEST_F(ProductControls, TheEditorWindowIsTheFrontEndsSizeWhichMirrorsItsMargins)
{
    // Sized to its children: the rightmost edge plus the leftmost, the lowest plus the highest.
    CRect bounds = ui()->getView(0)->getViewSize();
    for (std::size_t i = 1; i < ui()->getNbViews(); ++i)
        bounds.unite(ui()->getView(i)->getViewSize());
    EXPECT_EQ(ui()->getViewSize(), CRect(0, 0, bounds.right + bounds.left, bounds.bottom + bounds.top));
    ERect* window = nullptr;
    ASSERT_EQ(dispatch(effect(), effEditGetRect, 0, 0, &window), 1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->right - window->left, ui()->getViewSize().getWidth()) << "the window shows all of it";
    EXPECT_EQ(window->bottom - window->top, ui()->getViewSize().getHeight());
    ASSERT_NE(frontEnd()->getBackground(), nullptr);
    EXPECT_EQ(frontEnd()->getBackground()->getWidth(), window->right - window->left) << "the art covers it";
    EXPECT_EQ(frontEnd()->getBackground()->getHeight(), window->bottom - window->top);
}

TEST_F(ProductControls, HostAutomationFromAnUnmarkedThreadShowsOnTheKnobAtTheNextTick)
{
    const std::int32_t level = indexOf("level");
    VSTGUI::CView* knob = item("knob.level");
    ASSERT_NE(knob, nullptr);
    ASSERT_NE(shownFrame(render(), knob), 25);
    // Resumed, a host thread's change reaches the editor at the main thread's next pass, which
    // draws it at the one after.
    std::thread hostThread([this, level] { effect()->setParameter(effect(), level, 0.25f); });
    hostThread.join();
    hostIdle();
    hostIdle();
    EXPECT_EQ(shownFrame(*platform()->getImage(), knob), 25);
}

TEST_F(ProductControls, ADragOnAScriptedKnobEditsItsParameterInOneEditPair)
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
    EXPECT_EQ(shownFrame(*platform()->getImage(), knob), frameOf(last));
}

// ---- The value texts follow what the host does ----

class ValueTexts : public ProductControls {
protected:
    // The plug-in's own text of a parameter, as the host reads it.
    std::string hostText(std::int32_t index)
    {
        char text[64] = {};
        dispatch(effect(), effGetParamDisplay, index, 0, text);
        return text;
    }
    // Each value text of the panel (the knobs' values and the switches' states) by its name.
    std::map<std::string, std::string> shown() const
    {
        std::map<std::string, std::string> texts;
        for (const auto& [index, control] : ui()->getControlsByParameter())
            if (auto* displayer = dynamic_cast<Sunfold::CustomParameterDisplayer*>(control))
                texts[displayer->getStyleName()] = displayer->getText();
        return texts;
    }
    // The value texts that show another text than the plug-in gives for their parameter.
    std::vector<std::string> stale()
    {
        std::vector<std::string> found;
        for (const auto& [index, control] : ui()->getControlsByParameter())
            if (auto* displayer = dynamic_cast<Sunfold::CustomParameterDisplayer*>(control))
                if (displayer->getText() != hostText(index))
                    found.push_back(displayer->getStyleName() + " shows " + displayer->getText() + ", not " +
                                    hostText(index));
        return found;
    }
    std::vector<char> chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effect(), effGetChunk, 0, 0, &data);
        const char* bytes = static_cast<const char*>(data);
        return std::vector<char>(bytes, bytes + size);
    }
    // As a host hands over a state while it plays: a block has just been rendered.
    void setChunk(std::vector<char> state, bool preset)
    {
        process(effect(), 32);
        dispatch(effect(), effSetChunk, preset ? 1 : 0, static_cast<VstIntPtr>(state.size()), state.data());
    }
};

TEST_F(ValueTexts, EveryValueTextShowsWhatTheHostLoadedOrAutomatedByTheNextIdle)
{
    const std::map<std::string, std::string> product = shown();
    ASSERT_GE(product.size(), 14u) << "a value per knob and a state per switch";
    ASSERT_EQ(stale(), std::vector<std::string>{});
    const std::vector<char> productState = chunk();

    // Another sound: the host moves every parameter, then saves it.
    for (std::int32_t index = 0; index < effect()->numParams; ++index) {
        const float now = effect()->getParameter(effect(), index);
        effect()->setParameter(effect(), index, std::fmod(now + 0.37f, 1.0f));
    }
    process(effect(), 32);
    hostIdle();
    const std::map<std::string, std::string> other = shown();
    ASSERT_EQ(stale(), std::vector<std::string>{});
    const std::vector<char> otherState = chunk();
    int differing = 0;
    for (const auto& [name, text] : other)
        differing += product.at(name) != text ? 1 : 0;
    ASSERT_GE(differing, 12) << "the two sounds read alike";

    // The host's preset menu (a program's chunk) and a project's load (a bank's chunk), each while
    // the blocks play: the texts show the sound loaded at the next idle.
    setChunk(productState, true);
    hostIdle();
    EXPECT_EQ(stale(), std::vector<std::string>{}) << "after the preset's chunk";
    EXPECT_EQ(shown(), product);
    setChunk(otherState, false);
    hostIdle();
    EXPECT_EQ(stale(), std::vector<std::string>{}) << "after the project's chunk";
    EXPECT_EQ(shown(), other);

    // The product's one program, chosen from the host's list after a chunk.
    setChunk(productState, true);
    process(effect(), 32);
    dispatch(effect(), effBeginSetProgram);
    dispatch(effect(), effSetProgram, 0, 0);
    dispatch(effect(), effEndSetProgram);
    hostIdle();
    EXPECT_EQ(stale(), std::vector<std::string>{}) << "after the program";
    EXPECT_EQ(shown(), product);

    // Then the host's automation, from its audio thread and its GUI thread.
    const std::int32_t level = indexOf("level");
    const std::int32_t brightness = indexOf("brightness");
    audio_->run([&] { effect()->setParameter(effect(), level, 0.9f); });
    process(effect(), 32);
    effect()->setParameter(effect(), brightness, 0.4f);
    hostIdle();
    EXPECT_EQ(stale(), std::vector<std::string>{}) << "after the automation";
    EXPECT_EQ(text("display.level"), "090");
    EXPECT_EQ(text("display.brightness"), "040");
}

// A value text a script wrote stays through the editor's ticks until the parameter changes; then
// the displayer shows the plug-in's text again and its script hears "whenChanged".
TEST_F(ValueTexts, AScriptsTextStaysUntilTheParameterChanges)
{
    eval("var shown = window.getControls('display.level')[0]; shown.text = 'loud'; var heard = [];"
         "shown.wantChangesNotifications = true; shown.whenChanged = function (v) { heard.push(v); };");
    for (int i = 0; i < 3; ++i)
        hostIdle();
    EXPECT_EQ(text("display.level"), "loud");
    EXPECT_EQ(eval("heard.length"), "0");

    effect()->setParameter(effect(), indexOf("level"), 0.25f);
    hostIdle();
    EXPECT_EQ(text("display.level"), "025");
    EXPECT_EQ(eval("heard.join(',')"), "0.25");
}

} // namespace
} // namespace FrontEndTest
