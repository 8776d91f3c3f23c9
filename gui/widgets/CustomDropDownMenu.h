#pragma once
// The drop-down a UI script makes ("DropDown"): a text box that pops up a menu of labelled
// entries, each carrying a number. Choosing an entry shows its label and makes its number the
// control value (which a bound parameter receives, clamped to 0..1 by the shell; the control
// keeps its own number). A host value selects the entry whose number is nearest. Entries come
// from the item's JSON ("labels" and "values") or from scripts. GUI thread only.
#include "gui/widgets/CustomEditableVectorBox.h"
#include "gui/widgets/TreeStructure.h"

namespace Sunfold {

class CustomDropDownMenu : public CustomEditableVectorBox {
public:
    explicit CustomDropDownMenu(const std::string& name = std::string(), std::int32_t parameter = -1);

    VSTGUI_CLASS_METHODS(CustomDropDownMenu, CustomEditableVectorBox)

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

    // ---- Entries (the script surface) ----
    void addEntry(const std::string& label, float number);
    // The label of an entry; "" outside the entries.
    std::string getEntry(std::int32_t index) const;
    // Removes every label and number; current stays as it was.
    void clearEntries();
    std::int32_t numEntries() const { return menuData.size(); }
    // The number of the current entry (0 when it has none).
    float currentValue() const;
    std::int32_t getCurrent() const { return current; }
    // Stores the index; a valid one shows its entry's label. The value does not change.
    void setCurrent(std::int32_t index);
    const TreeStructureWithData<float>& getMenuData() const { return menuData; }

    // The value becomes x; the entry whose number is nearest (the first of equals) becomes current.
    void setValue(float value) override;
    bool hasSelectedVariants() const override { return false; }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    std::string separators;            // label path separators (the menu data refers to it)
    std::int32_t menuButton = -1;      // button bits that open the menu (all by default)
    std::int32_t editButton = 0;       // button bits that open the inline editor (none by default)
    std::int32_t numItemsPerColumn = 16;

private:
    void showEntry(std::int32_t index);
    VSTGUI::CMouseEventResult openMenu(VSTGUI::CPoint& where);

    TreeStructureWithData<float> menuData{separators};
    std::int32_t current = -1;
};

} // namespace Sunfold
