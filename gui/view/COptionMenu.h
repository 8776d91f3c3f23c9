#pragma once
// A menu of entries (titles with flags and tags, separators and submenus) that pops up modally.
// The platform's pop-up is reached through a process-wide chooser: the window system installs
// one, and tests install one that answers a path of entry indexes (or cancels). Without a chooser
// every pop-up is cancelled. GUI thread only.
#include "gui/view/CControl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VSTGUI {

class COptionMenu;

class CMenuItem : public CBaseObject {
public:
    enum Flags : std::int32_t {
        kNoFlags = 0,
        kDisabled = 1 << 0,  // 1
        kTitle = 1 << 1,     // 2
        kChecked = 1 << 2,   // 4
        kSeparator = 1 << 3, // 8
    };

    CMenuItem(const std::string& title, std::int32_t flags = kNoFlags, COptionMenu* submenu = nullptr);
    ~CMenuItem() override;

    VSTGUI_CLASS_METHODS(CMenuItem, CBaseObject)

    const std::string& getTitle() const { return title_; }
    std::int32_t getFlags() const { return flags_; }
    bool isEnabled() const { return (flags_ & kDisabled) == 0; }
    bool isChecked() const { return (flags_ & kChecked) != 0; }
    bool isSeparator() const { return (flags_ & kSeparator) != 0; }
    void setChecked(bool checked);
    std::int32_t getTag() const { return tag_; }
    void setTag(std::int32_t tag) { tag_ = tag; }
    COptionMenu* getSubmenu() const { return submenu_.get(); }

private:
    std::string title_;
    std::int32_t flags_;
    std::int32_t tag_ = -1;
    SharedPointer<COptionMenu> submenu_;
};

class COptionMenu : public CControl {
public:
    enum Style : std::int32_t {
        kPopupStyle = 1 << 0,        // 1
        kMultipleCheckStyle = 1 << 10, // 1024
    };

    // Answers the entry chosen in a pop-up: the indexes from the root into submenus, the last one
    // the chosen entry; empty to cancel.
    class IChooser {
    public:
        virtual ~IChooser() = default;
        virtual std::vector<std::int32_t> choose(COptionMenu& menu, const CPoint& where) = 0;
    };
    // Installs the chooser (null for none); answers the previous one.
    static IChooser* setChooser(IChooser* chooser);

    COptionMenu(const CRect& size, CControlListener* listener, std::int32_t tag, std::int32_t style = 0);
    ~COptionMenu() override;

    VSTGUI_CLASS_METHODS(COptionMenu, CControl)

    // Appended with index -1 (or past the end), else inserted at the index.
    CMenuItem* addEntry(const std::string& title, std::int32_t index = -1, std::int32_t flags = CMenuItem::kNoFlags);
    CMenuItem* addEntry(COptionMenu* submenu, const std::string& title);
    CMenuItem* addSeparator(std::int32_t index = -1);
    void removeAllEntry();
    std::int32_t getNbEntries() const { return static_cast<std::int32_t>(items_.size()); }
    CMenuItem* getEntry(std::int32_t index) const;
    void checkEntry(std::int32_t index, bool checked);

    std::int32_t getStyle() const { return style_; }
    void setNbItemsPerColumn(std::int32_t count) { itemsPerColumn_ = count; }
    std::int32_t getNbItemsPerColumn() const { return itemsPerColumn_; }
    // How the pop-up lays the entries out: the number of entries in each column.
    std::vector<std::int32_t> columnSizes() const;

    // Shows the menu (modal); true when an entry was chosen.
    bool popup();
    // The index of the entry last chosen in this menu (a submenu's entry for a choice inside it).
    std::int32_t getLastResult() const { return lastResult_; }
    // The menu holding the chosen entry one level down (this menu when the choice was here), and
    // the entry's index in it.
    COptionMenu* getLastItemMenu(std::int32_t& index) const;

    void draw(CDrawContext* context) override;

private:
    bool applyChoice(const std::vector<std::int32_t>& path, std::size_t depth);

    std::vector<SharedPointer<CMenuItem>> items_;
    std::int32_t style_;
    std::int32_t itemsPerColumn_ = -1;
    std::int32_t lastResult_ = -1;
    COptionMenu* lastMenu_ = nullptr; // this menu or one of its submenus
};

} // namespace VSTGUI
