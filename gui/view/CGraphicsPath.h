#pragma once
// A vector path made by a draw context: lines, curves, arcs, rectangles and ellipses, filled or
// stroked by CDrawContext::drawGraphicsPath. Release it with forget().
#include "gui/view/CBaseObject.h"
#include "gui/view/CGraphicsTransform.h"
#include "gui/view/CRect.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace VSTGUI {

class CGraphicsPath : public CBaseObject {
public:
    CGraphicsPath() = default;
    VSTGUI_CLASS_METHODS(CGraphicsPath, CBaseObject)

    // An elliptical arc inside rect from startAngle to endAngle (degrees from 3 o'clock,
    // clockwise on screen); clockwise false sweeps with decreasing angle.
    void addArc(const CRect& rect, double startAngle, double endAngle, bool clockwise);
    void addEllipse(const CRect& rect);
    void addRect(const CRect& rect);
    void addRoundRect(const CRect& rect, CCoord radius);
    void beginSubpath(const CPoint& start);
    void addLine(const CPoint& to);
    void addCurve(const CPoint& control1, const CPoint& control2, const CPoint& end);
    void closeSubpath();
    void addPath(const CGraphicsPath& other, const CGraphicsTransform* transform = nullptr);

    bool isEmpty() const { return elements_.empty(); }
    // Bounds of the points the path passes through (control points included).
    CRect getBoundingBox() const;

    // Appends the path to the current path of a cairo context.
    void replay(cairo_t* cr) const;

private:
    enum class Kind { Arc, Ellipse, Rect, RoundRect, Begin, Line, Curve, Close };
    struct Element {
        Kind kind;
        CRect rect;
        CPoint p1, p2, p3;
        double a1 = 0.0, a2 = 0.0;
        bool clockwise = false;
    };
    std::vector<Element> elements_;
};

} // namespace VSTGUI
