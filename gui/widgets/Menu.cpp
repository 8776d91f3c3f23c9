/*
 * Turns a tree's labels into nested option menus, shows them at a point and answers the index of
 * the chosen entry. In showPopup, build fills root_ and submenus_, popup runs the menu, the choice
 * is read back from the item's tag, and release then drops the menus.
 */
#include "gui/widgets/Menu.h"

#include "gui/view/CFrame.h"

#include <vector>

namespace Sunfold {

bool isMenuClick(const VSTGUI::CButtonState& buttons)
{
    return (buttons & VSTGUI::CButtonState::kButtonMask) == VSTGUI::kLButton;
}

Menu::CrossPlatformMenu::CrossPlatformMenu(std::int32_t itemsPerColumn)
    : COptionMenu(VSTGUI::CRect(0, 0, 0, 0), nullptr, -1, kPopupStyle | kMultipleCheckStyle)
{
    setNbItemsPerColumn(itemsPerColumn);
    setWantsFocus(true);
}

VSTGUI::CMouseEventResult Menu::CrossPlatformMenu::onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    // The base handler is not called, so a press on the view ends here; the menu opens through the
    // popup call in showPopup.
    return VSTGUI::kMouseEventHandled;
}

Menu::~Menu()
{
    release();
}

// Drops the creation reference of each menu made by build. Clearing the map and the root makes a
// second call do nothing, so build, showPopup and the destructor can call it in any state.
void Menu::release()
{
    // The root holds its submenus through their items.
    for (auto& entry : submenus_)
        entry.second->forget();
    submenus_.clear();
    if (root_)
        root_->forget();
    root_ = nullptr;
}

void Menu::build(const TreeStructure& tree, std::int32_t selected)
{
    release();
    root_ = new CrossPlatformMenu(itemsPerColumn_);
    std::vector<std::string> parts;
    for (std::int32_t i = 0; i < tree.size(); ++i) {
        const std::string& label = tree.entries[static_cast<std::size_t>(i)];
        CrossPlatformMenu* current = root_;
        std::string title = label;
        if (!tree.separators.empty()) {
            parts.clear();
            tree.split(label, parts);
            std::string key;
            for (std::size_t p = 0; p + 1 < parts.size(); ++p) {
                // For the parts A, B and x the keys are A, then AB, and x becomes the title. A
                // later label A, B, y finds both menus and adds only its item.
                key += parts[p];
                auto found = submenus_.find(key);
                if (found == submenus_.end()) {
                    auto* sub = new CrossPlatformMenu(itemsPerColumn_);
                    current->addEntry(sub, parts[p]); // the item holds one more reference
                    found = submenus_.emplace(key, sub).first;
                }
                current = found->second;
            }
            title = parts.back();
        }
        // An empty title adds nothing; its index is still used, so tags stay entry indexes.
        if (title.empty())
            continue;
        const MenuTitle read = readMenuFlags(title);
        std::int32_t flags = read.flags;
        if (flags & kMenuFlagSeparator) {
            current->addSeparator(i + 1);
            continue;
        }
        if (i == selected)
            flags |= kMenuFlagChecked;
        VSTGUI::CMenuItem* item = current->addEntry(read.title, -1, flags);
        item->setTag(i);
        if (flags & kMenuFlagChecked)
            item->setChecked(true);
    }
}

std::int32_t Menu::showPopup(VSTGUI::CFrame* frame, const VSTGUI::CPoint& where, const TreeStructure& tree,
                             std::int32_t selected)
{
    build(tree, selected);
    if (!frame) {
        release();
        return -1;
    }
    VSTGUI::SharedPointer<VSTGUI::CView> focus(frame->getFocusView());
    root_->setViewSize(VSTGUI::CRect(where.x, where.y, where.x, where.y), false);
    root_->setMouseableArea(root_->getViewSize());
    // The root now counts two references: this one, dropped by removeView or after a failed
    // addView, and the creation reference, dropped by release.
    root_->remember(); // the frame's reference while shown
    if (!frame->addView(root_))
        root_->forget();
    const bool chosen = root_->popup();
    if (frame->isChild(root_))
        frame->removeView(root_, true); // drops only the frame's reference
    frame->setFocusView(focus.get() && focus->isAttached() ? focus.get() : nullptr);
    std::int32_t answer = -1;
    if (chosen) {
        VSTGUI::COptionMenu* menu = root_;
        std::int32_t index = -1;
        // Follows the menus down from the root until one names itself. The index is then a
        // position inside that menu, so the entry index has to come from the item's tag.
        for (;;) {
            VSTGUI::COptionMenu* next = menu->getLastItemMenu(index);
            if (next == menu)
                break;
            menu = next;
        }
        if (VSTGUI::CMenuItem* item = menu->getEntry(index))
            answer = item->getTag();
    }
    release();
    return answer;
}

} // namespace Sunfold
