#pragma once
// The option menus' pop-up on X11: the chooser the X11 frames install (with the first frame, when
// no other chooser is installed; it goes with the last frame).
//
// A menu pops up as an override-redirect child of the root window with its top left corner at the
// menu's point, moved back onto the screen when it would leave it, and drawn with our own drawing
// in the menu style (setStyle). Rows are kItemHeight high, kColumnWidth or more wide; a menu with
// N items per column breaks into columns of N rows (COptionMenu::columnSizes), all of one width.
// Separators are rows with a line; titles are drawn bold, disabled items dimmed, and none of them
// can be chosen; checked items carry a mark; an item with a submenu carries an arrow, and pointing
// at it opens the submenu at the item's right edge.
//
// While the menu is open it holds the pointer and the keyboard. A release over an item chooses it
// once the pointer has moved to another item or a press was made in the menu (so the release of
// the click that opened the menu does not choose the item under its point); a press outside every
// open menu, or Escape, cancels. Up and Down move the highlight, Right opens a submenu, Left closes
// one, Return chooses the highlighted item.
//
// The pop-up is modal inside the click that opened it: its loop hands every event of the shared
// connection to its frame (other editors keep working), runs the main timer's entries, and waits
// for input with the main lock let go (Sunfold::ModalLoop, owned by the menu's frame), so a close
// of its editor or plug-in from another thread ends it with no choice, while closes of other
// editors leave it open. Only one pop-up is open at a time; a second one asked for meanwhile is
// cancelled at once. Main thread only.
#include "gui/view/CColor.h"
#include "gui/view/COptionMenu.h"

#include <string>

namespace VSTGUI {

class X11PlatformFrame;

class X11PopupMenu {
public:
    static constexpr CCoord kItemHeight = 20;
    static constexpr CCoord kBorder = 1;
    static constexpr CCoord kColumnWidth = 120; // the least width of a column
    static constexpr CCoord kMarkWidth = 18;    // the check mark's column, left of the titles
    static constexpr CCoord kArrowWidth = 16;   // the submenu arrow's column, right of the titles

    struct Style {
        CColor background{46, 41, 37, 255};
        CColor text{242, 230, 208, 255};
        CColor hoverBackground{200, 118, 58, 255};
        CColor hoverText{26, 22, 20, 255};
        CColor disabledText{130, 120, 106, 255};
        CColor separator{110, 100, 88, 255};
        CColor border{156, 142, 122, 255};
        std::string fontName = "DejaVu Sans";
        CCoord fontSize = 12;
    };
    // The look of the pop-ups opened from now on.
    static void setStyle(const Style& style);
    static const Style& getStyle();

    // Called by the X11 frames: the first one installs the chooser (unless one is installed), the
    // last one removes it (when it is still ours).
    static void frameOpened();
    static void lastFrameClosed();
    // A frame is closing: a pop-up opened over it closes with no choice.
    static void frameClosing(X11PlatformFrame* frame);

    // True while a pop-up is open (main thread).
    static bool isOpen();
    // The chooser the frames install.
    static COptionMenu::IChooser* chooser();
};

} // namespace VSTGUI
