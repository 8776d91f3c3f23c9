#pragma once
// A widget W that opens a menu on a menu click: it fills fresh menu data (labels and values of
// type T), pops the menu up at the click, and applies the value and label of the chosen entry.
// Labels split into submenus at a backslash by default. GUI thread only.
#include "gui/view/CFrame.h"
#include "gui/widgets/Menu.h"
#include "gui/widgets/TreeStructure.h"

#include <string>

namespace Sunfold {

// The default path separator of menu widgets: one backslash.
const std::string& defaultMenuPathSeparator();

template <class W, class T>
class WidgetWithMenu : public W {
public:
    using MenuData = TreeStructureWithData<T>;

    template <class... Args>
    explicit WidgetWithMenu(Args&&... args) : W(std::forward<Args>(args)...)
    {
    }

    // Whether a mouse-down opens the menu: the left button alone.
    virtual bool isMenuClick(const VSTGUI::CButtonState& buttons) const { return ::Sunfold::isMenuClick(buttons); }
    virtual const std::string& getMenuPathSeparator() const { return defaultMenuPathSeparator(); }
    virtual void fillMenu(MenuData& data) = 0;
    virtual void applyMenuValue(const T& value, const std::string& label) = 0;
    // The entry to mark as current; -1 for none.
    virtual std::int32_t getCurrentMenuIndex(MenuData& data)
    {
        (void)data;
        return -1;
    }
    virtual std::int32_t getMenuItemsPerColumn() const { return 16; }
    // Where the menu opens, in the widget's coordinates.
    virtual VSTGUI::CPoint getMenuPosition(const VSTGUI::CPoint& click) const { return click; }
    // The chosen index's value (a default one stored when it has none) and its label without the
    // flag prefix.
    virtual void menuItemChosen(Menu& menu, MenuData& data, std::int32_t index)
    {
        (void)menu;
        const T value = data.valueAt(index);
        const std::string& label = data.entries[static_cast<std::size_t>(index)];
        applyMenuValue(value, readMenuFlags(label).title);
    }

    VSTGUI::CMouseEventResult showMenu(const VSTGUI::CPoint& click)
    {
        clickPosition = click;
        MenuData data(getMenuPathSeparator());
        fillMenu(data);
        Menu menu(getMenuItemsPerColumn());
        VSTGUI::CPoint position = getMenuPosition(clickPosition);
        this->localToFrame(position);
        const std::int32_t current = getCurrentMenuIndex(data);
        const std::int32_t index = menu.showPopup(this->getFrame(), position, data, current);
        if (index >= 0 && index < data.size())
            menuItemChosen(menu, data, index);
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        if (isMenuClick(buttons))
            return showMenu(where);
        return W::onMouseDown(where, buttons);
    }

    VSTGUI::CPoint clickPosition;
};

} // namespace Sunfold
