/*
 * Shows an option menu and its submenus as bare X11 windows and runs a nested event loop until an
 * item is chosen or the menu is cancelled. One Popup serves the whole process: choose() opens the
 * root level, then pumps events, which come back through handleX11Event() and change the stack of
 * levels, back() being the deepest open submenu. Input handlers only mark levels dirty or set
 * done_; the loop repaints and leaves. The connection can vanish while the loop pumps, so it is
 * compared with display_ again before further X calls. The static functions at the end install
 * this chooser while frames are open.
 */
#include "gui/view/X11PopupMenu.h"

#include "framework/thread/MainThread.h"
#include "framework/thread/ModalLoop.h"
#include "gui/view/CBitmap.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CFrame.h"
#include "gui/view/COffscreenContext.h"
#include "gui/view/X11PlatformFrame.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <poll.h>

namespace VSTGUI {

namespace {

// How long the loop waits for input at a time, with the main lock let go: the main timer's
// entries run at least this often while a pop-up is open.
constexpr int kWaitMs = 10;

// A function static, so it is built at first use whatever the order of static initialisation.
// Colours are read at each draw, but the fonts are made from it once per choose(): a style set
// while a menu is open changes its colours at the next repaint and its fonts only at the next
// opening.
X11PopupMenu::Style& style()
{
    static X11PopupMenu::Style s;
    return s;
}

// Tells whether an item can be the answer. A null item counts as not choosable, and an item with a
// submenu is never an answer itself, only a step on the way to one.
bool isChoosable(const CMenuItem* item)
{
    return item != nullptr && item->isEnabled() && !item->isSeparator() && (item->getFlags() & CMenuItem::kTitle) == 0
           && item->getSubmenu() == nullptr;
}

// An item the highlight may rest on: choosable, or an enabled submenu.
bool isHighlightable(const CMenuItem* item)
{
    return item != nullptr && item->isEnabled() && !item->isSeparator() && (item->getFlags() & CMenuItem::kTitle) == 0;
}

// One open menu: the root's or a submenu's window.
struct Level {
    COptionMenu* menu = nullptr;
    Window window = None;
    int x = 0, y = 0; // root coordinates of the top left corner
    int width = 0, height = 0;
    // Rows in a full column. Items run down a column before going on to the next, so itemAt() and
    // itemRect() both depend on it, and it must be at least 1 because itemRect() divides by it.
    int perColumn = 1;
    CCoord columnWidth = X11PopupMenu::kColumnWidth;
    // Index of the lit item, or -1 for none. It is separate from opened, so a parent item stays
    // lit while the pointer or the keys are in its submenu.
    int highlight = -1;
    int opened = -1; // the item whose submenu is the next level
    bool dirty = true;
    // Owns the pixels that image points at, so it must outlive image.
    SharedPointer<CBitmap> bitmap;
    XImage* image = nullptr;
    GC gc = nullptr;

