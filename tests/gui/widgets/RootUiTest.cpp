// The root UI: parameter binding of the items' controls, user edits, host changes, the registry
// and the end of the root.
#include "RootTestSupport.h"

#include <algorithm>
#include <random>

using namespace Sunfold;
using namespace VSTGUI;

namespace KrvTest {
namespace {

using RootUiTest = RootTest;

// picojson::parse returns an empty string on success, so a malformed text is reported here as a
// failed expectation instead of quietly passing on a null value.
picojson::value parameter(int index)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, "{\"parameter\": " + std::to_string(index) + "}"), "");
    return v;
}

// Two controls share a parameter, and a third has none. An edit of either bound control must move
// the other, yet reach the plugin once, because the partner is updated as a display and not as a
// second edit.
TEST_F(RootUiTest, TwoControlsOnOneTagFollowEachOtherAndThePluginHearsOnce)
{
    CustomPluginUI& ui = openRoot();
    auto* a = new ProbeControl(5);
    auto* b = new ProbeControl();
    // b gets its tag from its description, while a gets its tag from the constructor, so both ways
    // of naming a parameter end in the same binding.
    b->configure(parameter(5), "", "b", &ui);
    ui.addView(b);
    add(a, "a");
    auto* unbound = add(new ProbeControl(), "loose");
    // The load binds the items added so far under their tags. The null description gives the root
    // itself nothing to configure.
    ui.load("ui", picojson::value());
    ASSERT_EQ(ui.getControlsByParameter().count(5), 2u);
    EXPECT_EQ(b->getTag(), 5) << "the control reports under the item's tag";

    userEdit(*a, 0.7f);
    EXPECT_FLOAT_EQ(b->getValue(), 0.7f);
    ASSERT_EQ(outer_.edits.size(), 1u) << "one value, told once";
    EXPECT_EQ(outer_.edits[0], std::make_pair(5, 0.7f));
    // One begin and one end frame the edit, both for tag 5, although two controls changed their
    // value.
    EXPECT_EQ(hostCalls(), (std::vector<HostCall>{{audioMasterBeginEdit, 5}, {audioMasterEndEdit, 5}}));

    userEdit(*b, 0.2f);
    EXPECT_FLOAT_EQ(a->getValue(), 0.2f);
    EXPECT_EQ(outer_.edits.size(), 2u);

    // The recorded calls are dropped first, so that the check below sees only what the unbound
    // control causes.
    hostCalls().clear();
    userEdit(*unbound, 0.4f);
    EXPECT_TRUE(hostCalls().empty()) << "a control without a parameter never begins an edit at the host";
    EXPECT_FLOAT_EQ(a->getValue(), 0.2f);
}

