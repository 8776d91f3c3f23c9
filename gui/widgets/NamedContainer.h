#pragma once
// A container whose look comes from the style class C: background, overlay, polygon and drawing
// order from the container set of its variant, the border from the border set. GUI thread only.
#include "gui/style/NamedContainerProperties.h"
#include "gui/widgets/OverlayedContainer.h"

namespace Sunfold {

template <const char* const* C>
class NamedContainer : public OverlayedContainer, public NamedObject<C> {
public:
    template <const char* const* V>
    using Properties = NamedContainerProperties<C, V>;
    using IProperties = OverlayedContainerProperties;

    explicit NamedContainer(const VSTGUI::CRect& rect) : OverlayedContainer(rect)
    {
        hasHover = applyNamedContainerProperties<C>(*this, getContainerProperties(getVariant()));
    }

    virtual const char* getVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    virtual const IProperties* getContainerProperties(const char* variant) const
    {
        return selectNamedContainerProperties<C>(variant);
    }

    bool stretchBackgroundBitmap() const override
    {
        const IProperties* p = current();
        return p ? p->stretchBackgroundBitmap : true;
    }
    bool overlayOverChildren() const override
    {
        const IProperties* p = current();
        return p ? p->overlayOverChilds : true;
    }
    bool borderOverChildren() const override
    {
        const IProperties* p = current();
        return p && p->borderOverChilds;
    }
    VSTGUI::CBitmap* getOverlayBitmap() const override
    {
        const IProperties* p = current();
        return p ? p->overlayBitmap.get() : nullptr;
    }
    const VSTGUI::CPoint* getSolidColorPolygon(std::size_t& count) const override
    {
        const IProperties* p = current();
        count = p ? p->solidColorPolygon.size() : 0;
        return count > 0 ? p->solidColorPolygon.data() : nullptr;
    }
    VSTGUI::CColor getBackgroundColor() const override
    {
        const IProperties* p = current();
        return p ? p->backgroundColor : OverlayedContainer::getBackgroundColor();
    }
    const IBorderProperties* getBorderProperties() const override { return selectBorderProperties<C>(getVariant()); }

    // The look of the new variant (background, transparency, "hasHover"), then a redraw.
    void hoverChanged() override
    {
        hasHover = applyNamedContainerProperties<C>(*this, getContainerProperties(getVariant()));
        invalid();
    }

private:
    const IProperties* current() const { return getContainerProperties(getVariant()); }
};

} // namespace Sunfold
