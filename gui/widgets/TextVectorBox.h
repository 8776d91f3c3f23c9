/*
 * Draws a box and a text whose look follows the control's value and the hover state. getVariant()
 * picks the variant, from which font, colour, alignment and text geometry are looked up, and
 * draw() paints box and text in the order drawBoxBeforeText() gives. Subclasses change single
 * steps through virtual hooks, which drawText() calls in a fixed order: colour, text, rectangle,
 * then clipping. Drawing works on a copy, so the stored text stays as it was set.
 */
#pragma once
// A vector box with one line of text, in four variants: plain and hover, and while the value is
// exactly 1.0 selected and selected hover. GUI thread only.
#include "gui/style/TextVectorBoxProperties.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFontDesc.h"
#include "gui/widgets/VectorBox.h"

#include <cstdint>
#include <string>

namespace Sunfold {

template <const char* const* C>
class TextVectorBox : public VectorBox<C> {
public:
    using PropertiesBase = TextVectorBoxPropertiesBase;
    using IProperties = AbstractVectorBox::IProperties;

    TextVectorBox() = default;
    TextVectorBox(const TextVectorBox& other) = default;

    virtual void setText(const std::string& value)
    {
        text = value;
        this->setDirty(true);
    }
    // A null pointer is the empty text.
    virtual void setText(const char* value) { setText(std::string(value ? value : "")); }
    const std::string& getText() const { return text; }

    void setTextAlpha(std::uint8_t alpha) { textAlpha = alpha; }
    std::uint8_t getTextAlpha() const { return textAlpha; }

    // False: the text is drawn first and the box over it.
    virtual bool drawBoxBeforeText() const { return true; }
    virtual bool drawStrikeThrough() const { return false; }
    virtual bool clipText() const { return false; }
    // Called after textAlpha has been applied, so an override has the last word on the alpha too.
    virtual void adjustTextColor(VSTGUI::CColor& color) { (void)color; }
    // Works on the copy that will be drawn.
    virtual void adjustText(std::string& value) { (void)value; }
    virtual void adjustTextRect(VSTGUI::CRect& rect)
    {
        const PropertiesBase* t = getTextProperties(this->getVariant());
        if (!t)
            return;
        // The position moves the left and top edges, the padding both sides: a box 0, 0, 100, 20
        // with position 4, 2 and padding 6 gives 10, 2, 94, 20.
        rect.left += t->textPosition.x + t->horizontalPadding;
        rect.top += t->textPosition.y;
        rect.right -= t->horizontalPadding;
    }
    virtual bool hasSelectedVariants() const { return true; }
    virtual const PropertiesBase* getTextProperties(const char* variant) const
    {
        return selectTextVectorBoxProperties<C>(variant);
    }
    virtual VSTGUI::CFontDesc* getFont(const char* variant) const
    {
        const IProperties* p = this->getProperties(variant);
        return p ? p->font.get() : nullptr;
    }
    virtual VSTGUI::CHoriTxtAlign getTextAlign(const char* variant) const
    {
        const PropertiesBase* t = getTextProperties(variant);
        return t ? t->align : VSTGUI::kCenterText;
    }

    const char* getVariant() const override
    {
        // An exact comparison: a value of 0.99 still counts as not selected.
        if (hasSelectedVariants() && this->getValue() == 1.0f)
            return this->hovered ? VARIANT_SELECTED_HOVER : VARIANT_SELECTED;
        return this->hovered ? VARIANT_HOVER : VARIANT_NONE;
    }
    const IProperties* getProperties(const char* variant) const override
    {
        return selectTextBoxProperties<C>(variant);
    }

    void draw(VSTGUI::CDrawContext* context) override
    {
        if (drawBoxBeforeText())
            this->drawBox(context);
        // Empty text skips drawText() and the hooks called there, so adjustText() cannot supply
        // words for an empty box.
        if (!text.empty())
            drawText(context);
        if (!drawBoxBeforeText())
            this->drawBox(context);
        this->setDirty(false);
    }

protected:
    void drawText(VSTGUI::CDrawContext* context)
    {
        const char* variant = this->getVariant();
        const IProperties* p = this->getCurrentProperties();
        context->setFont(getFont(variant), 0, -1);
        VSTGUI::CColor color = p ? p->foregroundColor : VSTGUI::kTransparentCColor;
        // A colour equal to kTransparentCColor keeps its zero alpha; without this test textAlpha
        // would make such text visible. Any other colour loses its own alpha to textAlpha.
        if (color != VSTGUI::kTransparentCColor)
            color.alpha = textAlpha;
        adjustTextColor(color);
        context->setFontColor(color);
        std::string shown = text;
        adjustText(shown);
        VSTGUI::CRect textRect = this->getViewSize();
        adjustTextRect(textRect);
        VSTGUI::CRect savedClip;
        // Asked again after drawing to decide on restoring the clip, so an override must give the
        // same answer both times within one draw.
        if (clipText()) {
            context->getClipRect(savedClip);
            // Narrowed, never widened: the text stays inside what the container lets us draw.
            VSTGUI::CRect clip(textRect);
            clip.bound(savedClip);
            context->setClipRect(clip);
        }
        context->drawString(shown, textRect, getTextAlign(variant), true);
        if (drawStrikeThrough()) {
            const VSTGUI::CCoord w = context->getStringWidth(shown);
            // Assumes centred text and reaches 4 units past it on each side: in a box 100 wide, a
            // text 40 wide gives (100 - 40) / 2 - 4 = 26, so with a text rectangle from 0 to 100
            // the line runs from 26 to 74 across text lying at 30 to 70.
            const auto inset = static_cast<std::int32_t>((this->getWidth() - w) / 2) - 4;
            const auto y = static_cast<std::int32_t>((textRect.top + textRect.bottom) / 2);
            context->setLineWidth(2);
            context->setDrawMode(VSTGUI::kAntiAliasing);
            context->setFrameColor(context->getFontColor());
            context->drawLine(VSTGUI::CPoint(textRect.left + inset, y), VSTGUI::CPoint(textRect.right - inset, y));
        }
        if (clipText())
            context->setClipRect(savedClip);
    }

    std::string text;               // shown in the box
    std::uint8_t textAlpha = 255;   // replaces the text colour's alpha (unless transparent)
};

} // namespace Sunfold