    // Half open: the right and bottom edges belong to the outside, so a menu at x 100 that is 50
    // wide covers 100 to 149.
    bool contains(int rx, int ry) const { return rx >= x && rx < x + width && ry >= y && ry < y + height; }
    // The item at root coordinates, or -1.
    int itemAt(int rx, int ry) const
    {
        const int lx = rx - x - static_cast<int>(X11PopupMenu::kBorder);
        const int ly = ry - y - static_cast<int>(X11PopupMenu::kBorder);
        // Tested before the divisions, which round towards zero: a point on the left or top border
        // would otherwise land in column or row 0.
        if (lx < 0 || ly < 0)
            return -1;
        const int column = static_cast<int>(lx / columnWidth);
        const int row = static_cast<int>(ly / X11PopupMenu::kItemHeight);
        if (row >= perColumn)
            return -1;
        // With 10 rows per column, column 2 and row 3 give item 23. In a menu of 22 entries that
        // is the blank end of the last column, and the check below turns it into -1. A point on
        // the right border is caught the same way, as its column is past the last.
        const int index = column * perColumn + row;
        return index < menu->getNbEntries() ? index : -1;
    }
    CRect itemRect(int index) const
    {
        // The inverse of itemAt(), in window coordinates. The division is between integers: with
        // 10 rows per column, item 12 is in column 1, row 2.
        const CCoord left = X11PopupMenu::kBorder + (index / perColumn) * columnWidth;
        const CCoord top = X11PopupMenu::kBorder + (index % perColumn) * X11PopupMenu::kItemHeight;
        return CRect(left, top, left + columnWidth, top + X11PopupMenu::kItemHeight);
    }
};

// The chooser and the event target of all its level windows. Its state belongs to one run of
// choose(), which sets it up and has finish() take it down; open_ guards against a second run
// inside the first.
class Popup : public COptionMenu::IChooser, public X11PlatformFrame::EventTarget {
public:
    std::vector<std::int32_t> choose(COptionMenu& menu, const CPoint& where) override;
    void handleX11Event(XEvent& event) override;
    void frameClosing(X11PlatformFrame* frame);
    bool isOpen() const { return open_; }

private:
    bool openLevel(COptionMenu* menu, int rx, int ry);
    void closeLevelsFrom(std::size_t first);
    void draw(Level& level);
    void pointerAt(int rx, int ry);
    void release(int rx, int ry);
    void key(XEvent& event);
    void moveHighlight(int step);
    void chooseAt(std::size_t level, int index);
    bool grab();
    void finish();

    Display* display_ = nullptr;
    X11PlatformFrame* platform_ = nullptr;
    SharedPointer<CFontDesc> font_;
    SharedPointer<CFontDesc> titleFont_;
    std::vector<Level> levels_;
    // The answer as a path: the opened item of each level from the root down, then the chosen
    // item. Empty means cancelled.
    std::vector<std::int32_t> choice_;
    bool open_ = false;
    bool done_ = false;
    bool grabbed_ = false;
    // A button went down inside a level since the menu opened, so the next release belongs to a
    // new click and not to the one that opened the menu.
    bool pressSeen_ = false;
    // The pointer went to another item since the menu opened: a release now means a choice.
    bool armed_ = false;
    // Root item under the pointer at opening, or -1. As long as the pointer stays on it, a release
    // does not count as a choice unless a press came first.
    int firstItem_ = -1;
};

Popup& popup()
{
    static Popup p;
    return p;
}

// True only while the chooser set by frameOpened() is ours to take away. It stays false when
// another chooser was there first, so lastFrameClosed() leaves that one alone.
bool chooserInstalledByUs = false;

} // namespace

// ---- Opening and closing ------------------------------------------------------------------------

std::vector<std::int32_t> Popup::choose(COptionMenu& menu, const CPoint& where)
{
    // The loop below runs other code, which may ask for a menu again; that inner call gets an
    // empty answer and leaves the open menu as it is.
    if (open_ || menu.getNbEntries() == 0)
        return {};
    CFrame* frame = menu.getFrame();
    auto* platform = frame ? dynamic_cast<X11PlatformFrame*>(frame->getPlatformFrame()) : nullptr;
    Display* display = X11PlatformFrame::getDisplay();
    if (platform == nullptr || display == nullptr || platform->getWindow() == 0)
        return {};
    int rx = 0, ry = 0;
    Window child = None;
    // The menu windows are children of the root window and are kept within the screen, so the
    // position has to be turned from frame coordinates into root coordinates.
    XTranslateCoordinates(display, platform->getWindow(), DefaultRootWindow(display), static_cast<int>(where.x),
                          static_cast<int>(where.y), &rx, &ry, &child);

    // The loop runs events and timer entries that may let go of the frame or the menu. These
    // references keep both alive until choose() returns.
    SharedPointer<CFrame> frameGuard(frame);
    SharedPointer<COptionMenu> menuGuard(&menu);
    display_ = display;
    platform_ = platform;
    font_ = SharedPointer<CFontDesc>(new CFontDesc(style().fontName, style().fontSize), true);
    titleFont_ = SharedPointer<CFontDesc>(new CFontDesc(style().fontName, style().fontSize, kBoldFace), true);
    open_ = true;
    done_ = false;
    grabbed_ = false;
    pressSeen_ = false;
    armed_ = false;
    firstItem_ = -1;
    choice_.clear();
    int openX = 0, openY = 0;
    {
        Window root = None, under = None;
        int wx = 0, wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &under, &openX, &openY, &wx, &wy, &mask);
    }
    if (!openLevel(&menu, rx, ry)) {
        finish();
        return {};
    }
    // A grab fails on a window that is not viewable yet, so the server has to have handled the
    // mapping first.
    XSync(display_, False);
    grabbed_ = grab();
    // The item under the pointer as the menu opens: the release of the opening click over it is
    // no choice. Where the pointer was is read before the menu is shown: read later, it could
    // already be where the user moved on to, and the way back would then count as a move.
    firstItem_ = levels_.front().contains(openX, openY) ? levels_.front().itemAt(openX, openY) : -1;
    {
        Sunfold::ModalLoop loop(frame); // ended by a close of this frame's editor or plug-in
        // Three ways out: a choice or cancel from the handlers, an end from the modal loop, or the
        // connection closed with the last frame. The same test follows each pump, because either
        // one can bring this about and the code after it uses display_ and levels_.
        while (!done_ && !loop.ended() && X11PlatformFrame::getDisplay() == display_) {
            // Another client may still hold the pointer or keyboard as the menu opens, so the grab
            // is tried again each round until it succeeds.
            if (!grabbed_)
                grabbed_ = grab();
            // Our windows' events come here, the frames' go to their frames.
            X11PlatformFrame::pumpAll();
            if (done_ || X11PlatformFrame::getDisplay() != display_)
                break;
            Sunfold::MainThread::pump();
            if (done_ || X11PlatformFrame::getDisplay() != display_)
                break;
            for (Level& level : levels_)
                if (level.dirty)
                    draw(level);
            // poll() watches the socket and knows nothing of Xlib's output buffer; without the
            // flush, drawing requests could sit there while the loop sleeps.
            XFlush(display_);
            const int fd = ConnectionNumber(display_);
            // Other threads can take the main lock during the wait, so the lambda uses only the
            // local fd and no member. Input on the connection ends the wait early.
            loop.withoutMainLock([&] {
                pollfd poller{fd, POLLIN, 0};
                poll(&poller, 1, kWaitMs);
            });
        }
    }
    // When the loop was ended from outside, done_ is still false and the answer is empty, just as
    // for a cancel.
    std::vector<std::int32_t> answer = done_ ? choice_ : std::vector<std::int32_t>();
    finish();
    return answer;
}

