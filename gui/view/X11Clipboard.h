#pragma once
// The CLIPBOARD selection of the X11 frames, on their shared connection (X11Connection.h): an
// unmapped window of ours receives the owner's answer to a read, and owns CLIPBOARD after a copy,
// answering other clients' requests for the copied text (UTF8_STRING, or the TARGETS offered) as
// the frames' events are handled, until another client copies or the last frame closes.
//
// Threads: main thread only (the thread holding the main lock).
#include <cstdint>
#include <string>

typedef union _XEvent XEvent;

namespace VSTGUI {

class X11Clipboard {
public:
    // Reads the CLIPBOARD selection as UTF-8 text on the shared connection, waiting at most
    // timeoutMs while the connection's other events go to their frames (or, for a paste, stay
    // queued until it is done, so keys typed after it come after it). False, with the text
    // untouched, without a connection or an owner, when the owner gives no UTF-8 text in time,
    // or when called again from an event handled while it waits. A script's call waits no longer
    // than its entry has left (framework/thread/WaitBound.h). Our own copied text is answered at
    // once.
    static bool readText(std::string& text, std::uint32_t timeoutMs, bool handOtherEvents = true);
    // Makes the text the CLIPBOARD selection, owned by the shared connection as of the last key or
    // button press. False without a connection or when the server refused the ownership.
    static bool writeText(const std::string& text);

    // An event of the shared connection: true when it was the clipboard window's, and is handled.
    static bool handleEvent(XEvent& event);
    // The connection closes: the window goes, and the text we owned with it.
    static void connectionClosing();
};

} // namespace VSTGUI
