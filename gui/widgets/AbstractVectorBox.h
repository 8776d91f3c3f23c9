#pragma once
// The vector box: a control that draws a filled and stroked rectangle, rounded rectangle or
// ellipse from its style set, over an optional background bitmap, in the variant of its state
// (hover). Subclasses choose the style class and the set per variant. GUI thread only.
#include "gui/style/VectorBoxProperties.h"
#include "gui/view/CControl.h"
#include "gui/widgets/IHoverable.h"

namespace Sunfold {

class AbstractVectorBox : public VSTGUI::CControl, public IHoverable {
public:
    using IProperties = AbstractVectorBoxProperties;

    AbstractVectorBox(const VSTGUI::CRect& rect, std::int32_t tag);
    AbstractVectorBox(const AbstractVectorBox& other);

    VSTGUI_CLASS_METHODS(AbstractVectorBox, CControl)

    // The style set of a variant; null draws nothing.
    virtual const IProperties* getProperties(const char* variant) const = 0;
    virtual VSTGUI::CPoint getBitmapOffset() const { return VSTGUI::CPoint(0, 0); }
    virtual void drawBitmap(VSTGUI::CDrawContext* context);
    virtual const char* getVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    virtual const IProperties* getCurrentProperties() const { return getProperties(getVariant()); }
    // Last chance to change the colours of one draw.
    virtual void adjustColors(VSTGUI::CColor& frameColor, VSTGUI::CColor& fillColor)
    {
        (void)frameColor;
        (void)fillColor;
    }
    virtual VSTGUI::CBitmap* getBitmap() const;
    // False: the bitmap keeps its own size at the top-left corner.
    virtual bool stretchBitmap() const { return true; }

    // Stores the value as it is (no clamping to the range) and redraws.
    void setValue(float value) override;
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void hoverChanged() override { invalid(); }

    bool isHovered() const { return hovered; }
    bool getHasHover() const { return hasHover; }
    void setHasHover(bool value) { hasHover = value; }

protected:
    // The box itself (steps of draw without the final clean mark), for text boxes.
    void drawBox(VSTGUI::CDrawContext* context);
    void setHovered(bool value);

    bool hovered = false; // the mouse is over the box
    bool hasHover = true; // the box follows the mouse entering and leaving
};

} // namespace Sunfold
