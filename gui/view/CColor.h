/*
 * Holds a colour as four bytes with value comparison, and names the common colours as compile-time
 * constants.
 */
#pragma once
// An 8-bit RGBA colour (not premultiplied).
#include <cstdint>

namespace VSTGUI {

struct CColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    // Opaque by default, so CColor() is solid black and not an invisible colour.
    std::uint8_t alpha = 255;

    constexpr CColor() = default;
    constexpr CColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
        : red(r), green(g), blue(b), alpha(a) {}

    friend constexpr bool operator==(const CColor& a, const CColor& b)
    {
        // Colour channels count even at alpha 0: the (0, 0, 0, 0) that CBitmap::getPixel() returns
        // for a clear pixel is not equal to kTransparentCColor, which is (255, 255, 255, 0).
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
    }
    friend constexpr bool operator!=(const CColor& a, const CColor& b) { return !(a == b); }
};

constexpr CColor MakeCColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
{
    return CColor(r, g, b, a);
}

// Transparent is white with alpha 0; only this exact value counts as transparent in the styles.
inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kGreyCColor{127, 127, 127, 255};
inline constexpr CColor kRedCColor{255, 0, 0, 255};
inline constexpr CColor kGreenCColor{0, 255, 0, 255};
inline constexpr CColor kBlueCColor{0, 0, 255, 255};
inline constexpr CColor kYellowCColor{255, 255, 0, 255};
inline constexpr CColor kCyanCColor{0, 255, 255, 255};
inline constexpr CColor kMagentaCColor{255, 0, 255, 255};

} // namespace VSTGUI
