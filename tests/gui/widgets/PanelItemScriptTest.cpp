// The panel items' script classes: UI scripts run in a real script context whose "window" is a
// root UI on an offscreen frame over a test effect of 20 parameters (values index / 100).
#include "RootTestSupport.h"

#include "framework/platform/ShellOpen.h"
#include "framework/thread/MainThread.h"
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/CustomWaveformDisplayer.h"
#include "gui/widgets/CustomXYPad.h"
#include "gui/widgets/PanelItemScriptClasses.h"
#include "gui/widgets/ProductWidgetScriptClasses.h"
#include "script/DukglueContextOwner.h"
#include "script/public_util.h"
#include "support/DisplayFixtures.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace KrvTest;

// A context with the panel-item and product-widget classes.
class UiScriptOwner : public Krv::DukglueContextOwner {
public:
    // The base class has to build the context before the widget classes can be registered on it.
    // If it leaves no context, the method returns early and no class is registered.
    void initScript() override
    {
        DukglueContextOwner::initScript();
        duk_context* ctx = getContext();
        if (!ctx)
            return;
        // Registration runs as a protected call, so an error thrown inside it comes back as a
        // value instead of going to Duktape's fatal error handler. The call takes no arguments and
        // leaves exactly one result on the stack, undefined or the error, and the pop below must
        // remove it to keep the stack level.
        duk_safe_call(
            ctx,
            [](duk_context* c, void*) -> duk_ret_t {
                Krv::registerPanelItemScriptClasses(c);
                Krv::registerProductWidgetScriptClasses(c);
                return 0;
            },
            nullptr, 0, 1);
        duk_pop(ctx);
    }
};

// The fixture starts the script context for each test but does not open the UI. A test calls
// openUi itself, after writing any skin files, so that the root finds them when it opens. The
// destructor closes whatever UI is still open.
class PanelItemScriptTest : public RootTest {
protected:
    PanelItemScriptTest()
    {
        // Manual mode is set before the lock is taken, and the lock is then held until the
        // destructor, which undoes the two steps in reverse order.
        Sunfold::MainThread::setManualMode(true);
        Sunfold::MainThread::lock();
        owner_ = std::make_unique<UiScriptOwner>();
        owner_->initScript();
    }
    ~PanelItemScriptTest() override
    {
        // The UI must go before the script owner: the root was given a plain pointer to the owner,
        // and closeUi itself still asks the owner for its context.
        closeUi();
        owner_.reset();
        Sunfold::MainThread::unlock();
        Sunfold::MainThread::setManualMode(false);
    }

    // The root on its frame, published as "window", its hooks going to the script context.
    void openUi()
    {
        // openRoot comes first because the next lines use root_. Pushing the root puts one value
        // on the script stack, and storing it as the global "window" takes that value off again.
        openRoot();
        root_->setScriptContext(owner_.get());
        ScriptBinding::pushObject(owner_->getContext(), root_);
        duk_put_global_string(owner_->getContext(), "window");
    }
    // The frame goes, and with it the UI, whose end sweeps the items nobody holds.
    void closeUi()
    {
        // With no frame there is nothing to close, so the destructor can call this again after a
        // test that has closed the UI itself.
        if (!frame_)
            return;
        closeFrame();
        // The global is set to null so that later scripts do not find the closed root under
        // "window". The context is checked because a test may have closed the script before the
        // UI.
        if (duk_context* ctx = owner_->getContext()) {
            duk_push_null(ctx);
            duk_put_global_string(ctx, "window");
        }
    }

    std::string eval(const std::string& text) { return owner_->evaluate(text); }
    // Runs the text as statements inside a function and returns the thrown error as "name:
    // message", or "no error" if nothing was thrown, so a missing error shows up in the
    // comparison. A var in the text stays local to that function; objects that later calls need
    // are made through eval.
    std::string errorOf(const std::string& text)
    {
        return eval("(function () { try { " + text + "; return 'no error'; } catch (e) { return e.name + ': ' + e.message; } })()");
    }
    // Gives the first of the items the root lists under the name, or null if there is none. A null
    // result therefore also serves as the check that an item has left the root.
    Sunfold::CustomPanelItem* item(const std::string& name)
    {
        auto found = root_->getControls(name);
        return found.empty() ? nullptr : found.front();
    }