// Takes pointer and keyboard together or neither, so that the single flag grabbed_ can stand for
// both. With owner_events False, input is reported to the root level's window wherever it happens;
// that is why the handlers work with root coordinates and find the level themselves.
bool Popup::grab()
{
    if (levels_.empty())
        return false;
    const Window window = levels_.front().window;
    const unsigned int mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    if (XGrabPointer(display_, window, False, mask, GrabModeAsync, GrabModeAsync, None, None, CurrentTime)
        != GrabSuccess)
        return false;
    if (XGrabKeyboard(display_, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
        XUngrabPointer(display_, CurrentTime);
        return false;
    }
    return true;
}

// Ends a run on every path once open_ is set, a failed opening included. X calls are made only if
// the connection is still the one the menu was opened on; otherwise the server has already dropped
// the windows and grabs with it, and only the members are reset.
void Popup::finish()
{
    if (display_ != nullptr && X11PlatformFrame::getDisplay() == display_) {
        if (grabbed_) {
            XUngrabKeyboard(display_, CurrentTime);
            XUngrabPointer(display_, CurrentTime);
        }
        closeLevelsFrom(0);
        XFlush(display_);
    }
    levels_.clear();
    grabbed_ = false;
    open_ = false;
    display_ = nullptr;
    platform_ = nullptr;
    font_ = nullptr;
    titleFont_ = nullptr;
}

// Called for any closing frame, and acts only if the open menu belongs to it. It leaves open_ set,
// since choose() is still on the stack and calls finish() itself. Clearing grabbed_ and emptying
// levels_ keeps finish() from releasing them twice.
void Popup::frameClosing(X11PlatformFrame* frame)
{
    if (!open_ || frame != platform_)
        return;
    // The windows go now, while the connection is still there; the loop sees the cancel.
    done_ = true;
    choice_.clear();
    if (grabbed_) {
        XUngrabKeyboard(display_, CurrentTime);
        XUngrabPointer(display_, CurrentTime);
        grabbed_ = false;
    }
    closeLevelsFrom(0);
    XFlush(display_);
}

// Creates, maps and draws one more level at the given root position and pushes it on levels_. The
// push may move the vector's storage, so callers must not use a Level reference from before the
// call.
bool Popup::openLevel(COptionMenu* menu, int rx, int ry)
{
    Level level;
    level.menu = menu;
    const std::vector<std::int32_t> columns = menu->columnSizes();
    if (columns.empty())
        return false;
    level.perColumn = std::max(1, columns.front());
    CCoord widest = 0;
    {
        // A tiny context that serves only to measure text. If it cannot be made, widest stays 0
        // and the column gets its minimum width.
        SharedPointer<COffscreenContext> measure(COffscreenContext::create(1, 1), true);
        if (measure) {
            for (std::int32_t i = 0; i < menu->getNbEntries(); ++i) {
                const CMenuItem* item = menu->getEntry(i);
                // Measured in the font that draw() will use, since a bold title is wider than the
                // same text in the plain font.
                measure->setFont((item->getFlags() & CMenuItem::kTitle) ? titleFont_.get() : font_.get());
                widest = std::max(widest, measure->getStringWidth(item->getTitle()));
            }
        }
    }
    level.columnWidth = std::max(X11PopupMenu::kColumnWidth,
                                 std::ceil(widest) + X11PopupMenu::kMarkWidth + X11PopupMenu::kArrowWidth + 8);
    level.width = static_cast<int>(2 * X11PopupMenu::kBorder + static_cast<CCoord>(columns.size()) * level.columnWidth);
    level.height = static_cast<int>(2 * X11PopupMenu::kBorder + level.perColumn * X11PopupMenu::kItemHeight);

    const int screen = DefaultScreen(display_);
    const int screenWidth = DisplayWidth(display_, screen);
    const int screenHeight = DisplayHeight(display_, screen);
    // Moves the menu back onto the screen: on a screen 1920 wide, a menu 200 wide asked for at
    // 1800 opens at 1720. If it is larger than the screen, the outer max puts it at 0, so its
    // start remains visible.
    level.x = std::max(0, std::min(rx, screenWidth - level.width));
    level.y = std::max(0, std::min(ry, screenHeight - level.height));

    XSetWindowAttributes attributes{};
    // Keeps the window manager from placing, decorating or focusing the window. Without focus,
    // keys reach the menu only through the keyboard grab.
    attributes.override_redirect = True;
    attributes.save_under = True;
    // With no background, the server does not paint the window before the first XPutImage, which
    // avoids a flash.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask;
    level.window = XCreateWindow(display_, DefaultRootWindow(display_), level.x, level.y,
                                 static_cast<unsigned>(level.width), static_cast<unsigned>(level.height), 0,
                                 DefaultDepth(display_, screen), InputOutput, DefaultVisual(display_, screen),
                                 CWOverrideRedirect | CWSaveUnder | CWBackPixmap | CWBorderPixel | CWEventMask,
                                 &attributes);
    if (level.window == None)
        return false;
    level.bitmap = SharedPointer<CBitmap>(new CBitmap(level.width, level.height), true);
    cairo_surface_t* surface = level.bitmap->getPlatformBitmap();
    // The XImage wraps the bitmap's own memory with cairo's stride, so what draw() paints is sent
    // without a copy in between.
    if (surface != nullptr)
        level.image = XCreateImage(display_, DefaultVisual(display_, screen),
                                   static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0,
                                   reinterpret_cast<char*>(cairo_image_surface_get_data(surface)),
                                   static_cast<unsigned>(level.width), static_cast<unsigned>(level.height), 32,
                                   cairo_image_surface_get_stride(surface));
    level.gc = XCreateGC(display_, level.window, 0, nullptr);
    XStoreName(display_, level.window, "menu");
    // Registered before mapping, so the first Expose already finds its target.
    X11PlatformFrame::addEventTarget(level.window, this);
    XMapRaised(display_, level.window);
    levels_.push_back(std::move(level));
    draw(levels_.back());
    XFlush(display_);
    return true;
}

// Closes the deepest level first, down to the given count of levels that stay. The one that is
// then last gets opened reset and is repainted, because its parent item may no longer be lit.
// Level references below first stay valid, as only the end of the vector is removed.
void Popup::closeLevelsFrom(std::size_t first)
{
    while (levels_.size() > first) {
        Level& level = levels_.back();
        X11PlatformFrame::removeEventTarget(level.window);
        if (level.image != nullptr) {
            // XDestroyImage frees the data it finds, so the pointer has to be cleared first.
            level.image->data = nullptr; // the pixels are the bitmap's
            XDestroyImage(level.image);
        }
        if (level.gc != nullptr)
            XFreeGC(display_, level.gc);
        XDestroyWindow(display_, level.window);
        levels_.pop_back();
    }
    if (!levels_.empty() && first > 0) {
        levels_[first - 1].opened = -1;
        levels_[first - 1].dirty = true;
    }
}

// ---- Drawing ------------------------------------------------------------------------------------

void Popup::draw(Level& level)
{
    // Cleared before the early returns, so a level that cannot be drawn is not tried again each
    // round.
    level.dirty = false;
    if (level.image == nullptr)
        return;
    const X11PopupMenu::Style& s = style();
    {
        SharedPointer<COffscreenContext> context(COffscreenContext::create(level.bitmap.get()), true);
        if (!context)
            return;
        context->beginDraw();
        const CRect all(0, 0, level.width, level.height);
        context->setDrawMode(kAliasing);
        context->setFillColor(s.border);
        context->drawRect(all, kDrawFilled);
        CRect inside(all);
        inside.inset(X11PopupMenu::kBorder, X11PopupMenu::kBorder);
        context->setFillColor(s.background);
        context->drawRect(inside, kDrawFilled);
        for (std::int32_t i = 0; i < level.menu->getNbEntries(); ++i) {
            const CMenuItem* item = level.menu->getEntry(i);
            const CRect row = level.itemRect(i);
            if (item->isSeparator()) {
                context->setFrameColor(s.separator);
                context->setLineWidth(1);
                // The half puts the line on the centre of a pixel row: a row from 10 to 31 gives
                // 20.5, and a line of width 1 fills exactly the row from 20 to 21.
                const CCoord middle = std::floor((row.top + row.bottom) / 2) + 0.5;
                context->drawLine(CPoint(row.left + 4, middle), CPoint(row.right - 4, middle));
                continue;
            }
            const bool lit = (i == level.highlight || i == level.opened) && isHighlightable(item);
            if (lit) {
                context->setFillColor(s.hoverBackground);
                context->drawRect(row, kDrawFilled);
            }
            const bool title = (item->getFlags() & CMenuItem::kTitle) != 0;
            // Disabled wins over lit, so a disabled item keeps its grey text in every case.
            const CColor color = !item->isEnabled() ? s.disabledText : lit ? s.hoverText : s.text;
            context->setFont(title ? titleFont_.get() : font_.get());
            context->setFontColor(color);
            CRect text(row);
            text.left += X11PopupMenu::kMarkWidth;
            text.right -= X11PopupMenu::kArrowWidth;
            context->drawString(item->getTitle(), text, kLeftText, true);
            // Only the check mark and the arrow have slanted edges; the mode goes back to aliased
            // afterwards so the fills and lines of the next row stay sharp.
            context->setDrawMode(kAntiAliasing);
            if (item->isChecked()) {
                context->setFrameColor(color);
                context->setLineWidth(2);
                const CCoord cx = row.left + 5, cy = row.top + X11PopupMenu::kItemHeight / 2;
                context->drawLines({CPoint(cx, cy), CPoint(cx + 3, cy + 4), CPoint(cx + 9, cy - 4)});
            }
            if (item->getSubmenu() != nullptr) {
                context->setFillColor(color);
                const CCoord ax = row.right - X11PopupMenu::kArrowWidth + 5, cy = row.top + X11PopupMenu::kItemHeight / 2;
                context->drawPolygon({CPoint(ax, cy - 4), CPoint(ax + 5, cy), CPoint(ax, cy + 4)}, kDrawFilled);
            }
            context->setDrawMode(kAliasing);
        }
        context->endDraw();
    }
    XPutImage(display_, level.window, level.gc, level.image, 0, 0, 0, 0, static_cast<unsigned>(level.width),
              static_cast<unsigned>(level.height));
}

// ---- Input --------------------------------------------------------------------------------------

void Popup::handleX11Event(XEvent& event)
{
    // One pump can deliver several queued events. Once a choice or cancel is made, the rest must
    // not change it.
    if (!open_ || done_)
        return;
    switch (event.type) {
    case Expose:
        for (Level& level : levels_)
            if (level.window == event.xexpose.window)
                level.dirty = true;
        break;
    case MotionNotify:
        pointerAt(event.xmotion.x_root, event.xmotion.y_root);
        break;
    case ButtonPress: {
        const int rx = event.xbutton.x_root, ry = event.xbutton.y_root;
        if (event.xbutton.button >= 4 && event.xbutton.button <= 7)
            break; // the wheel
        // All levels are checked, since a press in a parent menu is still inside the pop-up.
        const bool inside = std::any_of(levels_.begin(), levels_.end(), [&](const Level& l) { return l.contains(rx, ry); });
        if (!inside) {
            done_ = true; // a click outside cancels
            choice_.clear();
            break;
        }
        pressSeen_ = true;
        pointerAt(rx, ry);
        break;
    }
    case ButtonRelease:
        if (event.xbutton.button >= 4 && event.xbutton.button <= 7)
            break;
        release(event.xbutton.x_root, event.xbutton.y_root);
        break;
    case KeyPress:
        key(event);
        break;
    default:
        break;
    }
}

// Follows the pointer: moves the highlight, closes submenus it has left and opens the one it rests
// on. Outside all levels nothing changes, so the highlight stays.
void Popup::pointerAt(int rx, int ry)
{
    // Deepest first, because submenus open later and lie on top of their parents where they
    // overlap.
    for (std::size_t l = levels_.size(); l-- > 0;) {
        Level& level = levels_[l];
        if (!level.contains(rx, ry))
            continue;
        const int index = level.itemAt(rx, ry);
        if (l != 0 || index != firstItem_)
            armed_ = true;
        const CMenuItem* item = level.menu->getEntry(index);
        const int highlight = isHighlightable(item) ? index : -1;
        if (highlight != level.highlight) {
            level.highlight = highlight;
            level.dirty = true;
        }
        // Pointing at an item closes the submenus deeper than it, unless it is the one open.
        if (level.opened != index && levels_.size() > l + 1)
            closeLevelsFrom(l + 1);
        // The opened test keeps further motion over the same item from opening its submenu again.
        // After a close above, opened is -1, so moving straight from one submenu item to another
        // opens the new one at once.
        if (item != nullptr && item->getSubmenu() != nullptr && item->isEnabled() && level.opened != index) {
            const CRect row = level.itemRect(index);
            level.opened = index;
            level.dirty = true;
            // The level reference may move when the vector grows.
            const int x = level.x + static_cast<int>(row.right), y = level.y + static_cast<int>(row.top);
            COptionMenu* submenu = item->getSubmenu();
            if (submenu->getNbEntries() > 0)
                openLevel(submenu, x, y - static_cast<int>(X11PopupMenu::kBorder));
            else
                levels_[l].opened = -1;
        }
        return;
    }
}

void Popup::release(int rx, int ry)
{
    for (std::size_t l = levels_.size(); l-- > 0;) {
        const Level& level = levels_[l];
        if (!level.contains(rx, ry))
            continue;
        const int index = level.itemAt(rx, ry);
        if (l != 0 || index != firstItem_)
            armed_ = true;
        // If the menu opens under the pointer on item 0, letting go there does nothing and the
        // menu stays open. Dragging to item 3 sets armed_, and letting go there chooses it; so
        // does a fresh click on item 0, through pressSeen_.
        if ((pressSeen_ || armed_) && isChoosable(level.menu->getEntry(index)))
            chooseAt(l, index);
        return;
    }
}

void Popup::chooseAt(std::size_t level, int index)
{
    choice_.clear();
    // For item 4 in the submenu of root item 2, the answer is 2, 4. Each level above the chosen
    // one has its opened set, or the next level would not exist.
    for (std::size_t l = 0; l < level; ++l)
        choice_.push_back(levels_[l].opened);
    choice_.push_back(index);
    done_ = true;
}

void Popup::moveHighlight(int step)
{
    // The keys act on the deepest open level, wherever the pointer is.
    Level& level = levels_.back();
    const int count = level.menu->getNbEntries();
    int index = level.highlight;
    for (int tries = 0; tries < count; ++tries) {
        // With nothing lit, down starts at the first item and up at the last. Adding count keeps
        // the remainder from going negative: up from item 0 of 5 gives 4. Bounding the tries by
        // count ends the search in a menu with nothing to highlight.
        index = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
        if (isHighlightable(level.menu->getEntry(index))) {
            level.highlight = index;
            level.dirty = true;
            return;
        }
    }
}

void Popup::key(XEvent& event)
{
    // Index 0 is the key without modifiers, so Shift does not change what a key does here.
    const KeySym sym = XLookupKeysym(&event.xkey, 0);
    switch (sym) {
    case XK_Escape:
        done_ = true;
        choice_.clear();
        break;
    case XK_Up:
        moveHighlight(-1);
        break;
    case XK_Down:
        moveHighlight(1);
        break;
    case XK_Left:
        // Closes one submenu but not the root menu. The parent's highlight is kept, so Right can
        // open the same submenu again.
        if (levels_.size() > 1)
            closeLevelsFrom(levels_.size() - 1);
        break;
    case XK_Right: {
        Level& level = levels_.back();
        const CMenuItem* item = level.menu->getEntry(level.highlight);
        if (item != nullptr && item->getSubmenu() != nullptr && item->getSubmenu()->getNbEntries() > 0) {
            const CRect row = level.itemRect(level.highlight);
            level.opened = level.highlight;
            level.dirty = true;
            const int x = level.x + static_cast<int>(row.right), y = level.y + static_cast<int>(row.top);
            // The new level starts without a highlight, so this step lights its first item that
            // can be highlighted.
            if (openLevel(item->getSubmenu(), x, y - static_cast<int>(X11PopupMenu::kBorder)))
                moveHighlight(1);
        }
        break;
    }
    case XK_Return:
    case XK_KP_Enter:
    case XK_space: {
        const Level& level = levels_.back();
        if (isChoosable(level.menu->getEntry(level.highlight)))
            chooseAt(levels_.size() - 1, level.highlight);
        break;
    }
    default:
        break;
    }
}

// ---- The public face ----------------------------------------------------------------------------

void X11PopupMenu::setStyle(const Style& s)
{
    style() = s;
}

const X11PopupMenu::Style& X11PopupMenu::getStyle()
{
    return style();
}

void X11PopupMenu::frameOpened()
{
    if (chooserInstalledByUs)
        return;
    // The current chooser is learnt by replacing it, as setChooser() hands back the previous one;
    // if there was one, it is put back at once.
    COptionMenu::IChooser* previous = COptionMenu::setChooser(&popup());
    if (previous != nullptr) {
        COptionMenu::setChooser(previous); // a test's chooser stays
        return;
    }
    chooserInstalledByUs = true;
}

void X11PopupMenu::lastFrameClosed()
{
    if (!chooserInstalledByUs)
        return;
    chooserInstalledByUs = false;
    COptionMenu::IChooser* current = COptionMenu::setChooser(nullptr);
    // Someone may have set another chooser in the meantime; it is put back, and only our own is
    // removed.
    if (current != &popup())
        COptionMenu::setChooser(current);
}

void X11PopupMenu::frameClosing(X11PlatformFrame* frame)
{
    popup().frameClosing(frame);
}

bool X11PopupMenu::isOpen()
{
    return popup().isOpen();
}

COptionMenu::IChooser* X11PopupMenu::chooser()
{
    return &popup();
}

} // namespace VSTGUI
