#pragma once
// The container style set (background, overlay, the solid-colour polygon and drawing order) and
// the step that applies a container set to a container view.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

#include <vector>

namespace VSTGUI {
class CViewContainer;
}

namespace Sunfold {

// OverlayedContainer::IProperties; per-name container sets derive from it.
class OverlayedContainerProperties {
public:
    virtual ~OverlayedContainerProperties() = default;

    BitmapRef backgroundBitmap;
    BitmapRef overlayBitmap; // over the background, under the children unless overlayOverChilds
    VSTGUI::CColor backgroundColor = VSTGUI::kTransparentCColor; // alpha below 255: transparent
    // When not empty, the background colour fills this polygon (container coordinates) instead
    // of the whole rectangle.
    std::vector<VSTGUI::CPoint> solidColorPolygon;
    bool overlayOverChilds = true;
    bool borderOverChilds = false;
    bool stretchBackgroundBitmap = true;
};

// In the order backgroundBitmap, backgroundColor, overlayBitmap, overlayOverChilds,
// borderOverChilds, stretchBackgroundBitmap, then "solidColorPolygon.npoints" points read from
// "solidColorPolygon.point1" on (an absent point is (0, 0)); a count below 1 is no polygon.
void readNamedContainerProperties(OverlayedContainerProperties& record, const StyleLookup::StyleReader& reader);

// NamedContainer::Properties of style class C in variant V.
template <const char* const* C, const char* const* V>
class NamedContainerProperties : public OverlayedContainerProperties {
public:
    static const NamedContainerProperties* instance() { return Executionner<NamedContainerProperties>::instance(false); }

    NamedContainerProperties() { readNamedContainerProperties(*this, StyleLookup::StyleReader(*C, *V)); }
};

// The container's choice: the hover set while hovered, the plain set otherwise.
template <const char* const* C>
const OverlayedContainerProperties* selectNamedContainerProperties(const char* variant)
{
    if (variant == VARIANT_HOVER)
        return NamedContainerProperties<C, &VARIANT_HOVER>::instance();
    return NamedContainerProperties<C, &VARIANT_NONE>::instance();
}

// Applies a record's background bitmap and colour to the container, and makes it transparent
// exactly when that colour's alpha is not 255.
void applyContainerBackground(VSTGUI::CViewContainer& container, const OverlayedContainerProperties& record);

// Sizes a front-end editor container from its class rectangle, or, when the record has a
// background bitmap, replaces a width or height of exactly 1 by the bitmap's. The view size and
// the mouse area are written alike.
void applyFrontEndEditorSize(VSTGUI::CViewContainer& container, const OverlayedContainerProperties& record,
                             const VSTGUI::CRect& classRect);

// NamedContainer::applyProperties over a container of style class C: applies the record (the
// class's plain set when none is given) and answers the container's hover-enabled flag, the
// class's "hasHover" (default false), for its hover part to keep. Only the "frontEndEditor"
// class resizes, and only when asked.
template <const char* const* C>
bool applyNamedContainerProperties(VSTGUI::CViewContainer& container, const OverlayedContainerProperties* record = nullptr,
                                   bool resize = false)
{
    if (!record)
        record = NamedContainerProperties<C, &VARIANT_NONE>::instance();
    const bool hoverEnabled = NamedObject<C>::template getVariantProperty<bool, &VARIANT_NONE>("hasHover", false);
    applyContainerBackground(container, *record);
    if (resize && C == &Krv::frontEndEditorClassName)
        applyFrontEndEditorSize(container, *record, NamedObject<C>::getRect());
    return hoverEnabled;
}

} // namespace Sunfold