    // Declared before owner_, so it is built before the script context and destroyed after it, and
    // is in place while the context starts and ends.
    MessageCapture messages_;
    std::unique_ptr<UiScriptOwner> owner_;
};

// ---- Construction and attaching -----------------------------------------------------------------

TEST_F(PanelItemScriptTest, EveryConstructorNeedsNewAndMakesItsClass)
{
    openUi();
    // The constructors' tables are kept as written by hand (the formatter leaves them): a new
    // widget is a new row.
    // clang-format off
    const char* classes[] = {"Knob", "Fader", "Button", "KickButton", "TextBox", "DropDown", "ParameterDisplayer",
                             "ScrollingPanel", "Panel", "TabbedPanel", "Waveform"};
    // clang-format on
    for (const char* name : classes) {
        SCOPED_TRACE(name);
        // The same two arguments go to each class in the table, those without a parameter number
        // included, so only the missing "new" can make the call fail here.
        EXPECT_EQ(errorOf(std::string(name) + "('a', 1)"), "Error: Constructor must be called with new T().");
        EXPECT_EQ(eval(std::string("var o = new ") + name + "('a', 1); (o instanceof " + name +
                       ") && typeof o.alpha === 'number' && typeof o.click === 'function'"),
                  "true");
    }
    EXPECT_EQ(eval("typeof new DropDown('d', 1).text"), "string");
    EXPECT_EQ(eval("typeof window.addView + ' ' + typeof window.notifyEvent"), "function function");
    EXPECT_TRUE(messages_.messages().empty());
}

// The two numbers add up to the constructor's 5 both times: -1 + 6 before the knob is added, 5 + 0
// after. The value expected further down is parameter 5's 0.05, stored as a float and printed by
// the script as a double, hence the long tail of digits.
TEST_F(PanelItemScriptTest, AKnobReadsItsParameterNumbersBeforeAndAfterItIsAdded)
{
    openUi();
    EXPECT_EQ(eval("var k = new Knob('k', 5); k.vstParameter + ',' + k.vstParameterOffset"), "-1,6");
    EXPECT_EQ(eval("window.addView(k); k.vstParameter + ',' + k.vstParameterOffset"), "5,0");
    // Bound: it shows its parameter's value at once.
    EXPECT_EQ(eval("k.value"), "0.05000000074505806");
    EXPECT_EQ(item("k")->tag, 5);
}

// An item is bound to the sum of its parameter and its offset. 3 with offset 2 binds 5 and leaves
// 3 itself unbound; changing the parameter to 4 keeps the offset, so the binding moves to 6 and
// the knob shows that parameter's 0.06. The old entry must leave the map, or the item would be
// listed under two parameters.
TEST_F(PanelItemScriptTest, ParameterAndOffsetMoveTheBinding)
{
    openUi();
    eval("var k = new Knob('k', -1); window.addView(k); k.vstParameter = 3; k.vstParameterOffset = 2;");
    // Held by reference, so the counts below see each later rebinding without fetching the map
    // again.
    auto& map = root_->getControlsByParameter();
    EXPECT_EQ(map.count(5), 1u);
    EXPECT_EQ(map.count(3), 0u);
    EXPECT_EQ(eval("k.vstParameter = 4; k.vstParameter + ',' + k.vstParameterOffset"), "4,2");
    EXPECT_EQ(map.count(5), 0u);
    EXPECT_EQ(map.count(6), 1u);
    EXPECT_FLOAT_EQ(item("k")->getItemControl()->getValue(), 0.06f);
}

// Without a root the setters only store the numbers: they read back as 3 and 2, not as the
// constructor's 1, and the root's parameter map stays empty.
TEST_F(PanelItemScriptTest, ParameterNumbersOfAnUnattachedItemAreStoredAndBindNothing)
{
    openUi();
    EXPECT_EQ(eval("var k = new Knob('k', 1); k.vstParameter = 3; k.vstParameterOffset = 2; "
                   "k.vstParameter + ',' + k.vstParameterOffset"),
              "3,2");
    EXPECT_TRUE(root_->getControlsByParameter().empty());
}

// The first attach overwrites what the script had set: true and false become false and true.
// Registering the same knob with a panel afterwards is not a first attach, so the switch set in
// between keeps its value.
TEST_F(PanelItemScriptTest, AddingResetsTheNotificationSwitchesOnlyTheFirstTime)
{
    openUi();
    EXPECT_EQ(eval("var a = new Knob('a', 1); a.wantAutomationNotifications = true; a.wantChangesNotifications = false;"
                   "window.addView(a); a.wantAutomationNotifications + ',' + a.wantChangesNotifications"),
              "false,true");
    EXPECT_EQ(eval("var p = new Panel('p'); window.addView(p); a.wantAutomationNotifications = true;"
                   "window.removeView; p.registerView(a); a.wantAutomationNotifications"),
              "true");
}

