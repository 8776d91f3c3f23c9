/*
 * Records drawing shapes as a list of elements and turns them into cairo path calls on demand. The
 * add methods and the subpath methods append elements without touching cairo; replay walks the
 * list in order and issues the matching calls, and getBoundingBox walks the same list for its
 * extent. Order matters, because lines, curves and arcs continue from the point the previous
 * element left. Replay neither fills nor strokes, so the caller does that afterwards.
 */
#include "gui/view/CGraphicsPath.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace VSTGUI {

namespace {

double radians(double degrees)
{
    return degrees * M_PI / 180.0;
}

// Adds a unit circle arc under a translated and scaled matrix, which makes it an ellipse filling
// r. An empty or non-finite rectangle or angle adds nothing; a zero scale would put the cairo
// context into an error state.
void ellipticArc(cairo_t* cr, const CRect& r, double start, double end, bool clockwise)
{
    const CPoint c = r.getCenter();
    const double rx = r.getWidth() / 2.0;
    const double ry = r.getHeight() / 2.0;
    if (!(rx > 0.0) || !(ry > 0.0) || !std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(start) ||
        !std::isfinite(end))
        return;
    // At most one turn: the sweep in the drawing direction, taken modulo a full circle unless it
    // is a full circle or more (cairo would trace every turn of a huge sweep).
    double sweep = clockwise ? end - start : start - end;
    // Clockwise from 350 to 10 gives a sweep of -340, which becomes 20, so the arc ends at 370.
    // Counterclockwise from 0 to 270 gives -270, which becomes 90, so it ends at -90.
    if (sweep >= 360.0) {
        sweep = 360.0;
    } else if (sweep < 0.0) {
        sweep = std::fmod(sweep, 360.0);
        if (sweep < 0.0)
            sweep += 360.0;
    }
    // A start of 725 becomes 5. The end is rebuilt from the sweep and so lies on the drawing side
    // of the start, which keeps cairo from adding turns of its own.
    start = std::fmod(start, 360.0);
    end = clockwise ? start + sweep : start - sweep;
    cairo_save(cr);
    cairo_translate(cr, c.x, c.y);
    cairo_scale(cr, rx, ry);
    if (clockwise)
        cairo_arc(cr, 0.0, 0.0, 1.0, radians(start), radians(end));
    else
        cairo_arc_negative(cr, 0.0, 0.0, 1.0, radians(start), radians(end));
    // Points already added keep their place when the matrix is restored, and a later stroke gets a
    // pen that is not stretched by the ellipse's scale.
    cairo_restore(cr);
}

} // namespace

void CGraphicsPath::addArc(const CRect& rect, double startAngle, double endAngle, bool clockwise)
{
    Element e{Kind::Arc, rect, {}, {}, {}, startAngle, endAngle, clockwise};
    elements_.push_back(e);
}

void CGraphicsPath::addEllipse(const CRect& rect)
{
    elements_.push_back({Kind::Ellipse, rect, {}, {}, {}});
}

void CGraphicsPath::addRect(const CRect& rect)
{
    elements_.push_back({Kind::Rect, rect, {}, {}, {}});
}

void CGraphicsPath::addRoundRect(const CRect& rect, CCoord radius)
{
    // The radius travels in a1, the field that holds the start angle for arcs. It is stored as
    // given and limited only in replay.
    Element e{Kind::RoundRect, rect, {}, {}, {}};
    e.a1 = radius;
    elements_.push_back(e);
}

void CGraphicsPath::beginSubpath(const CPoint& start)
{
    elements_.push_back({Kind::Begin, {}, start, {}, {}});
}

void CGraphicsPath::addLine(const CPoint& to)
{
    elements_.push_back({Kind::Line, {}, to, {}, {}});
}

void CGraphicsPath::addCurve(const CPoint& control1, const CPoint& control2, const CPoint& end)
{
    elements_.push_back({Kind::Curve, {}, control1, control2, end});
}

void CGraphicsPath::closeSubpath()
{
    elements_.push_back({Kind::Close, {}, {}, {}, {}});
}

