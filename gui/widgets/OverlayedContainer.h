#pragma once
// A view container with a look of its own: a background colour (filling the rectangle, or a
// polygon), a border, a background bitmap, an overlay bitmap under or over the children, hover
// tracking, and clicks on empty spots taken as handled. Subclasses give the look. GUI thread only.
#include "gui/style/NamedContainerProperties.h"
#include "gui/view/CViewContainer.h"
#include "gui/widgets/IBorderDrawer.h"
#include "gui/widgets/IHoverable.h"

#include <cstddef>

namespace Sunfold {

class OverlayedContainer : public VSTGUI::CViewContainer, public IHoverable, public IBorderDrawer {
public:
    // The container style record of subclasses that read their look from the style sheet.
    using IProperties = OverlayedContainerProperties;

    explicit OverlayedContainer(const VSTGUI::CRect& rect);

    VSTGUI_CLASS_METHODS(OverlayedContainer, CViewContainer)

    // False: the background bitmap keeps its own size at the top-left corner.
    virtual bool stretchBackgroundBitmap() const { return true; }
    virtual bool overlayOverChildren() const { return true; }
    // True: the border is drawn again over the children.
    virtual bool borderOverChildren() const { return false; }
    virtual VSTGUI::CBitmap* getOverlayBitmap() const { return nullptr; }
    // The points (container coordinates) the background colour fills instead of the rectangle;
    // null and 0 for none.
    virtual const VSTGUI::CPoint* getSolidColorPolygon(std::size_t& count) const
    {
        count = 0;
        return nullptr;
    }
    // The disabled background while set and the container takes no mouse, else the background.
    virtual VSTGUI::CBitmap* getDrawBackground() const { return CViewContainer::getDrawBackground(); }
    virtual void drawBackground(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect)
    {
        drawBackgroundBitmap(context, updateRect, getDrawBackground(), 1.0f);
    }
    virtual void drawBackgroundBitmap(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect,
                                      VSTGUI::CBitmap* bitmap, float alpha);
    // True: a click no child handles is handled here.
    virtual bool absorbsClicks() const { return true; }

    const IBorderProperties* getBorderProperties() const override { return nullptr; }
    void hoverChanged() override { invalid(); }

    void drawBackgroundRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    void drawRect(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    bool isHovered() const { return hovered; }

protected:
    // Draws the overlay bitmap from the background offset into the local rectangle.
    void drawOverlay(VSTGUI::CDrawContext* context, const VSTGUI::CRect& localUpdate);
    void setHovered(bool value);

    bool hovered = false;
    bool hasHover = true;
};

} // namespace Sunfold
