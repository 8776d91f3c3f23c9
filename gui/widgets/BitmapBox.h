#pragma once
// A bitmap box of a fixed style class C: its strip ("backgroundBitmap", plain and hover sets),
// its position and "hasHover" come from C; its size is one frame of the plain strip.
// GUI thread only.
#include "gui/style/BitmapBoxProperties.h"
#include "gui/view/CBitmap.h"
#include "gui/widgets/AbstractBitmapBox.h"

namespace Sunfold {

template <const char* const* C>
class BitmapBox : public AbstractBitmapBox, public NamedObject<C> {
public:
    template <const char* const* V>
    using Properties = BitmapBoxProperties<C, V>;

    explicit BitmapBox(std::int32_t frames = 1, std::int32_t tag = 0) : AbstractBitmapBox(firstRect(frames), tag)
    {
        VSTGUI::CRect r = getViewSize();
        r.offset(NamedObject<C>::template getProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0)));
        setViewSize(r, false);
        setMouseableArea(r);
        updateFrameCount();
        hasHover = NamedObject<C>::getProperty("hasHover", true);
    }

    virtual VSTGUI::CBitmap* getBitmapForVariant(const char* variant) const { return selectBitmapBoxBitmap<C>(variant); }
    virtual const char* getVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    VSTGUI::CBitmap* getBitmap() const override { return getBitmapForVariant(getVariant()); }

private:
    static VSTGUI::CRect firstRect(std::int32_t frames)
    {
        VSTGUI::CBitmap* strip = selectBitmapBoxBitmap<C>(VARIANT_NONE);
        if (!strip)
            return VSTGUI::CRect(0, 0, 1, 1);
        // Fewer than one frame would make an empty view; the strip is then one frame.
        const std::int32_t n = frames > 0 ? frames : 1;
        return VSTGUI::CRect(0, 0, strip->getWidth(), static_cast<std::int32_t>(strip->getHeight()) / n);
    }
};

} // namespace Sunfold
