#pragma once
// What an effect answers to its maker's standalone mini host, which drives it through
// vendor-specific calls (the codes are in plugin/shell/MiniHostProtocol.h). Main thread.
#include <cstdint>

class MiniHostAwareFx {
public:
    virtual ~MiniHostAwareFx() = default;

    // Whether the plug-in wants the host's keyboard ('sKbd').
    virtual bool answerKeyboardQuery() = 0;
    // Whether the plug-in sizes its own window ('sSiz'; the host reads the written flag inverted).
    virtual bool answerSizeQuery() = 0;
    // The host resized the plug-in's window ('resz').
    virtual void resize(std::int32_t width, std::int32_t height) = 0;
    // colours[0] = first foreground, colours[1] = second foreground, colours[2] = background,
    // each 0xRRGGBB; false when the plug-in has no scheme ('sCol').
    virtual bool getColorScheme(std::int32_t colours[3]) = 0;
};