// The knob sits two containers below the window, in s inside p. Its binding to parameter 7 shows
// that attaching looks past the direct parent to find the root.
TEST_F(PanelItemScriptTest, AnItemInsideAnAttachedPanelFindsTheRootUpItsParents)
{
    openUi();
    eval("var p = new Panel('p'); window.addView(p); var s = new ScrollingPanel('s'); p.addView(s);"
         "var k = new Knob('k', 7); s.addView(k);");
    ASSERT_NE(item("k"), nullptr);
    EXPECT_EQ(item("k")->getRoot(), root_);
    EXPECT_EQ(root_->getControlsByParameter().count(7), 1u);
}

TEST_F(PanelItemScriptTest, ContainersRefuseCyclesAndTheWindowAndNull)
{
    openUi();
    // Once q is in p, adding p to q would close a loop, and p to itself is the shortest loop. The
    // tabbed panel t then lies in q, so making p one of its tabs would close a longer one. The
    // refused calls throw nothing, or this script would stop early.
    eval("var p = new Panel('p'); var q = new Panel('q'); p.addView(q); q.addView(p); p.addView(p);"
         "q.addView(window); var t = new TabbedPanel('t'); q.addView(t); t.addTab(p);");
    EXPECT_EQ(eval("p.removeAll(); 'ok'"), "ok");
    // The two bad arguments fail in different places: null gets the panel-item message, while a
    // plain object is turned down for carrying no native type information.
    EXPECT_EQ(errorOf("p.addView(null)"), "TypeError: expected a panel item, got null");
    EXPECT_EQ(errorOf("p.addView({})"), "Error: Argument 0: expected native object (missing type_info)");
}

TEST_F(PanelItemScriptTest, OnlyAWholeNumberParameterOfADescriptionBinds)
{
    openUi();
    const auto described = [](picojson::value parameter) {
        picojson::object description;
        description["parameter"] = parameter;
        return picojson::value(description);
    };
    // -1 stands for no parameter. The fraction 3.5 is refused rather than cut down to 3, which
    // would bind the wrong parameter.
    EXPECT_EQ(root_->getParameterIndex(described(picojson::value(3))), 3);
    EXPECT_EQ(root_->getParameterIndex(described(picojson::value(3.5))), -1);
    EXPECT_EQ(root_->getParameterIndex(described(picojson::value("lvl"))), -1);
}

// ---- Item members ------------------------------------------------------------------------------

TEST_F(PanelItemScriptTest, AlphaIsClampedAndZeroAlphaReadsAsHidden)
{
    openUi();
    struct Case {
        const char* set;
        const char* alpha;
        const char* visible;
    };
    // Each row gives the text assigned to alpha, then the alpha and the visibility read back. NaN
    // needs a row of its own because it compares false with both limits, so a clamp made of plain
    // comparisons could let it through; it has to end as 0, hidden.
    const Case cases[] = {{"2", "1", "true"}, {"-1", "0", "false"}, {"0.5", "0.5", "true"}, {"NaN", "0", "false"}};
    eval("var k = new Knob('k', 1); window.addView(k);");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(eval(std::string("k.alpha = ") + c.set + "; k.alpha + ',' + k.visible"),
                  std::string(c.alpha) + "," + c.visible);
    }
    // Visibility is a switch of its own as well: with alpha back at 1, visible = false still hides
    // the item.
    EXPECT_EQ(eval("k.alpha = 1; k.visible = false; k.visible"), "false");
}

