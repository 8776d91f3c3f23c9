/*
 * Holds an x/y pair whose changing operations funnel into offset and return the point itself, so
 * calls can be chained.
 */
#pragma once
// A point of the view layer, in pixels. Integer coordinates are pixel edges.

namespace VSTGUI {

using CCoord = double;

struct CPoint {
    CCoord x = 0.0;
    CCoord y = 0.0;

    constexpr CPoint() = default;
    constexpr CPoint(CCoord px, CCoord py) : x(px), y(py) {}

    CPoint& offset(CCoord dx, CCoord dy)
    {
        x += dx;
        y += dy;
        return *this;
    }
    // Calling p.offset(p) is harmless: both coordinates are copied as arguments before either one
    // changes.
    CPoint& offset(const CPoint& by) { return offset(by.x, by.y); }
    CPoint& offsetInverse(const CPoint& by) { return offset(-by.x, -by.y); }
    CPoint& operator()(CCoord px, CCoord py)
    {
        x = px;
        y = py;
        return *this;
    }

    CPoint& operator+=(const CPoint& p) { return offset(p); }
    CPoint& operator-=(const CPoint& p) { return offsetInverse(p); }
    // The left operand is taken by value, so the sum changes a copy and not the caller's point.
    friend CPoint operator+(CPoint a, const CPoint& b) { return a += b; }
    friend CPoint operator-(CPoint a, const CPoint& b) { return a -= b; }
    friend bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(const CPoint& a, const CPoint& b) { return !(a == b); }
};

} // namespace VSTGUI
