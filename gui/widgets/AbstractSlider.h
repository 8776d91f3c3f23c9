#pragma once
// The slider (fader): a strip with an optional fill and a handle, horizontal or vertical,
// unipolar or bipolar (filled from the middle), continuous or quantised to a number of
// positions. Its look and geometry come from two style sets that subclasses supply. A drag is
// one edit; the listener hears every move. GUI thread only.
#include "gui/style/SliderProperties.h"
#include "gui/view/CControl.h"
#include "gui/widgets/IHoverable.h"

#include <string>

namespace Sunfold {

class AbstractSlider : public VSTGUI::CControl, public IHoverable {
public:
    using IProperties = AbstractSliderProperties;
    using IGlobalProperties = AbstractSliderGlobalProperties;

    // The margin inside the handle range that a press must fall within (outside the handle).
    static constexpr double kRangeMargin = 2.0;

    explicit AbstractSlider(const VSTGUI::CRect& rect, std::int32_t tag = -1);

    VSTGUI_CLASS_METHODS(AbstractSlider, CControl)

    virtual const char* getVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    virtual float getFillValue() const { return getValue(); }
    // A user change: sets the value and tells the listener, changed or not.
    virtual void setValueAndNotify(float value);
    const IProperties* getCurrentProperties() const { return getProperties(getVariant()); }
    virtual const IProperties* getProperties(const char* variant) const = 0;
    virtual const IGlobalProperties* getGeometry() const = 0;
    virtual VSTGUI::CColor getFillColor() const = 0;
    virtual VSTGUI::CBitmap* getFillBitmap() const = 0;
    virtual void drawCaption(VSTGUI::CDrawContext* context, const std::string& text, VSTGUI::CHoriTxtAlign align);
    virtual void drawFill(VSTGUI::CDrawContext* context);
    virtual void drawHandle(VSTGUI::CDrawContext* context);
    virtual void updateRects();

    void setBipolar(bool value);
    bool isBipolar() const { return bipolar; }
    // Positions including both ends; 1 or less is continuous.
    void setNumSteps(std::int32_t steps) { numSteps = steps; }
    std::int32_t getNumSteps() const { return numSteps; }
    void setCaption(const std::string& text);
    const std::string& getCaption() const { return caption; }

    const VSTGUI::CRect& getStripRect() const { return stripRect; }
    const VSTGUI::CRect& getFillRect() const { return fillRect; }
    const VSTGUI::CRect& getHandleRect() const { return handleRect; }
    // The area the handle travels in (parent coordinates).
    VSTGUI::CRect getRangeRect() const;

    // ---- CControl ----
    void draw(VSTGUI::CDrawContext* context) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseEntered(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseExited(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;
    bool removed(VSTGUI::CView* parent) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    // A value different from the current one (a NaN always is) moves the handle and fill.
    void setValue(float value) override;
    float getDefaultValue() const override { return 0.0f; }
    void hoverChanged() override { invalid(); }

protected:
    virtual VSTGUI::CMouseEventResult mouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult mouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    void setHovered(bool value);

    bool hovered = false;
    bool hasHover = true;
    // From a press that begins a drag (not a Ctrl-click) to its release: moves act only then.
    bool dragging = false;
    std::int32_t numSteps = 0;
    bool bipolar = false;
    VSTGUI::CRect stripRect;
    VSTGUI::CRect fillRect;
    VSTGUI::CRect handleRect;
    std::string caption;
};

} // namespace Sunfold
