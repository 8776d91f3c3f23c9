// Draws the film strips of the product's I/O popup button and of its panel's close button into a
// folder, at build time, so that no binary art is kept in the sources. Each strip holds two
// frames, released above pressed.
//
// uistrips OUTPUT_FOLDER
#include "gui/view/CBitmap.h"
#include "gui/view/CColor.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using VSTGUI::CBitmap;
using VSTGUI::CColor;

const CColor kFace(46, 41, 37);
const CColor kFacePressed(26, 22, 20);
const CColor kEdge(156, 142, 122);
const CColor kInk(242, 230, 208);
const CColor kAccent(200, 118, 58);

// Fills a frame of the strip: `paint` gives the colour of each pixel of a w x h frame.
void paintFrame(CBitmap& strip, int frame, int w, int h, const std::function<CColor(int, int)>& paint)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            strip.setPixel(x, frame * h + y, paint(x, y));
}

// A rounded box with a one-pixel edge; transparent outside the corners.
CColor box(int x, int y, int w, int h, int radius, const CColor& face)
{
    const auto outside = [&](int cx, int cy) { return std::hypot(x - cx, y - cy) > radius; };
    const bool left = x < radius, right = x >= w - radius, top = y < radius, bottom = y >= h - radius;
    if ((left && top && outside(radius, radius)) || (right && top && outside(w - radius - 1, radius)) ||
        (left && bottom && outside(radius, h - radius - 1)) || (right && bottom && outside(w - radius - 1, h - radius - 1)))
        return VSTGUI::kTransparentCColor;
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
        return kEdge;
    return face;
}

// The I/O button: two arrows, in and out, over the box.
CColor ioButton(int x, int y, int w, int h, bool pressed)
{
    const CColor base = box(x, y, w, h, 4, pressed ? kFacePressed : kFace);
    if (base == VSTGUI::kTransparentCColor || base == kEdge)
        return base;
    const int mid = h / 2;
    // Upper arrow pointing right, lower arrow pointing left.
    const int upper = mid - 4, lower = mid + 3;
    if ((y == upper && x >= 8 && x <= w - 9) || (y == lower && x >= 8 && x <= w - 9))
        return pressed ? kAccent : kInk;
    for (int k = 1; k <= 3; ++k) {
        if (x == w - 9 - k && (y == upper - k || y == upper + k))
            return pressed ? kAccent : kInk;
        if (x == 8 + k && (y == lower - k || y == lower + k))
            return pressed ? kAccent : kInk;
    }
    return base;
}

// The close button: a cross over the box.
CColor closeButton(int x, int y, int w, int h, bool pressed)
{
    const CColor base = box(x, y, w, h, 3, pressed ? kFacePressed : kFace);
    if (base == VSTGUI::kTransparentCColor || base == kEdge)
        return base;
    if (x >= 5 && x < w - 5 && (std::abs(x - y) <= 0 || std::abs(x - (h - 1 - y)) <= 0))
        return pressed ? kAccent : kInk;
    return base;
}

bool writeStrip(const std::string& path, int w, int h, CColor (*paint)(int, int, int, int, bool))
{
    CBitmap strip(w, 2 * h);
    for (int frame = 0; frame < 2; ++frame)
        paintFrame(strip, frame, w, h, [&](int x, int y) { return paint(x, y, w, h, frame == 1); });
    if (strip.writePng(path))
        return true;
    std::fprintf(stderr, "uistrips: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: uistrips OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const bool ok = writeStrip(folder + "ioPopupButton.png", 32, 20, &ioButton) &&
                    writeStrip(folder + "ioCloseButton.png", 20, 20, &closeButton);
    return ok ? 0 : 1;
}
