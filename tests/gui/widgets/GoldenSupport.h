#pragma once
// Golden renders: an image compared with tests/gui/golden/<name>.png within a tolerance (a pixel
// differs when a channel is off by more than kChannelTolerance; a render matches when at most
// kPixelShare of its pixels differ, as antialiasing may move by a level between cairo builds).
// KRV_UPDATE_GOLDEN=1 in the environment writes the images instead of comparing.
#include "gui/view/CBitmap.h"
#include "gui/view/CRect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace KrvTest {

inline constexpr int kChannelTolerance = 24;
inline constexpr double kPixelShare = 0.002;

inline bool differs(const VSTGUI::CColor& a, const VSTGUI::CColor& b)
{
    return std::abs(a.red - b.red) > kChannelTolerance || std::abs(a.green - b.green) > kChannelTolerance ||
           std::abs(a.blue - b.blue) > kChannelTolerance || std::abs(a.alpha - b.alpha) > kChannelTolerance;
}

inline bool inside(const std::vector<VSTGUI::CRect>& rects, int x, int y)
{
    for (const VSTGUI::CRect& r : rects)
        if (r.pointInside(VSTGUI::CPoint(x + 0.5, y + 0.5)))
            return true;
    return false;
}

inline void expectGolden(const VSTGUI::CBitmap& image, const std::string& name, const std::vector<VSTGUI::CRect>& masked = {})
{
    const std::string path = std::string(KRV_GOLDEN_DIR) + "/" + name + ".png";
    if (std::getenv("KRV_UPDATE_GOLDEN")) {
        ASSERT_TRUE(image.writePng(path));
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing (KRV_UPDATE_GOLDEN=1 makes it)";
    VSTGUI::CBitmap golden(path);
    ASSERT_EQ(golden.getWidth(), image.getWidth());
    ASSERT_EQ(golden.getHeight(), image.getHeight());
    int off = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!inside(masked, x, y) && differs(image.getPixel(x, y), golden.getPixel(x, y)))
                ++off;
    EXPECT_LE(off, static_cast<int>(kPixelShare * image.getWidth() * image.getHeight())) << name;
}

// Whether nothing was drawn inside the rectangle (parent coordinates of the root).
inline bool blank(const VSTGUI::CBitmap& image, const VSTGUI::CRect& r)
{
    for (int y = static_cast<int>(r.top); y < static_cast<int>(r.bottom); ++y)
        for (int x = static_cast<int>(r.left); x < static_cast<int>(r.right); ++x)
            if (image.getPixel(x, y).alpha != 0)
                return false;
    return true;
}

} // namespace KrvTest
