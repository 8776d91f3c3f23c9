/*
 * Keeps a list of labels with a number for each and pops it up as a menu over a text box. Labels
 * and numbers share one index: the label list gives the position and a map holds the number under
 * it. A value from outside selects the nearest entry in setValue, while a choice in the menu goes
 * through openMenu, which sets the entry and its exact number directly. Scripts may run at several
 * points of openMenu and may remove the box, so it checks for that before going on.
 */
#include "gui/widgets/CustomDropDownMenu.h"

#include "gui/widgets/ItemHooks.h"
#include "gui/widgets/Menu.h"

namespace Sunfold {

namespace {

// A JSON number (a double or an integer) as a float; anything else (or nothing) is 0.
float numberOf(const picojson::value& value)
{
    return static_cast<float>(value.to_double(0.0));
}

} // namespace

CustomDropDownMenu::CustomDropDownMenu(const std::string& name, std::int32_t parameter)
    : CustomEditableVectorBox(name, parameter)
{
    // The inherited press handler opens the inline editor only when this is set; onMouseDown
    // decides which buttons get that far.
    editable = true;
}

VSTGUI::CView* CustomDropDownMenu::configure(const picojson::value& description, const std::string& folder,
                                             const std::string& name, CustomPluginUI* newRoot)
{
    // Both keys must be present, or no entry is made. If "values" is not an array, the labels are
    // still added, each with 0.
    if (description.is<picojson::object>() && description.contains("labels") && description.contains("values")) {
        const picojson::value& labels = description.get("labels");
        const picojson::value& values = description.get("values");
        if (labels.is<picojson::array>()) {
            const picojson::array& l = labels.get<picojson::array>();
            const picojson::array* v = values.is<picojson::array>() ? &values.get<picojson::array>() : nullptr;
            // Numbers are matched by position in the JSON, not by entry index: labels "A", 5, "B"
            // with values 0.1, 0.2, 0.3 give entry 0 "A" with 0.1 and entry 1 "B" with 0.3.
            for (std::size_t i = 0; i < l.size(); ++i) {
                // A label that is no text adds nothing; a missing number is 0.
                if (!l[i].is<std::string>())
                    continue;
                addEntry(l[i].get<std::string>(), v && i < v->size() ? numberOf((*v)[i]) : 0.0f);
            }
        }
    }
    return CustomEditableVectorBox::configure(description, folder, name, newRoot);
}

// The number is filed under the index of the label just added. emplace does not replace a number
// already stored there, so labels and numbers have to be cleared together.
void CustomDropDownMenu::addEntry(const std::string& label, float number)
{
    menuData.TreeStructure::addEntry(label);
    const std::int32_t index = menuData.size() - 1;
    if (index >= 0)
        menuData.values.emplace(index, number);
}

std::string CustomDropDownMenu::getEntry(std::int32_t index) const
{
    if (index < 0 || index >= menuData.size())
        return std::string();
    return menuData.entries[static_cast<std::size_t>(index)];
}

void CustomDropDownMenu::clearEntries()
{
    menuData.clear();
}

// This can differ from the control value: with entries numbered 0 and 0.5, setValue(0.4) leaves
// the control at 0.4 while this returns 0.5.
float CustomDropDownMenu::currentValue() const
{
    const auto it = menuData.values.find(current);
    return it != menuData.values.end() ? it->second : 0.0f;
}

// An index outside the entries, such as -1, is stored too and leaves the old text showing. With -1
// any choice in the menu then counts as a change.
void CustomDropDownMenu::setCurrent(std::int32_t index)
{
    current = index;
    if (index >= 0 && index < menuData.size())
        setText(menuData.getEntryLabel(index));
}

// Does not check the range, so callers must pass the index of an existing entry.
void CustomDropDownMenu::showEntry(std::int32_t index)
{
    current = index;
    setText(menuData.getEntryLabel(index));
}

void CustomDropDownMenu::setValue(float value)
{
    CustomEditableVectorBox::setValue(value);
    // Comes before the early return, so the box is redrawn even while it has no entries.
    invalid();
    if (menuData.size() == 0)
        return;
    std::int32_t best = 0;
    double bestDistance = 0.0;
    for (std::int32_t i = 0; i < menuData.size(); ++i) {
        const auto it = menuData.values.find(i);
        const double number = it != menuData.values.end() ? it->second : 0.0;
        const double d = (number - value) * (number - value);
        // The strict comparison keeps the first of equals: for entries 0 and 1 and the value 0.5
        // both distances are 0.25, and entry 0 stays. With a NaN value no comparison holds, which
        // also leaves entry 0.
        if (i == 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    showEntry(best);
}

VSTGUI::CMouseEventResult CustomDropDownMenu::openMenu(VSTGUI::CPoint& where)
{
    ItemHooks::Scope scope(this);
    ItemHooks::call(*this, "whenShowing"); // the script may refill the entries now
    if (scope.removed())
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    VSTGUI::CPoint at(where);
    // Converts a copy, so the caller's point stays in local coordinates.
    localToFrame(at);
    const std::int32_t chosen = Menu(numItemsPerColumn).showPopup(getFrame(), at, menuData, current);
    if (scope.removed() || chosen < 0)
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    // Picking the current entry again changes nothing, even if the control value lies off that
    // entry's number; only the hook runs.
    if (chosen == current) {
        ItemHooks::call(*this, "onMenuClosed");
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    showEntry(chosen);
    const auto it = menuData.values.find(chosen);
    const float number = it != menuData.values.end() ? it->second : 0.0f;
    // If entries 2 and 5 both carry 0.5, setValue would jump back to 2 after 5 was chosen.
    value_ = number; // directly: the nearest-entry search of setValue would not apply
    invalid();
    valueChanged();
    // valueChanged may have led to the removal of the box, so the scope is asked once more before
    // the script hook.
    if (!scope.removed() && wantChangesNotifications)
        ItemHooks::call(*this, "whenChanged", number);
    return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

// The menu mask is tested first, and its default of -1 matches any button bit. To reach the
// editor, a script has to take the edit button out of menuButton as well as set editButton. The
// click hooks run only on the editor path.
VSTGUI::CMouseEventResult CustomDropDownMenu::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (buttons & menuButton)
        return openMenu(where);
    if (buttons & editButton)
        return CustomEditableVectorBox::onMouseDown(where, buttons);
    ItemHooks::call(*this, "onMenuClosed");
    return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

} // namespace Sunfold