// Halves are dropped when a centre is read or set. With x 10 and width 5 the centre is 12, and
// setting 12 gives 12 - 2 = 10 again. With height 9, a centre of 20 puts y at 20 - 4 = 16. The
// size never changes, so the rectangle ends at 10 + 5 = 15 and 16 + 9 = 25.
TEST_F(PanelItemScriptTest, GeometryReadsAndMovesTheView)
{
    openUi();
    eval("var k = new Knob('k', 1); window.addView(k); k.x = 10; k.y = 4; k.width = 5; k.height = 9;");
    EXPECT_EQ(eval("k.xcenter + ',' + k.ycenter"), "12,8");
    EXPECT_EQ(eval("k.xcenter = 12; k.x + ',' + k.width"), "10,5");
    EXPECT_EQ(eval("k.ycenter = 20; k.y + ',' + k.height"), "16,9");
    const VSTGUI::CRect& r = item("k")->getItemView()->getViewSize();
    EXPECT_EQ(r, VSTGUI::CRect(10, 16, 15, 25));
    // Inside a panel at (30, 40), a point of the knob's coordinates is that much further.
    EXPECT_EQ(eval("var p = new Panel('p'); window.addView(p); p.x = 30; p.y = 40; var c = new Knob('c', 1); p.addView(c);"
                   "c.toFrameX(1) + ',' + c.toFrameY(2)"),
              "31,42");
}

// setValue changes the value without reporting an edit, so the list of edits is still empty after
// it. setValueAutomated reports exactly one, carrying the parameter number and the new value.
TEST_F(PanelItemScriptTest, ValuesSetQuietlyOrAsAnEdit)
{
    openUi();
    eval("var k = new Knob('k', 2); window.addView(k); k.setValue(0.25);");
    EXPECT_TRUE(outer_.edits.empty());
    eval("k.setValueAutomated(0.75);");
    ASSERT_EQ(outer_.edits.size(), 1u);
    EXPECT_EQ(outer_.edits[0], std::make_pair(2, 0.75f));
    EXPECT_EQ(eval("k.value"), "0.75");
}

TEST_F(PanelItemScriptTest, AttachmentGuardsOnAnItemWithoutARoot)
{
    openUi();
    // None of these may reach a frame or a root that the item does not have.
    EXPECT_EQ(eval("var k = new Knob('k', 1); k.setModal(); k.clearModal(); k.click(); k.rightClick(); k.startDrag();"
                   "k.refresh(); 'ok'"),
              "ok");
    EXPECT_EQ(frame_->getModalView(), nullptr);
    EXPECT_EQ(root_->getDraggedItem(), nullptr);
}

TEST_F(PanelItemScriptTest, ModalViewsComeAndGoOnTheRootsFrame)
{
    openUi();
    eval("var p = new Panel('p'); window.registerView(p); p.setModal();");
    ASSERT_NE(frame_->getModalView(), nullptr);
    // The frame's modal view is the item's own view, not a wrapper around it, so comparing the
    // pointers is enough.
    EXPECT_EQ(frame_->getModalView(), item("p")->getItemView());
    eval("p.clearModal();");
    EXPECT_EQ(frame_->getModalView(), nullptr);
}

TEST_F(PanelItemScriptTest, OpenFileGoesThroughTheShellOpener)
{
    openUi();
    std::vector<std::vector<std::string>> started;
    // The replacement opener records its arguments and starts no program. It refers to the local
    // list, so the previous opener has to be put back before the test returns, and that happens
    // ahead of the assertions because a failed ASSERT leaves the function at once.
    const Sunfold::ShellSpawner previous = Sunfold::setShellSpawner([&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return 0;
    });
    eval("var k = new Knob('k', 1); k.openFile('https://example.com/a'); k.openFile('/no/such/file');"
         "k.openFile('-rf');");
    Sunfold::setShellSpawner(previous);
    // Just the web address reaches the opener. The path that does not exist is dropped, and so is
    // the text with a leading dash, which a started program could take for an option.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].back(), "https://example.com/a");
}

TEST_F(PanelItemScriptTest, TheClipboardWithoutADisplayGivesTheLastText)
{
    openUi();
    EXPECT_EQ(eval("new Knob('k', 1).getClipboardText()"), "");
}

// ---- Classes -----------------------------------------------------------------------------------

TEST_F(PanelItemScriptTest, DropDownEntriesAndCurrent)
{
    openUi();
    // The list is still empty here. The index 3 is kept as it was given, while the value reads 0
    // and the entry reads as an empty text.
    EXPECT_EQ(eval("var d = new DropDown('d', -1); d.current = 3; d.current + ',' + d.currentValue + ',' + d.getEntry(3)"),
              "3,0,");
    // The two entries out of range, -1 and 9, both add an empty text after the last comma.
    EXPECT_EQ(eval("d.addEntry('one', 0.25); d.addEntry('two', 0.5); d.current = 1;"
                   "d.numEntries + ',' + d.currentValue + ',' + d.text + ',' + d.getEntry(-1) + d.getEntry(9)"),
              "2,0.5,two,");
    // An index past the end is stored too, but the text shown stays that of the last valid entry,
    // "two".
    EXPECT_EQ(eval("d.current = 7; d.text + ',' + d.current"), "two,7");
    EXPECT_EQ(eval("d.clearEntries(); d.numEntries + ',' + d.currentValue"), "0,0");
}

