/*
 * Maps points and rectangles through a 2 by 3 matrix that is built up step by step. The scale and
 * rotate builders multiply their matrix in from the left through operator*, while translate adds
 * to the offset directly. They change the object and return it, so calls can be chained, and the
 * order of the calls changes the result.
 */
#pragma once
// An affine transform of the plane: x' = m11·x + m12·y + dx, y' = m21·x + m22·y + dy.
// Each builder applies its step after the steps already in the transform. Angles are degrees,
// clockwise on screen (y grows downward).
#include "gui/view/CRect.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI {

struct CGraphicsTransform {
    double m11 = 1.0, m12 = 0.0, m21 = 0.0, m22 = 1.0, dx = 0.0, dy = 0.0;

    CGraphicsTransform() = default;
    CGraphicsTransform(double a11, double a12, double a21, double a22, double tx, double ty)
        : m11(a11), m12(a12), m21(a21), m22(a22), dx(tx), dy(ty) {}

    CGraphicsTransform& translate(double x, double y)
    {
        dx += x;
        dy += y;
        return *this;
    }
    CGraphicsTransform& translate(const CPoint& p) { return translate(p.x, p.y); }
    // The offset is scaled too: translate by 10 and then scale by 2 takes x = 1 to 22, while the
    // reverse order gives 12.
    CGraphicsTransform& scale(double sx, double sy) { return *this = CGraphicsTransform(sx, 0, 0, sy, 0, 0) * *this; }
    CGraphicsTransform& rotate(double degrees)
    {
        const double r = degrees * M_PI / 180.0;
        const double c = std::cos(r);
        const double s = std::sin(r);
        return *this = CGraphicsTransform(c, -s, s, c, 0, 0) * *this;
    }
    // Rotation about a centre.
    CGraphicsTransform& rotate(double degrees, const CPoint& center)
    {
        // Moves the centre to the origin, turns, and moves it back. Turning (12, 10) by 90 degrees
        // about (10, 10) goes through (2, 0) and (0, 2) to (10, 12).
        translate(-center.x, -center.y);
        rotate(degrees);
        return translate(center.x, center.y);
    }

    // The comparison is exact, so a full turn built with rotate may miss identity through
    // rounding.
    bool isIdentity() const { return m11 == 1.0 && m12 == 0.0 && m21 == 0.0 && m22 == 1.0 && dx == 0.0 && dy == 0.0; }
    bool isTranslation() const { return m11 == 1.0 && m12 == 0.0 && m21 == 0.0 && m22 == 1.0; }

    CPoint transform(const CPoint& p) const { return {m11 * p.x + m12 * p.y + dx, m21 * p.x + m22 * p.y + dy}; }
    // The bounding box of the transformed rectangle.
    CRect transform(const CRect& r) const
    {
        // All four corners are needed because a rotation can make any of them the extreme one. A
        // 100 by 50 rectangle at the origin, turned by 90 degrees, spans -50 to 0 across and 0 to
        // 100 down.
        const CPoint a = transform(r.getTopLeft());
        const CPoint b = transform(r.getTopRight());
        const CPoint c = transform(r.getBottomLeft());
        const CPoint d = transform(r.getBottomRight());
        return CRect(std::min({a.x, b.x, c.x, d.x}), std::min({a.y, b.y, c.y, d.y}), std::max({a.x, b.x, c.x, d.x}),
                     std::max({a.y, b.y, c.y, d.y}));
    }

    CGraphicsTransform inverse() const
    {
        // A zero determinant means the plane was flattened and cannot be restored; the result is
        // then the identity.
        const double det = m11 * m22 - m12 * m21;
        if (det == 0.0)
            return {};
        const double i11 = m22 / det, i12 = -m12 / det, i21 = -m21 / det, i22 = m11 / det;
        // The offset is undone after the inverse matrix is applied: for x' = 2x + 10 the inverse
        // is 0.5x' - 5.
        return {i11, i12, i21, i22, -(i11 * dx + i12 * dy), -(i21 * dx + i22 * dy)};
    }

    // (a * b)(p) = a(b(p)): b first, then a.
    friend CGraphicsTransform operator*(const CGraphicsTransform& a, const CGraphicsTransform& b)
    {
        return {a.m11 * b.m11 + a.m12 * b.m21, a.m11 * b.m12 + a.m12 * b.m22,
                a.m21 * b.m11 + a.m22 * b.m21, a.m21 * b.m12 + a.m22 * b.m22,
                a.m11 * b.dx + a.m12 * b.dy + a.dx, a.m21 * b.dx + a.m22 * b.dy + a.dy};
    }
    friend bool operator==(const CGraphicsTransform& a, const CGraphicsTransform& b)
    {
        return a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 && a.dx == b.dx && a.dy == b.dy;
    }
};

} // namespace VSTGUI
