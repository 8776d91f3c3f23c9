#pragma once
// `minihost editor`: loads a plug-in, opens its editor in a window of ours on $DISPLAY, sends idle
// calls (a count of them, or until the window is asked to close) and saves a screenshot of the
// editor as PNG.
#include <iosfwd>
#include <string>

namespace Minihost {

struct EditorOptions {
    std::string plugin;
    std::string output;   // the PNG file
    int idleCalls = 10;   // effEditIdle calls before the screenshot, 20 ms apart
    // Instead of a count: idle calls until the window is asked to close (WM_DELETE_WINDOW), as a
    // window manager does when the user closes it.
    bool untilClosed = false;
};

class EditorCommand {
public:
    // Throws Poco::Exception when there is no display, the plug-in cannot be loaded, has no editor
    // or does not open it, or the image cannot be written.
    static void run(const EditorOptions& options, std::ostream& out);
};

} // namespace Minihost
