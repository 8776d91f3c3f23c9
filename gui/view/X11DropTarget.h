#pragma once
// A frame's side of XDND (version 5) drags: its window is a drop target for "text/uri-list" file
// URIs, which are handed to the frame as file paths (a CDropSource of them). Other offers are
// answered with a refusal, and the frame sees the drag enter, move and leave.
//
// Threads: main thread only (the thread holding the main lock), on the shared connection
// (X11Connection.h).
#include "gui/view/CBaseObject.h"
#include "gui/view/CPoint.h"
#include "gui/view/IDataPackage.h"

#include <array>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace VSTGUI {

class X11PlatformFrame;

class X11DropTarget {
public:
    static constexpr long kXdndVersion = 5;

    // The connection opened: the atoms of the protocol on its server.
    static void connectionOpened(Display* display);
    // Tells drag sources that the window takes drops.
    static void advertise(unsigned long window);

    // The file paths of a "text/uri-list" text: "file:" URIs of this machine, percent-decoded;
    // other URIs, comments and paths holding a zero byte are skipped.
    static std::vector<std::string> filePathsFromUriList(const std::string& text);

    // A client message to the frame's window: XdndEnter, XdndPosition, XdndLeave or XdndDrop
    // (anything else is left alone).
    void handleClientMessage(XEvent& event, X11PlatformFrame& frame);
    // A selection's answer to the frame's window: the dropped URIs, after XdndDrop.
    void handleSelection(XEvent& event, X11PlatformFrame& frame);
    // Forgets the drag in progress.
    void reset();

private:
    // A client message of the type to the drag's source from the frame's window, with the rest of
    // its data.
    void sendToSource(const X11PlatformFrame& frame, unsigned long type, const std::array<long, 4>& data);
    void sendStatus(const X11PlatformFrame& frame, bool accept);
    void sendFinished(const X11PlatformFrame& frame, bool accepted);

    unsigned long source_ = 0;
    bool offersUris_ = false;
    bool entered_ = false;
    bool dropPending_ = false;
    CPoint where_;
    SharedPointer<IDataPackage> package_;
};

} // namespace VSTGUI
