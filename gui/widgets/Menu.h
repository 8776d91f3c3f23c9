#pragma once
// Pop-up menus built from a tree structure: each label's path becomes submenus (one per key, the
// parts so far joined), its flag prefix the item's flags, and the entry index the item's tag, so
// the chosen item answers its entry. The menus exist only for one showPopup. GUI thread only.
#include "gui/view/COptionMenu.h"
#include "gui/widgets/TreeStructure.h"

#include <map>
#include <string>

namespace VSTGUI {
class CFrame;
}

namespace Sunfold {

// A mouse-down opens a menu only when the left button is the only one pressed (of the left,
// middle, right and two extra buttons); modifier keys do not matter.
bool isMenuClick(const VSTGUI::CButtonState& buttons);

class Menu {
public:
    // An option menu used only to pop up: multi-column when itemsPerColumn is above 0, draws
    // nothing and takes every press.
    class CrossPlatformMenu : public VSTGUI::COptionMenu {
    public:
        explicit CrossPlatformMenu(std::int32_t itemsPerColumn);
        VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    };

    explicit Menu(std::int32_t itemsPerColumn = -1) : itemsPerColumn_(itemsPerColumn) {}
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Builds the menu of the tree (the selected entry checked), pops it up at the point (frame
    // coordinates) and answers the chosen entry's index; -1 when nothing was chosen or there is
    // no frame.
    std::int32_t showPopup(VSTGUI::CFrame* frame, const VSTGUI::CPoint& where, const TreeStructure& tree,
                           std::int32_t selected);

    // The menu of the last build (null outside showPopup unless kept for a test).
    CrossPlatformMenu* getRoot() const { return root_; }

private:
    void build(const TreeStructure& tree, std::int32_t selected);
    void release();

    std::int32_t itemsPerColumn_;
    CrossPlatformMenu* root_ = nullptr;
    std::map<std::string, CrossPlatformMenu*> submenus_;
};

} // namespace Sunfold
