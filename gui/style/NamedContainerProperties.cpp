/*
 * Fills a container's style record from the sheet and carries it over to a view. Reading goes
 * through a StyleReader already bound to one class and variant; the two apply steps use only the
 * finished record and, for sizing, the class rectangle. Sizing depends on whether the record holds
 * a background bitmap, so the record must be read first.
 */
#include "gui/style/NamedContainerProperties.h"

#include "gui/view/CViewContainer.h"

#include <algorithm>
#include <string>

namespace Sunfold {

void readNamedContainerProperties(OverlayedContainerProperties& c, const StyleLookup::StyleReader& r)
{
    c.backgroundBitmap = r.bitmapA("backgroundBitmap");
    c.backgroundColor = r.formA<VSTGUI::CColor>("backgroundColor", VSTGUI::kTransparentCColor);
    c.overlayBitmap = r.bitmapA("overlayBitmap");
    c.overlayOverChilds = r.formA<bool>("overlayOverChilds", true);
    c.borderOverChilds = r.formA<bool>("borderOverChilds", false);
    c.stretchBackgroundBitmap = r.formA<bool>("stretchBackgroundBitmap", true);
    const std::int32_t count = r.formA<std::int32_t>("solidColorPolygon.npoints", 0);
    // Cleared before the count is tested, so a record that is read again keeps no old points.
    c.solidColorPolygon.clear();
    if (count < 1)
        return; // no polygon (a negative count would otherwise fail the whole set)
    // The cap limits only the memory reserved up front: a count of 5000 reserves 1024 places, and
    // the loop still reads all 5000 points.
    c.solidColorPolygon.reserve(static_cast<std::size_t>(std::min<std::int32_t>(count, 1024)));
    for (std::int32_t i = 1; i <= count; ++i)
        c.solidColorPolygon.push_back(
            r.formA<VSTGUI::CPoint>("solidColorPolygon.point" + std::to_string(i), VSTGUI::CPoint(0, 0)));
}

void applyContainerBackground(VSTGUI::CViewContainer& container, const OverlayedContainerProperties& record)
{
    container.setBackground(record.backgroundBitmap.get());
    container.setBackgroundColor(record.backgroundColor);
    container.setTransparency(record.backgroundColor.alpha != 255);
}

void applyFrontEndEditorSize(VSTGUI::CViewContainer& container, const OverlayedContainerProperties& record,
                             const VSTGUI::CRect& classRect)
{
    VSTGUI::CRect size = container.getViewSize();
    VSTGUI::CRect mouse = container.getMouseableArea();
    if (!record.backgroundBitmap) {
        size = classRect;
        mouse = classRect;
    } else {
        const VSTGUI::CBitmap& bitmap = *record.backgroundBitmap;
        // Width and height are tested separately, and the view's size decides for the mouse area
        // too. A 1 by 40 view with a 200 by 60 bitmap becomes 200 by 40.
        if (size.getWidth() == 1.0) {
            size.setWidth(bitmap.getWidth());
            mouse.setWidth(bitmap.getWidth());
        }
        if (size.getHeight() == 1.0) {
            size.setHeight(bitmap.getHeight());
            mouse.setHeight(bitmap.getHeight());
        }
    }
    container.setViewSize(size, false);
    container.setMouseableArea(mouse);
}

} // namespace Sunfold
