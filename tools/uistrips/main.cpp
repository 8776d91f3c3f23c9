// Draws the product's art into a folder at build time, so that no binary art is kept in the
// sources: the film strips of the I/O popup button and of its panel's close button (two frames,
// released above pressed), the front end's background, the knob strip, the switch strip, the
// wheel strip, the drop-down's box, the keyboard's keys and the output meter. The sizes are those
// content/product/ui/look.properties lays the front end out for.
//
// uistrips OUTPUT_FOLDER
#include "gui/view/CBitmap.h"
#include "gui/view/CColor.h"

#include <cmath>
#include <cstdint>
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

// A rounded box with a one-pixel edge, which follows the corners' arcs; transparent outside them.
CColor box(int x, int y, int w, int h, int radius, const CColor& face)
{
    const bool left = x < radius, right = x >= w - radius, top = y < radius, bottom = y >= h - radius;
    if ((left || right) && (top || bottom)) {
        const int cx = left ? radius : w - radius - 1;
        const int cy = top ? radius : h - radius - 1;
        const double r = std::hypot(x - cx, y - cy);
        if (r > radius + 0.5)
            return VSTGUI::kTransparentCColor;
        if (r > radius - 0.5)
            return kEdge;
        return face;
    }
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

// ---- The front end ----

constexpr int kKnobSize = 48;
constexpr int kKnobFrames = 101;
constexpr int kWheelWidth = 24;
constexpr int kWheelHeight = 110;
constexpr int kWheelFrames = 65;
constexpr double kPi = 3.14159265358979323846;

const CColor kPanel(34, 30, 27);
const CColor kPanelLight(52, 46, 41);
const CColor kGroove(20, 17, 15);

CColor mix(const CColor& a, const CColor& b, double t)
{
    const auto channel = [t](int x, int y) { return static_cast<std::uint8_t>(std::lround(x + (y - x) * t)); };
    return CColor(channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue), 255);
}

// The front end's background: a vertical gradient under a top rule in the accent colour (the
// panels draw their own darker ground).
CColor background(int y, int h)
{
    if (y < 3)
        return kAccent;
    return mix(kPanelLight, kPanel, static_cast<double>(y) / h);
}

// One knob frame: a disc with an edge and a pointer at the frame's angle (-135 to +135 degrees
// from the top); transparent outside the disc.
CColor knob(int x, int y, int frame)
{
    const double c = (kKnobSize - 1) / 2.0;
    const double dx = x - c, dy = y - c;
    const double r = std::hypot(dx, dy);
    if (r > c)
        return VSTGUI::kTransparentCColor;
    if (r > c - 2)
        return kEdge;
    const double angle = (-135.0 + 270.0 * frame / (kKnobFrames - 1)) * kPi / 180.0;
    // Distance from the pointer's segment, from the centre towards the edge.
    const double ux = std::sin(angle), uy = -std::cos(angle);
    const double along = dx * ux + dy * uy;
    const double across = std::abs(dx * uy - dy * ux);
    if (along > 4 && along < c - 4 && across < 1.6)
        return kInk;
    return mix(kFace, kPanelLight, r / c);
}

// A wheel frame: a groove with a bar that travels from the bottom (frame 0) to the top.
CColor wheel(int x, int y, int frame)
{
    if (x == 0 || y == 0 || x == kWheelWidth - 1 || y == kWheelHeight - 1)
        return kEdge;
    const int travel = kWheelHeight - 14;
    const int top = 4 + travel - travel * frame / (kWheelFrames - 1);
    if (y >= top && y < top + 6 && x >= 3 && x < kWheelWidth - 3)
        return kAccent;
    return mix(kGroove, kFace, std::abs(x - kWheelWidth / 2.0) / kWheelWidth);
}

using FramePainter = std::function<CColor(int x, int y, int frame)>;

bool writeFrames(const std::string& path, int w, int h, int frames, const FramePainter& paint)
{
    CBitmap strip(w, frames * h);
    for (int frame = 0; frame < frames; ++frame)
        paintFrame(strip, frame, w, h, [&](int x, int y) { return paint(x, y, frame); });
    if (strip.writePng(path))
        return true;
    std::fprintf(stderr, "uistrips: cannot write %s\n", path.c_str());
    return false;
}

// The drop-down's box: a rounded box with a downward arrow at its right end.
CColor dropDown(int x, int y, int w, int h)
{
    const CColor base = box(x, y, w, h, 4, kFacePressed);
    if (base == VSTGUI::kTransparentCColor || base == kEdge)
        return base;
    // The arrow: rows narrowing from 9 pixels to 1, centred 12 pixels from the right edge.
    const int centre = w - 12, top = h / 2 - 2;
    const int row = y - top;
    if (row >= 0 && row < 5 && std::abs(x - centre) <= 4 - row)
        return kEdge;
    return base;
}

constexpr int kFrontEndWidth = 728;
constexpr int kFrontEndHeight = 388;

bool writeFrontEnd(const std::string& folder)
{
    const auto key = [](const CColor& face, const CColor& pressed, int w, int h) {
        return [=](int x, int y, int frame) {
            if (x == 0 || x == w - 1 || y == h - 1)
                return kGroove;
            return frame == 1 ? pressed : mix(face, pressed, static_cast<double>(y) / (4.0 * h));
        };
    };
    // One strip a call, kept as written by the formatter: a new strip is a call of its own and asks
    // no rewrap of the others.
    // clang-format off
    return writeFrames(folder + "background.png", kFrontEndWidth, kFrontEndHeight, 1,
                       [](int, int y, int) { return background(y, kFrontEndHeight); }) &&
           writeFrames(folder + "knob.png", kKnobSize, kKnobSize, kKnobFrames, &knob) &&
           writeFrames(folder + "switch.png", 40, 20, 2,
                       [](int x, int y, int frame) {
                           const CColor base = box(x, y, 40, 20, 4, kFacePressed);
                           if (base == VSTGUI::kTransparentCColor || base == kEdge)
                               return base;
                           // The lamp: dark when off, lit when on.
                           if (x >= 14 && x < 26 && y >= 7 && y < 13)
                               return frame == 1 ? kAccent : kFace;
                           return base;
                       }) &&
           writeFrames(folder + "dropDown.png", 132, 22, 1, [](int x, int y, int) { return dropDown(x, y, 132, 22); }) &&
           writeFrames(folder + "wheel.png", kWheelWidth, kWheelHeight, kWheelFrames, &wheel) &&
           writeFrames(folder + "whiteKey.png", 22, 128, 2, key(kInk, CColor(200, 186, 160), 22, 128)) &&
           writeFrames(folder + "blackKey.png", 14, 78, 2, key(kGroove, kFace, 14, 78)) &&
           writeFrames(folder + "vuMeter.png", 12, 198, 2, [](int x, int y, int frame) {
               if (x == 0 || y == 0 || x == 11 || y == 197)
                   return kEdge;
               if (frame == 0)
                   return kGroove;
               return mix(kAccent, CColor(230, 200, 90), static_cast<double>(y) / 198);
           });
    // clang-format on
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
                    writeStrip(folder + "ioCloseButton.png", 20, 20, &closeButton) && writeFrontEnd(folder);
    return ok ? 0 : 1;
}
