#pragma once
// The bitmap box: a control that shows one frame of a vertical film strip (frames stacked top to
// bottom, each one view high), chosen by its value while the strip has more than one frame.
// GUI thread only.
#include "gui/view/CControl.h"
#include "gui/widgets/IHoverable.h"

#include <cstdint>

namespace Sunfold {

class AbstractBitmapBox : public VSTGUI::CControl, public IHoverable {
public:
    AbstractBitmapBox(const VSTGUI::CRect& rect, std::int32_t tag);
    AbstractBitmapBox(const AbstractBitmapBox& other) = default;

    VSTGUI_CLASS_METHODS(AbstractBitmapBox, CControl)

    // Clamped into the strip; while multi-frame the value follows (the listener is not told).
    virtual void setFrame(std::int32_t index);
    // True: only the strip's opaque pixels (of frame 0) hit.
    virtual bool usePixelHitTest() const { return false; }
    virtual bool isMultiFrame() const { return numFrames > 1; }
    virtual std::int32_t valueToFrame(float value) const;
    virtual float frameToValue(std::int32_t index) const;
    virtual VSTGUI::CBitmap* getBitmap() const = 0;
    // True: between two frames both are drawn, the upper one by the remainder.
    virtual bool interpolateFrames() const { return false; }
    virtual float getDrawAlpha() const { return 1.0f; }
    virtual float getFrameValue() const { return getValue(); }

    void setValue(float value) override;
    void draw(VSTGUI::CDrawContext* context) override;
    bool hitTest(const VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons = -1) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    void hoverChanged() override { invalid(); }

    std::int32_t getFrameIndex() const { return frame; }
    std::int32_t getNumFrames() const { return numFrames; }
    bool isHovered() const { return hovered; }

protected:
    // Recounts the frames from the strip and the view height and re-picks the frame.
    void updateFrameCount();
    void drawFrame(VSTGUI::CDrawContext* context, VSTGUI::CBitmap* strip, std::int32_t index, float alpha);
    void setHovered(bool value);

    bool hovered = false;
    bool hasHover = true;
    std::int32_t numFrames = 1; // at least 1
    std::int32_t frame = 0;     // the frame shown
};

} // namespace Sunfold
