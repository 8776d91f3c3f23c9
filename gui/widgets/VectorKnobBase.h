#pragma once
// The vector knob: a rotary control whose value (0 to 1) sweeps 300 degrees, drawn from its style
// set as a disc (or a film strip), a rotating texture, a value arc, a secondary arc with two
// draggable handles, a lighting overlay and a pointer mark. Subclasses supply the style set per
// variant. GUI thread only.
//
// Angles are degrees from 3 o'clock, growing clockwise on screen: value v sits at v * 300 + 120
// (0 lower left, 0.5 top, 1 lower right). Every arc is swept from its start to its end angle
// with decreasing angle.
#include "gui/style/VectorKnobProperties.h"
#include "gui/widgets/AbstractBitmapBox.h"

#include <cstdint>

namespace Sunfold {

// The angles of the value arc, in degrees.
class KnobArcData {
public:
    virtual ~KnobArcData() = default;
    float arcStart = 60.0f;
    float arcEnd = 120.0f;
};

class VectorKnobBase : public AbstractBitmapBox {
public:
    using IProperties = VectorKnobBaseProperties;

    enum DragTarget : std::int32_t { kDragValue = 0, kDragSecondaryStart = 1, kDragSecondaryEnd = 2 };

    explicit VectorKnobBase(const VSTGUI::CRect& rect, std::int32_t tag = -1);

    VSTGUI_CLASS_METHODS(VectorKnobBase, AbstractBitmapBox)

    // The angle of a value; a value that is not finite counts as 0.
    static float valueToAngle(float value);
    // The point of a value at a radius about a centre.
    static VSTGUI::CPoint valueToPoint(float value, const VSTGUI::CPoint& center, double radius);

    // Pixels of drag that cover the whole range; below 1 counts as 200.
    virtual void setNumSteps(std::int32_t steps) { numSteps = steps; }
    std::int32_t getNumSteps() const { return numSteps; }
    // A user change: sets the value and tells the listener, unless only the end of the edit
    // tells it (notifyOnEndEditOnly).
    virtual void setValueAndNotify(float value);
    virtual const IProperties* getProperties(const char* variant) const = 0;
    virtual const char* getVariant() const { return hovered ? VARIANT_HOVER : VARIANT_NONE; }
    const IProperties* getCurrentProperties() const { return getProperties(getVariant()); }
    virtual float getSecondaryArcStart() const { return secondaryArcStart; }
    virtual float getSecondaryArcEnd() const { return secondaryArcEnd; }
    virtual void setSecondaryArcStart(float value);
    virtual void setSecondaryArcEnd(float value);
    // Hook points after each set of a secondary-arc end.
    virtual void secondaryArcStartChanged() {}
    virtual void secondaryArcEndChanged() {}
    bool hasSecondaryArc() const;
    // 0 unipolar, 1 bipolar, 2 pointer; other numbers keep the angles as they are.
    virtual void setKnobMode(std::int32_t mode);
    std::int32_t getKnobMode() const { return knobMode; }
    virtual void setInverted(std::int32_t inverted);
    std::int32_t getInverted() const { return invert; }
    // The value as a percentage, truncated ("%d").
    virtual void valueToText(char* text, std::size_t size) const;
    float getArcStart() const { return arc.arcStart; }
    float getArcEnd() const { return arc.arcEnd; }
    void setArcStart(float angle) { arc.arcStart = angle; }
    void setArcEnd(float angle) { arc.arcEnd = angle; }

    bool notifyOnEndEditOnly = false;

    // ---- CControl ----
    void setValue(float value) override;
    void draw(VSTGUI::CDrawContext* context) override;
    bool attached(VSTGUI::CView* parent) override;
    bool removed(VSTGUI::CView* parent) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;
    void endEdit() override;
    void setMin(float value) override;
    void setMax(float value) override;
    VSTGUI::CBitmap* getBitmap() const override;

    std::int32_t getDragTarget() const { return dragTarget; }
    const VSTGUI::CPoint& getStartHandleMidpoint() const { return startHandleMid; }
    const VSTGUI::CPoint& getEndHandleMidpoint() const { return endHandleMid; }

protected:
    // The mouse handlers' work; the public handlers turn a style error into "not handled" and
    // close the gesture's edit.
    virtual VSTGUI::CMouseEventResult mouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult mouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    virtual VSTGUI::CMouseEventResult mouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons);
    // The drag and every edit still open end (a removed or failed control leaves the host no open
    // gesture).
    void endAllEdits();
    void updateArcAngles();
    void drawKnob(VSTGUI::CDrawContext* context, const IProperties& style);

    std::int32_t numSteps = 100;
    KnobArcData arc;
    VSTGUI::CPoint downPoint;
    VSTGUI::CPoint lastPoint;
    float startValue = 0.0f;
    std::int32_t knobMode = 0;
    std::int32_t invert = 0;
    float stepPerPixel = 0.0f;
    std::int32_t dragTarget = kDragValue;
    // From a press that begins a drag (not a Ctrl-click) to its release: moves act only then.
    bool dragging = false;
    VSTGUI::CPoint startHandleMid;
    VSTGUI::CPoint endHandleMid;
    float secondaryArcStart = 0.0f;
    float secondaryArcEnd = 0.0f;
};

} // namespace Sunfold