void CGraphicsPath::addPath(const CGraphicsPath& other, const CGraphicsTransform* transform)
{
    if (!transform) {
        elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
        return;
    }
    // Shapes given by rectangles keep their axis alignment only under translation and scale;
    // that is all the layer's callers use.
    for (Element e : other.elements_) {
        // The loop variable is a copy, so the other path stays as it was. All points are mapped
        // whatever the kind, since replay reads only those its kind uses.
        e.rect = transform->transform(e.rect);
        e.p1 = transform->transform(e.p1);
        e.p2 = transform->transform(e.p2);
        e.p3 = transform->transform(e.p3);
        elements_.push_back(e);
    }
}

// The first rectangle replaces box outright, so its initial value never widens the result. A path
// without points returns a default CRect.
CRect CGraphicsPath::getBoundingBox() const
{
    bool any = false;
    CRect box;
    auto add = [&](const CRect& r) {
        if (!any) {
            box = r;
            any = true;
            return;
        }
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    };
    for (const Element& e : elements_) {
        switch (e.kind) {
        case Kind::Arc:
        case Kind::Ellipse:
        case Kind::Rect:
        case Kind::RoundRect:
            // An arc counts with its whole rectangle, even when it sweeps only part of the
            // ellipse.
            add(e.rect);
            break;
        case Kind::Begin:
        case Kind::Line:
            add(CRect(e.p1.x, e.p1.y, e.p1.x, e.p1.y));
            break;
        case Kind::Curve:
            add(CRect(e.p1.x, e.p1.y, e.p1.x, e.p1.y));
            add(CRect(e.p2.x, e.p2.y, e.p2.x, e.p2.y));
            add(CRect(e.p3.x, e.p3.y, e.p3.x, e.p3.y));
            break;
        case Kind::Close:
            break;
        }
    }
    return box;
}

void CGraphicsPath::replay(cairo_t* cr) const
{
    for (const Element& e : elements_) {
        switch (e.kind) {
        case Kind::Arc:
            // No new subpath is started here, so cairo joins an existing current point to the
            // arc's start with a straight line.
            ellipticArc(cr, e.rect, e.a1, e.a2, e.clockwise);
            break;
        case Kind::Ellipse:
            // Without this, a line would run from the previous current point to the ellipse's
            // start at 3 o'clock.
            cairo_new_sub_path(cr);
            ellipticArc(cr, e.rect, 0.0, 360.0, true);
            cairo_close_path(cr);
            break;
        case Kind::Rect:
            cairo_rectangle(cr, e.rect.left, e.rect.top, e.rect.getWidth(), e.rect.getHeight());
            break;
        case Kind::RoundRect: {
            const CRect& r = e.rect;
            // The radius is held to half the shorter side so that corners cannot overlap: 15 in a
            // 100 by 20 rectangle becomes 10.
            const double radius = std::min({e.a1, r.getWidth() / 2.0, r.getHeight() / 2.0});
            if (radius <= 0.0) {
                cairo_rectangle(cr, r.left, r.top, r.getWidth(), r.getHeight());
                break;
            }
            cairo_new_sub_path(cr);
            // The corners run clockwise from the top right. Cairo links each arc to the next with
            // a straight edge, and closing the path draws the top edge.
            cairo_arc(cr, r.right - radius, r.top + radius, radius, radians(-90.0), 0.0);
            cairo_arc(cr, r.right - radius, r.bottom - radius, radius, 0.0, radians(90.0));
            cairo_arc(cr, r.left + radius, r.bottom - radius, radius, radians(90.0), radians(180.0));
            cairo_arc(cr, r.left + radius, r.top + radius, radius, radians(180.0), radians(270.0));
            cairo_close_path(cr);
            break;
        }
        case Kind::Begin:
            cairo_move_to(cr, e.p1.x, e.p1.y);
            break;
        case Kind::Line:
            cairo_line_to(cr, e.p1.x, e.p1.y);
            break;
        case Kind::Curve:
            cairo_curve_to(cr, e.p1.x, e.p1.y, e.p2.x, e.p2.y, e.p3.x, e.p3.y);
            break;
        case Kind::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

} // namespace VSTGUI