TEST_F(RootUiTest, HostChangesReachBoundControlsAndWhenAutomated)
{
    CustomPluginUI& ui = openRoot();
    auto* wants = add(new ProbeControl(5), "wants");
    auto* quiet = add(new ProbeControl(5), "quiet");
    auto* other = add(new ProbeControl(6), "other");
    ui.load("ui", picojson::value());
    // The flag is set after the load, so it has to be looked up when a value arrives and not when
    // the control is bound.
    wants->wantAutomationNotifications = true;

    ui.setParameterValue(5, 0.25f);
    EXPECT_FLOAT_EQ(wants->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(quiet->getValue(), 0.25f);
    EXPECT_FLOAT_EQ(other->getValue(), 0.0f);
    // Only the control that asked is told, with the new value as text; quiet takes the same value
    // without a hook.
    EXPECT_EQ(hooks_.named("whenAutomated"), (std::vector<HookCall>{{wants, "whenAutomated", "0.25"}}));
    EXPECT_TRUE(outer_.edits.empty()) << "a host change is no user edit";

    hooks_.calls.clear();
    // The refresh reads the values back from the effect, which here answers with a hundredth of
    // the index: 0.05 for parameter 5 and 0.06 for 6. That replaces the 0.25 set above, and the
    // hook runs again.
    ui.refreshControls();
    EXPECT_FLOAT_EQ(quiet->getValue(), 0.05f);
    EXPECT_FLOAT_EQ(other->getValue(), 0.06f);
    EXPECT_EQ(hooks_.named("whenAutomated"), (std::vector<HookCall>{{wants, "whenAutomated", "0.05"}})) << "at every refresh";
}

TEST_F(RootUiTest, ItemsMadeAfterLoadFollowOnlyOnceMoved)
{
    // The root is loaded while it is still empty, so the item added next misses the binding that a
    // load does.
    CustomPluginUI& ui = openRoot();
    ui.load("ui", picojson::value());
    auto* late = add(new ProbeControl(5), "late");
    ui.setParameterValue(5, 0.5f);
    EXPECT_FLOAT_EQ(late->getValue(), 0.0f) << "unbound until a script moves it";

    // Moving the item binds it and fetches the current value in one step, without waiting for a
    // host change.
    late->setVstParameter(10);
    EXPECT_EQ(late->tag, 10);
    EXPECT_FLOAT_EQ(late->getValue(), 0.10f) << "shows its parameter at once";
    // The tag is the parameter plus the offset, 10 + 3 = 13. The binding moves along with it:
    // nothing may stay under 10, or the item would follow two parameters.
    late->setVstParameterOffset(3);
    EXPECT_EQ(late->vstParameter, 10);
    EXPECT_EQ(late->tag, 13);
    EXPECT_EQ(late->getTag(), 13);
    EXPECT_FLOAT_EQ(late->getValue(), 0.13f);
    EXPECT_EQ(ui.getControlsByParameter().count(10), 0u);
    ASSERT_EQ(ui.getControlsByParameter().count(13), 1u);
    // 2 + 3 = 5: a new parameter is combined with the offset set earlier.
    late->setVstParameter(2);
    EXPECT_EQ(late->tag, 5) << "the offset stays";
    EXPECT_EQ(late->getListener(), &ui);

    ui.setParameterValue(5, 0.9f);
    EXPECT_FLOAT_EQ(late->getValue(), 0.9f);
    // Index 5 is where the control is bound now. With -1 as the target it is only taken out, so it
    // keeps its last value of 0.9 when parameter 5 changes again.
    ui.changeControlParameter(late, 5, -1);
    ui.setParameterValue(5, 0.1f);
    EXPECT_FLOAT_EQ(late->getValue(), 0.9f) << "a negative index leaves it unbound";
}

// The bindings against a plain list of (parameter, control): a long random run of moves, unbinds
// and new controls leaves each control bound exactly where the list says, in the list's order per
// parameter.
TEST_F(RootUiTest, BindingsFollowMovesAndUnbindsExactly)
{
    CustomPluginUI& ui = openRoot();
    std::vector<ProbeControl*> controls;
    for (int i = 0; i < 6; ++i)
        controls.push_back(add(new ProbeControl(), "c" + std::to_string(i)));
    // A vector keeps the pairs in the order they were bound, which the final comparison needs. A
    // control may be on several parameters, but at most once on each.
    std::vector<std::pair<std::int32_t, CControl*>> model;
    const auto modelBound = [&](CControl* c, std::int32_t index) {
        return std::find(model.begin(), model.end(), std::make_pair(index, c)) != model.end();
    };
    // The fixed seed makes each run take the same steps, so a step number named by a failure can
    // be reproduced.
    std::mt19937 random(7);
    for (int step = 0; step < 5000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        CControl* control = controls[random() % controls.size()];
        // random() % 5 gives 0 to 4, so the indices run from -1 to 3, with -1 standing for no
        // parameter. The old index is drawn without regard to the real bindings, so many moves
        // name a parameter the control is not on; those must remove nothing but still bind the new
        // one.
        const auto oldIndex = static_cast<std::int32_t>(random() % 5) - 1;
        const auto newIndex = static_cast<std::int32_t>(random() % 5) - 1;
        // About one step in four unbinds the control from everything it is on, not from one
        // parameter.
        if (random() % 4 == 0) {
            ui.unbindControl(control);
            std::erase_if(model, [control](const auto& entry) { return entry.second == control; });
        } else {
            ui.changeControlParameter(control, oldIndex, newIndex);
            // The old pair goes before the new one is added. With (2, a), (2, b) in the list,
            // moving a from 2 to 2 therefore puts it behind b.
            if (oldIndex >= 0) {
                const auto found = std::find(model.begin(), model.end(), std::make_pair(oldIndex, control));
                if (found != model.end())
                    model.erase(found);
            }
            // A control already on the new parameter is not entered again and keeps its place in
            // the order.
            if (newIndex >= 0 && !modelBound(control, newIndex))
                model.emplace_back(newIndex, control);
        }
        // Each step compares every control with every index, so a wrong binding is caught at the
        // step that made it.
        for (CControl* c : controls)
            for (std::int32_t index = 0; index < 4; ++index)
                ASSERT_EQ(ui.isBound(c, index), modelBound(c, index)) << c << " on " << index;
    }
    for (std::int32_t index = 0; index < 4; ++index) {
        std::vector<CControl*> expected;
        for (const auto& [i, c] : model)
            if (i == index)
                expected.push_back(c);
        std::vector<CControl*> bound;
        // Entries with an equal key are walked in the order they are stored, so this range shows
        // the binding order for one parameter.
        const auto [first, last] = ui.getControlsByParameter().equal_range(index);
        for (auto entry = first; entry != last; ++entry)
            bound.push_back(entry->second);
        EXPECT_EQ(bound, expected) << "parameter " << index << ": in the order they were bound";
    }
    // The controls go with the frame: each leaves its bindings.
    closeFrame();
}

TEST_F(RootUiTest, RegistryOrderAndNotifyEvent)
{
    CustomPluginUI& ui = openRoot();
    // The names are added out of alphabetical order, with the three knobs spread between the
    // others. Sorting by name and keeping the order of adding within one name can thus be told
    // apart.
    auto* k1 = add(new ProbeControl(), "knob");
    auto* b = add(new ProbeControl(), "b");
    auto* k2 = add(new ProbeControl(), "knob");
    auto* a = add(new ProbeControl(), "a");
    auto* k3 = add(new ProbeControl(), "knob");
    EXPECT_EQ(ui.getControls("knob"), (std::vector<CustomPanelItem*>{k1, k2, k3}));
    EXPECT_TRUE(ui.getControls("nobody").empty());

    hooks_.calls.clear();
    ui.notifyEvent("whenPresetChanged");
    std::vector<const void*> order;
    for (const HookCall& c : hooks_.calls)
        order.push_back(c.item);
    // The recorder keeps plain addresses, and the address of a base part may differ from that of
    // the whole object, hence the casts to the type the hooks are called on.
    EXPECT_EQ(order, (std::vector<const void*>{static_cast<CustomPanelItem*>(a), static_cast<CustomPanelItem*>(b),
                                               static_cast<CustomPanelItem*>(k1), static_cast<CustomPanelItem*>(k2),
                                               static_cast<CustomPanelItem*>(k3), static_cast<CustomPanelItem*>(&ui)}))
        << "by name, then the root";

    // A hook that removes items mid-walk: they stay alive until the walk is over, then go.
    hooks_.calls.clear();
    // a is first in the walk, so both items are removed before their own turn has come.
    hooks_.action = [&](void* item, const std::string&) {
        if (item == static_cast<CustomPanelItem*>(a)) {
            ui.removeView(k1);
            ui.removeView(b);
        }
    };
    ui.notifyEvent("whenPing");
    // Six calls: the five items, including the two already removed, and the root.
    EXPECT_EQ(hooks_.named("whenPing").size(), 6u);
    EXPECT_EQ(ui.getControls("knob"), (std::vector<CustomPanelItem*>{k2, k3}));
    EXPECT_TRUE(ui.getControls("b").empty());
}

TEST_F(RootUiTest, MacPropertiesAreRefused)
{
    CustomPluginUI& ui = openRoot();
    // The comparison is exact and minds the case: of these three names only "mac" is refused.
    EXPECT_FALSE(ui.acceptPropertiesFile("mac"));
    EXPECT_TRUE(ui.acceptPropertiesFile("mac2"));
    EXPECT_TRUE(ui.acceptPropertiesFile("Mac"));
}

TEST_F(RootUiTest, LoadConfiguresTheRootFromItsDescription)
{
    skinFile("main.properties", "skin.size = 120x80\n");
    // The root is made by hand here because its state before the load is checked too.
    SharedPointer<CustomPluginUI> ui(new CustomPluginUI(&outer_, effect_.getAeffect()), true);
    EXPECT_EQ(ui->getViewSize(), CRect(0, 0, 0, 0)) << "no geometry before it is configured";
    picojson::value description;
    ASSERT_EQ(picojson::parse(description, R"({"class": "skin", "parameter": 4})"), "");
    // The "class" entry picks the style name, so the size comes from the key "skin.size"; with no
    // position given the root stays at the origin.
    ui->load("ui", description);
    EXPECT_EQ(ui->getStyleName(), "skin");
    EXPECT_EQ(ui->getViewSize(), CRect(0, 0, 120, 80));
    EXPECT_FALSE(ui->registry.containsItem(ui.get())) << "the root does not register itself";
}

TEST_F(RootUiTest, DestroyedControlsAndADeadRootLeaveNothingBehind)
{
    CustomPluginUI& ui = openRoot();
    auto* gone = add(new ProbeControl(5), "gone");
    ui.load("ui", picojson::value());
    ui.removeView(gone);
    EXPECT_EQ(ui.getControlsByParameter().count(5), 0u) << "a destroyed control is unbound";
    // If a binding had survived the control, this change would write to a destroyed object.
    ui.setParameterValue(5, 0.3f);

    // An item held elsewhere outlives its root and forgets it.
    SharedPointer<ProbeControl> held(add(new ProbeControl(6), "held"));
    // held was added after the first load, and only a load or a move binds an item, so the load is
    // run again before the root goes.
    ui.load("ui", picojson::value());
    hooks_.forgotten.clear();
    // The address is taken while the root still exists, since closing the frame ends it and the
    // pointer could no longer be converted.
    void* uiAddress = static_cast<CustomPanelItem*>(&ui);
    closeFrame();
    EXPECT_EQ(held->getRoot(), nullptr);
    EXPECT_EQ(held->getListener(), nullptr);
    // The held item and, last, the root's own script object are cut off.
    EXPECT_EQ(hooks_.forgotten, (std::vector<void*>{static_cast<CustomPanelItem*>(held.get()), uiAddress}));
    // With no root left, running a hook and moving the parameter must both do nothing harmful. The
    // test passes by getting through these two calls.
    held->callScriptMethod("whenIdle");
    held->setVstParameter(7);
}

} // namespace
} // namespace KrvTest