TEST_F(PanelItemScriptTest, TextWidthsComeFromTheBoxFont)
{
    // The sheet is matched to the box by its name and has to be written before the UI opens.
    skinFile("box.properties", "box.size = 100x20\nbox.font = arial-14\n");
    openUi();
    EXPECT_EQ(eval("var t = new TextBox('box', -1); window.addView(t); t.text = 'abc'; t.text"), "abc");
    const int one = std::stoi(eval("t.getStringWidth('m')"));
    const int three = std::stoi(eval("t.getStringWidth('mmm')"));
    EXPECT_GT(one, 0);
    // Three letters need not measure exactly three times one letter once widths are rounded, so a
    // difference of 2 is allowed.
    EXPECT_NEAR(three, 3 * one, 2);
    EXPECT_EQ(eval("t.getStringWidth('')"), "0");
    // The doubled backslashes leave the escapes for the script to decode. The second is half of a
    // surrogate pair and stands for no character, yet measuring it must still give a number.
    EXPECT_EQ(eval("typeof t.getStringWidth('\\xff\\ud800')"), "number") << "any text is measured";
}

TEST_F(PanelItemScriptTest, KnobSecondaryArcRunsItsHook)
{
    openUi();
    EXPECT_EQ(eval("var k = new Knob('k', 1); window.addView(k); var got = [];"
                   "k.whenSecondaryArcStartChanged = function (v) { got.push(v); };"
                   "k.secondaryArcStart = 0.25; k.secondaryArcStart + ':' + got.join()"),
              "0.25:0.25");
    EXPECT_EQ(eval("k.knobMode = 2; k.knobMode"), "2");
}

// Adding b a second time changes nothing, so the count is 2 and not 3. getTab gives back the very
// script object that was added, and null for an index on either side of the range.
TEST_F(PanelItemScriptTest, TabbedPanelKeepsItsTabs)
{
    openUi();
    EXPECT_EQ(eval("var t = new TabbedPanel('t'); window.addView(t); var a = new Panel('a'); var b = new Knob('b', 1);"
                   "t.addTab(a); t.addTab(b); t.addTab(b); t.activeTab = 1;"
                   "t.numTabs + ',' + t.activeTab + ',' + (t.getTab(1) === b) + ',' + t.getTab(2) + ',' + t.getTab(-1)"),
              "2,1,true,null,null");
    // A tab without a parent is the panel's, not an orphan: closing frees it once.
    closeUi();
    EXPECT_EQ(owner_->madeObjectCount(), 0u);
}

