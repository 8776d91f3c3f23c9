/*
 * Keeps a list of menu entries and lets an installed chooser pick one of them. popup passes the
 * menu and its frame position to the chooser, which answers with a path of indices, one for each
 * menu level. applyChoice follows that path through the submenus and records the outcome, which
 * getLastItemMenu then reports. A chooser must be installed before popup can succeed.
 */
#include "gui/view/COptionMenu.h"

#include "gui/view/CFrame.h"

namespace VSTGUI {

namespace {

// Shared by all menus and not owned here, so whoever installs a chooser must keep it alive until
// it is replaced.
COptionMenu::IChooser* installedChooser = nullptr;

} // namespace

CMenuItem::CMenuItem(const std::string& title, std::int32_t flags, COptionMenu* submenu)
    : title_(title), flags_(flags), submenu_(submenu)
{
}

CMenuItem::~CMenuItem() = default;

void CMenuItem::setChecked(bool checked)
{
    flags_ = checked ? (flags_ | kChecked) : (flags_ & ~kChecked);
}

COptionMenu::IChooser* COptionMenu::setChooser(IChooser* chooser)
{
    IChooser* previous = installedChooser;
    installedChooser = chooser;
    return previous;
}

COptionMenu::COptionMenu(const CRect& size, CControlListener* listener, std::int32_t tag, std::int32_t style)
    : CControl(size, listener, tag), style_(style)
{
    // getLastItemMenu dereferences this pointer, so it must be set even before the first popup.
    lastMenu_ = this;
}

COptionMenu::~COptionMenu() = default;

CMenuItem* COptionMenu::addEntry(const std::string& title, std::int32_t index, std::int32_t flags)
{
    SharedPointer<CMenuItem> item(new CMenuItem(title, flags), true);
    // An index that is negative or past the last entry appends; a valid one inserts before the
    // entry now there.
    if (index < 0 || index >= getNbEntries())
        items_.push_back(item);
    else
        items_.insert(items_.begin() + index, item);
    return item.get();
}

CMenuItem* COptionMenu::addEntry(COptionMenu* submenu, const std::string& title)
{
    SharedPointer<CMenuItem> item(new CMenuItem(title, CMenuItem::kNoFlags, submenu), true);
    items_.push_back(item);
    return item.get();
}

CMenuItem* COptionMenu::addSeparator(std::int32_t index)
{
    return addEntry("", index, CMenuItem::kSeparator);
}

void COptionMenu::removeAllEntry()
{
    items_.clear();
    // The old index would refer to an entry that is gone, so the result returns to none chosen.
    lastResult_ = -1;
    lastMenu_ = this;
}

CMenuItem* COptionMenu::getEntry(std::int32_t index) const
{
    return index >= 0 && index < getNbEntries() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

void COptionMenu::checkEntry(std::int32_t index, bool checked)
{
    if (CMenuItem* item = getEntry(index))
        item->setChecked(checked);
}

// Ten entries at four per column give 4, 4 and 2. A limit of zero or less puts everything in one
// column, and an empty menu gives no columns.
std::vector<std::int32_t> COptionMenu::columnSizes() const
{
    std::vector<std::int32_t> columns;
    std::int32_t left = getNbEntries();
    const std::int32_t perColumn = itemsPerColumn_ > 0 ? itemsPerColumn_ : left;
    while (left > 0) {
        const std::int32_t n = left < perColumn ? left : perColumn;
        columns.push_back(n);
        left -= n;
    }
    return columns;
}

COptionMenu* COptionMenu::getLastItemMenu(std::int32_t& index) const
{
    index = lastMenu_ == this ? lastResult_ : lastMenu_->lastResult_;
    return lastMenu_;
}

// Needs depth below path.size(), which popup ensures by refusing an empty path. Results are
// written only once the deepest level has accepted, so a refused path changes nothing. For the
// path 2, 0 the submenu records 0, then this menu records 2 and points to the submenu.
bool COptionMenu::applyChoice(const std::vector<std::int32_t>& path, std::size_t depth)
{
    CMenuItem* item = getEntry(path[depth]);
    if (!item || item->isSeparator() || !item->isEnabled())
        return false;
    if (depth + 1 == path.size()) {
        if (item->getSubmenu())
            return false; // a submenu title is no choice
        lastResult_ = path[depth];
        lastMenu_ = this;
        return true;
    }
    COptionMenu* sub = item->getSubmenu();
    if (!sub || !sub->applyChoice(path, depth + 1))
        return false;
    lastResult_ = path[depth];
    lastMenu_ = sub;
    return true;
}

bool COptionMenu::popup()
{
    // Clearing first means that a cancelled popup reports -1 and not the previous choice.
    lastResult_ = -1;
    lastMenu_ = this;
    if (!installedChooser)
        return false;
    CPoint where(getViewSize().left, getViewSize().top);
    localToFrame(where);
    const std::vector<std::int32_t> path = installedChooser->choose(*this, where);
    if (path.empty())
        return false;
    if (!applyChoice(path, 0)) {
        lastResult_ = -1;
        lastMenu_ = this;
        return false;
    }
    return true;
}

void COptionMenu::draw(CDrawContext*)
{
    // Nothing is painted, but the dirty mark must still go, or the frame's idle pass would keep
    // invalidating this view.
    setDirty(false);
}

} // namespace VSTGUI
