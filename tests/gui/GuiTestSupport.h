#pragma once
// Helpers of the gui tests: pixel probes on offscreen images.
#include "gui/view/CBitmap.h"
#include "gui/view/CColor.h"
#include "gui/view/CRect.h"

#include <string>

namespace KrvTest {

// The font file every "arial" resolves to under the pinned configuration.
inline const std::string kDejaVuSansFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Whether the pixel carries any ink (alpha above the threshold).
inline bool inked(const VSTGUI::CBitmap& image, int x, int y, int threshold = 0)
{
    return image.getPixel(x, y).alpha > threshold;
}

// The bounding box of the pixels whose alpha is above the threshold (empty when none).
inline VSTGUI::CRect inkBounds(const VSTGUI::CBitmap& image, int threshold = 0)
{
    VSTGUI::CRect box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y) {
        for (int x = 0; x < image.getWidth(); ++x) {
            if (image.getPixel(x, y).alpha <= threshold)
                continue;
            if (!any) {
                box = VSTGUI::CRect(x, y, x + 1, y + 1);
                any = true;
            } else {
                box.unite(VSTGUI::CRect(x, y, x + 1, y + 1));
            }
        }
    }
    return box;
}

// Count of pixels whose alpha is above the threshold.
inline int inkCount(const VSTGUI::CBitmap& image, int threshold = 0)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixel(x, y).alpha > threshold ? 1 : 0;
    return n;
}

} // namespace KrvTest