TEST_F(PanelItemScriptTest, NotifyEventOfAnUnknownNameIsSilent)
{
    openUi();
    EXPECT_EQ(eval("var k = new Knob('k', 1); window.addView(k); window.notifyEvent('nobodyHasThis'); 'ok'"), "ok");
    // The item's hook runs before the window's own.
    EXPECT_EQ(eval("var order = []; k.ping = function () { order.push('k'); }; window.ping = function () { order.push('w'); };"
                   "window.notifyEvent('ping'); order.join()"),
              "k,w");
    EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(PanelItemScriptTest, GetControlsAndRemoveView)
{
    openUi();
    EXPECT_EQ(eval("var a = new Knob('twin', 1); var b = new Fader('twin', 2); window.addView(a); window.addView(b);"
                   "window.getControls('twin').length"),
              "2");
    // Both items share a name but not a class, and removing one must leave the other listed under
    // it.
    EXPECT_EQ(eval("window.removeView(a); window.getControls('twin').length"), "1");
    // The removed item is gone: its script object no longer reaches it.
    EXPECT_EQ(errorOf("a.value"), "Error: Invalid native object for 'this'");
}

TEST_F(PanelItemScriptTest, AnItemHookArgumentWithoutAScriptObjectGetsOne)
{
    openUi();
    // A knob of the root that no script made (as a JSON description makes them).
    auto* knob = add(new Sunfold::CustomKnob("native", 4), "native");
    // The target goes into the window first, because item() below finds it through the root. The
    // hook reads vstParameter to prove that it was handed a working item object and not just
    // something other than null.
    eval("var target = new Panel('target'); window.addView(target); var got = 'none';"
         "target.whenItemDropped = function (item) { got = item === null ? 'null' : item.vstParameter; };");
    auto* target = item("target");
    ASSERT_NE(target, nullptr);
    target->callScriptMethod("whenItemDropped", knob);
    EXPECT_EQ(eval("got"), "4");
    // Removed, the knob's new script object loses it.
    eval("var kept = window.getControls('native')[0];");
    root_->removeView(knob, true);
    EXPECT_EQ(errorOf("kept.value"), "Error: Invalid native object for 'this'");
}

// ---- Lifetime ----------------------------------------------------------------------------------

TEST_F(PanelItemScriptTest, AnItemNeverAddedIsFreedWhenTheUiGoes)
{
    openUi();
    // The four objects cover the possible places: lone has no parent, box has none but holds
    // inner, and kept is in the window. Inner must be freed once, through its panel.
    eval("var lone = new Knob('lone', 1); var box = new Panel('box'); var inner = new Knob('inner', 2); box.addView(inner);"
         "var kept = new Knob('kept', 3); window.addView(kept);");
    EXPECT_EQ(owner_->madeObjectCount(), 4u);
    // closeUi sets "window" to null, so a second name is needed to look at the old root's script
    // object afterwards.
    eval("var oldWindow = window;");
    closeUi();
    EXPECT_EQ(owner_->madeObjectCount(), 0u);
    // Every script object lost its item, the one inside the freed panel too, and the UI's own.
    for (const char* name : {"lone", "box", "inner", "kept", "oldWindow"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorOf(std::string(name) + ".value"), "Error: Invalid native object for 'this'");
    }
}

TEST_F(PanelItemScriptTest, ClosingTheContextFreesItemsNeverAdded)
{
    openUi();
    eval("var lone = new Knob('lone', 1); var kept = new Knob('kept', 3); window.addView(kept);");
    owner_->closeScript();
    EXPECT_EQ(owner_->madeObjectCount(), 0u);
    // The added one lives on with the UI, no longer listed.
    ASSERT_NE(item("kept"), nullptr);
    // The item now outlives the script that made it, so its link to the maker must be cleared
    // before the UI ends and destroys it.
    EXPECT_EQ(item("kept")->getMaker(), nullptr);
}

TEST_F(PanelItemScriptTest, AHookRemovingItsOwnItemOrItsPanelIsSafe)
{
    openUi();
    // Each hook removes the item whose click is still running, and c's hook removes a second panel
    // as well. The click code must therefore not touch an item after its hook has returned unless
    // it keeps it alive.
    eval("var p = new Panel('p'); window.addView(p); var b = new Button('b', -1); p.addView(b);"
         "b.x = 0; b.y = 0; b.width = 20; b.height = 20;"
         "b.whenClick = function () { p.removeView(b); };"
         "var c = new Button('c', -1); window.addView(c); c.x = 50; c.width = 20; c.height = 20;"
         "c.whenClick = function () { window.removeView(c); window.removeView(p); };");
    EXPECT_EQ(eval("b.click(); p.removeAll(); 'ok'"), "ok");
    // Button c spans 50 to 70 across and 0 to 20 down, so the point (60, 10) is at its centre.
    press(60, 10, VSTGUI::kLButton);
    release(60, 10, VSTGUI::kLButton);
    EXPECT_EQ(item("c"), nullptr);
    EXPECT_EQ(item("p"), nullptr);
    EXPECT_EQ(errorOf("c.value"), "Error: Invalid native object for 'this'");
}

// ---- Waveform ----------------------------------------------------------------------------------

// A waveform view that is its own source of one waveform of 10000 samples.
class LongWaveform : public Krv::CustomWaveformDisplayer {
public:
    using CustomWaveformDisplayer::CustomWaveformDisplayer;
    int getNumWaveforms() override { return 1; }
    // Each call makes a new provider, so a test that wants to see the writes must ask the view for
    // the one it holds.
    Sunfold::SampleProvider* getWaveformProvider(int, int, int) override
    {
        return new KrvTest::VectorSampleProvider(std::vector<float>(10000, 0.25f));
    }
};

TEST_F(PanelItemScriptTest, WaveformZoomAndSampleWritesFromScripts)
{
    skinFile("wave.properties", "wave.position = 0x0\nwave.size = 500x100\n");
    openUi();
    auto* view = new LongWaveform("wave");
    // The base type is named explicitly because the script classes are registered without knowing
    // this test's subclass.
    ScriptBinding::pushObject<Krv::CustomWaveformDisplayer>(owner_->getContext(), view);
    duk_put_global_string(owner_->getContext(), "w");
    EXPECT_EQ(eval("window.addView(w); w.numSamples"), "10000");
    EXPECT_EQ(eval("w.zoom = 1; w.zoom"), "1");
    // Full zoom steps through the samples one by one. At zoom 0 the whole waveform has to fit the
    // view's width: 10000 samples over 500 pixels is a stride of 20.
    EXPECT_EQ(view->getDisplayAdapter().stride, 1u);
    eval("w.zoom = 0;");
    EXPECT_EQ(view->getDisplayAdapter().stride, 20u);

    auto* provider = dynamic_cast<KrvTest::VectorSampleProvider*>(view->getWaveformProviderHeld());
    ASSERT_NE(provider, nullptr);
    // With one waveform of 10000 samples the valid waveform is 0 and the valid samples are 0 to
    // 9999. These four calls miss each limit by one and must write nothing; the write below uses
    // the last valid sample.
    eval("w.setSample(0, -1, 1); w.setSample(0, 10000, 1); w.setSample(1, 0, 1); w.setSample(-1, 0, 1);");
    EXPECT_TRUE(provider->writes.empty());
    eval("w.setSample(0, 9999, 0.5);");
    ASSERT_EQ(provider->writes.size(), 1u);
    EXPECT_EQ(provider->writes[0].index, 9999);
}

TEST_F(PanelItemScriptTest, WaveformMembersWithoutASourceDoNothing)
{
    openUi();
    // With no source behind the name, the counts and the current deformer read 0 and the names are
    // empty, which leaves the gaps between the commas. The write and the move must return without
    // an error for the script to get that far.
    EXPECT_EQ(eval("var w = new Waveform('w'); w.sampleSource = 'nobody'; w.setSample(0, 0, 1); w.deformMove(0.5, 0.5);"
                   "[w.numWaveforms, w.getWaveformName(0), w.numDeformers, w.getDeformerName(0), w.currentDeformer].join()"),
              "0,,0,,0");
}

} // namespace

// ---- Product widgets --------------------------------------------------------------------------

namespace {

TEST_F(PanelItemScriptTest, TheProductWidgetConstructorsNeedNewAndInheritTheirBases)
{
    openUi();
    struct Case {
        const char* name;
        const char* arguments;
        const char* base;
    };
    // clang-format off
    const Case cases[] = {
        {"VuLed",           "'l'",          ""},
        {"VuMeter",         "'m'",          ""},
        {"Keyboard",        "'k'",          ""},
        {"Pad",             "'p'",          "Panel"},
        {"Modwheel",        "'w'",          "Knob"},
        {"Pitchwheel",      "'w'",          "Knob"},
        {"XYPad",           "'x', -1, -1",  "Panel"},
        {"MidiInputLed",    "'i'",          "Button"},
        {"MidiLearnButton", "'b'",          "Button"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(std::string(c.name) + "(" + c.arguments + ")"),
                  "Error: Constructor must be called with new T().");
        const std::string make = std::string("var o = new ") + c.name + "(" + c.arguments + "); ";
        EXPECT_EQ(eval(make + "(o instanceof " + c.name + ") && typeof o.alpha === 'number'"), "true");
        // A row with an empty base has no parent class to check and skips this.
        if (*c.base) {
            EXPECT_EQ(eval(make + "o instanceof " + c.base), "true");
        }
    }
    EXPECT_TRUE(messages_.messages().empty());
}

// The model of a widget a script makes and a style sheet places: the sheet gives its place and its
// strip (one frame of it is the size), the script makes it, adds it and updates it, and clicks come
// through the frame as the user's do. The MIDI-input lamp takes no mouse until a script lets it: a
// click sent straight to the view would pass that switch by.
TEST_F(PanelItemScriptTest, ASheetPlacedWidgetAScriptMadeTakesClicksThroughTheFrame)
{
    // The files must exist before the UI opens. The strip has two frames of 12 by 8, and since the
    // sheet names no size, the lamp takes that of one frame.
    writeStrip(skinFolder() + "lamp.png", 12, 8, {kRed, kGreen});
    skinFile("lamp.properties", "lamp.position = 30x40\nlamp.backgroundBitmap = lamp.png\n");
    openUi();
    eval("var lamp = new MidiInputLed('lamp'); window.addView(lamp); var clicks = 0;"
         "lamp.whenClick = function () { clicks++; };");
    // The lamp covers 30 to 42 across and 40 to 48 down, so the point (35, 44) used for the pixels
    // and the clicks lies inside it.
    EXPECT_EQ(eval("[lamp.x, lamp.y, lamp.width, lamp.height].join()"), "30,40,12,8");
    EXPECT_EQ(render().getPixel(35, 44), kRed) << "dark: the strip's first frame";
    eval("lamp.value = 1");
    EXPECT_EQ(render().getPixel(35, 44), kGreen) << "lit by its script: the second frame";

    press(35, 44, VSTGUI::kLButton);
    release(35, 44, VSTGUI::kLButton);
    EXPECT_EQ(eval("clicks"), "0") << "the lamp takes no mouse";
    // The same press and release are sent again after the switch, so the switch alone accounts for
    // the one click counted.
    eval("lamp.mouseEnabled = true");
    press(35, 44, VSTGUI::kLButton);
    release(35, 44, VSTGUI::kLButton);
    EXPECT_EQ(eval("clicks"), "1");
    EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(PanelItemScriptTest, ProductWidgetMembersReadBackWhatTheWidgetsKeep)
{
    openUi();
    EXPECT_EQ(eval("var p = new Pad('p'); p.note"), "-1");
    // The note is kept as a signed 8-bit number, so 200 wraps round to 200 - 256 = -56.
    EXPECT_EQ(eval("p.note = 200; p.note"), "-56");
    EXPECT_EQ(eval("p.internalPad = 'Kick'; p.useAlphaVelocity = false; p.internalPad + ',' + p.useAlphaVelocity"),
              "Kick,false");
    EXPECT_EQ(eval("p.activeBackground = 'noSuchKey'; p.activeBackground"), "noSuchKey");
    // Unattached, the meter keeps the name for its attach; attached, a name of no source reads "".
    EXPECT_EQ(eval("var m = new VuMeter('m'); m.provider = 'Layer 1'; m.provider"), "Layer 1");
    EXPECT_EQ(eval("window.addView(m); m.provider"), "");
    // The unknown name is dropped, but the channel set beside it is kept, which gives an empty
    // text, a comma and 3.
    EXPECT_EQ(eval("m.provider = 'no such source'; m.channel = 3; m.provider + ',' + m.channel"), ",3");
    EXPECT_EQ(eval("var k = new Keyboard('k'); k.notifyNotes = true; k.notifyNotes"), "true");
    EXPECT_EQ(eval("k.findPadByNote(36)"), "") << "nobody answers";
    EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(PanelItemScriptTest, TheXYPadTakesItsHotspotAndOnlyItsOwnVertices)
{
    openUi();
    // The pad gets three children in three ways: h as the hotspot, v as a vertex and w as an
    // ordinary view. Only the first axis has a parameter; -1 leaves the second unbound.
    eval("var x = new XYPad('x', 2, -1); window.addView(x); var h = new Panel('h'); x.hotspot = h;"
         "var v = new Panel('v'); x.addVertex(v); var w = new Panel('w'); x.addView(w);");
    EXPECT_EQ(eval("x.hotspot === h"), "true");
    EXPECT_EQ(eval("x.valueX = 0.25; x.valueX"), "0.25");
    // Asking to remove w as a vertex is ignored without an error, because it was never added as
    // one. Removing v also takes it out of the pad, so of the three children two are left.
    EXPECT_EQ(eval("x.removeVertex(w); x.removeVertex(v); 'ok'"), "ok");
    auto* pad = dynamic_cast<Krv::CustomXYPad*>(item("x"));
    ASSERT_NE(pad, nullptr);
    EXPECT_TRUE(pad->getVertices().empty());
    EXPECT_EQ(pad->getNbViews(), 2u) << "the hotspot and the item that is no vertex stay";
    EXPECT_EQ(root_->getControlsByParameter().count(2), 1u) << "the X axis is bound";
    EXPECT_EQ(errorOf("x.removeVertex(null)"), "TypeError: expected a panel item, got null");
}

} // namespace
