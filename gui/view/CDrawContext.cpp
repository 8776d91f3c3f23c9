/*
 * Draws shapes, paths, bitmaps and text on a cairo context. Fonts, colours, line settings and the
 * clip sit in a state that can be saved and restored, while the transform has a stack of its own.
 * The clip is stored in device coordinates and handed to cairo whenever it changes; the transform
 * is installed afresh by each drawing call. Most shapes run beginShape(), add their outline and
 * end with finishPath(), which fills before it strokes. Pixel areas can also be set aside and
 * written back later.
 */
#include "gui/view/CDrawContext.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CGraphicsPath.h"
#include "gui/view/PlatformFont.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace VSTGUI {

namespace {

// The font of a context that was given none.
CFontDesc* defaultFont()
{
    // Created on first use and kept for the rest of the process.
    static CFontDesc* font = new CFontDesc("sans-serif", 12);
    return font;
}

bool isOddWidth(CCoord width)
{
    // True for 1 and 3, false for 2 and 1.5; callers use it to decide on a half-pixel shift.
    const double rounded = std::round(width);
    return rounded == width && static_cast<long long>(rounded) % 2 == 1;
}

} // namespace

// Takes a cairo reference of its own, which the destructor drops; the caller keeps its own.
CDrawContext::CDrawContext(cairo_t* cr, const CRect& surfaceRect) : cr_(cairo_reference(cr)), surfaceRect_(surfaceRect)
{
    state_.deviceClip = surfaceRect_;
    applyClip();
}

CDrawContext::~CDrawContext()
{
    cairo_destroy(cr_);
}

void CDrawContext::setFont(CFontDesc* font, CCoord size, std::int32_t style)
{
    if (!font) {
        state_.font.reset();
        return;
    }
    // A size of 0 or less, or a negative style, means the font's own value.
    const CCoord wantedSize = size > 0 ? size : font->getSize();
    const std::int32_t wantedStyle = style >= 0 ? style : font->getStyle();
    if (wantedSize == font->getSize() && wantedStyle == font->getStyle()) {
        state_.font.reset(font);
        return;
    }
    // Only the latest derived font is kept, so repeated calls with the same name, size and style
    // reuse it. Passing true adopts the creation reference instead of adding a second one.
    if (!derivedFont_ || derivedFont_->getName() != font->getName() || derivedFont_->getSize() != wantedSize ||
        derivedFont_->getStyle() != wantedStyle)
        derivedFont_ = SharedPointer<CFontDesc>(new CFontDesc(font->getName(), wantedSize, wantedStyle), true);
    state_.font = derivedFont_;
}

// ---- Clip ----

void CDrawContext::setClipRect(const CRect& clip)
{
    // Converted with the transform in force now; later transform changes do not move the clip.
    state_.deviceClip = transform_.transform(clip);
    const CRect& c = state_.deviceClip;
    // Infinite or NaN edges are replaced before they can reach cairo's clip path.
    if (!std::isfinite(c.left) || !std::isfinite(c.top) || !std::isfinite(c.right) || !std::isfinite(c.bottom))
        state_.deviceClip = CRect();
    state_.deviceClip.bound(surfaceRect_);
    applyClip();
}

CRect& CDrawContext::getClipRect(CRect& clip) const
{
    // Gives the clip in current drawing coordinates: under a scale of 2, a device clip of 0 to 200
    // comes back as 0 to 100.
    clip = transform_.inverse().transform(state_.deviceClip);
    return clip;
}

void CDrawContext::resetClipRect()
{
    state_.deviceClip = surfaceRect_;
    applyClip();
}

void CDrawContext::applyClip()
{
    // cairo can only narrow an existing clip, so it is reset before the new one is set. The
    // identity matrix is needed because the rectangle is already in device coordinates; it stays
    // installed until a drawing call sets its own.
    cairo_reset_clip(cr_);
    cairo_identity_matrix(cr_);
    const CRect& c = state_.deviceClip;
    cairo_rectangle(cr_, c.left, c.top, c.getWidth(), c.getHeight());
    cairo_clip(cr_);
}

void CDrawContext::saveGlobalState()
{
    // transform_ is not part of this state; pushTransform() and popTransform() handle it
    // separately.
    stateStack_.push_back(state_);
}

void CDrawContext::restoreGlobalState()
{
    if (stateStack_.empty())
        return;
    // Compared before the saved state is moved out, so cairo's clip is rebuilt only when it
    // differs.
    const bool clipChanged = stateStack_.back().deviceClip != state_.deviceClip;
    state_ = std::move(stateStack_.back());
    stateStack_.pop_back();
    if (clipChanged)
        applyClip();
}

void CDrawContext::restoreGlobalStateTo(std::size_t depth)
{
    if (depth >= stateStack_.size())
        return;
    // Drops the states above the wanted one, then restores that one: with five saved and depth 2,
    // three remain, and restoring the third leaves two.
    stateStack_.resize(depth + 1);
    restoreGlobalState();
}

// ---- Pixels kept aside ----

void CDrawContext::pushPixels(const CRect& rect)
{
    // Slots stay in the vector after a pop, so later pushes reuse their buffers.
    if (pixelDepth_ == savedPixels_.size())
        savedPixels_.emplace_back();
    SavedPixels& saved = savedPixels_[pixelDepth_++];
    // Width 0 marks a slot without pixels. The depth has already grown, so the early returns below
    // still pair with a pop.
    saved.width = saved.height = 0;
    cairo_surface_t* target = cairo_get_target(cr_);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
        return;
    CRect d = transform_.transform(rect);
    if (!std::isfinite(d.left) || !std::isfinite(d.top) || !std::isfinite(d.right) || !std::isfinite(d.bottom))
        return;
    // Bounding by the clip and then by the surface keeps the row copies inside the image memory.
    d.bound(state_.deviceClip);
    d.bound(CRect(0, 0, cairo_image_surface_get_width(target), cairo_image_surface_get_height(target)));
    // Partly covered pixels are included: 2.3 to 5.1 becomes 2 to 6, four pixels wide.
    const int x0 = static_cast<int>(std::floor(d.left));
    const int y0 = static_cast<int>(std::floor(d.top));
    const int x1 = static_cast<int>(std::ceil(d.right));
    const int y1 = static_cast<int>(std::ceil(d.bottom));
    if (x1 <= x0 || y1 <= y0)
        return;
    // Rows are packed without padding here, whereas the surface steps by its stride.
    const std::size_t rowBytes = static_cast<std::size_t>(x1 - x0) * 4;
    saved.data.resize(rowBytes * static_cast<std::size_t>(y1 - y0));
    cairo_surface_flush(target);
    const unsigned char* pixels = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    for (int y = y0; y < y1; ++y)
        std::memcpy(&saved.data[rowBytes * static_cast<std::size_t>(y - y0)], pixels + y * stride + x0 * 4, rowBytes);
    saved.x = x0;
    saved.y = y0;
    saved.width = x1 - x0;
    saved.height = y1 - y0;
}

void CDrawContext::popPixelsTo(std::size_t depth, bool restore)
{
    if (pixelDepth_ <= depth)
        return;
    // Discards everything from depth upwards at once; only the slot at depth, the oldest of them,
    // is written back.
    pixelDepth_ = depth;
    SavedPixels& saved = savedPixels_[depth];
    if (!restore || saved.width == 0)
        return;
    cairo_surface_t* target = cairo_get_target(cr_);
    cairo_surface_flush(target);
    unsigned char* pixels = cairo_image_surface_get_data(target);
    const int stride = cairo_image_surface_get_stride(target);
    const std::size_t rowBytes = static_cast<std::size_t>(saved.width) * 4;
    for (int y = 0; y < saved.height; ++y)
        std::memcpy(pixels + (saved.y + y) * stride + saved.x * 4, &saved.data[rowBytes * static_cast<std::size_t>(y)], rowBytes);
    // Tells cairo which pixels were changed directly in memory.
    cairo_surface_mark_dirty_rectangle(target, saved.x, saved.y, saved.width, saved.height);
}

// ---- Transform ----

void CDrawContext::popTransformTo(std::size_t depth)
{
    while (transformStack_.size() > depth)
        popTransform();
}

void CDrawContext::pushTransform(const CGraphicsTransform& t)
{
    transformStack_.push_back(transform_);
    // The new transform goes on the right of the current one, the same order drawGraphicsPath()
    // uses for its extra transform.
    transform_ = transform_ * t;
}

void CDrawContext::popTransform()
{
    if (transformStack_.empty())
        return;
    transform_ = transformStack_.back();
    transformStack_.pop_back();
}

bool CDrawContext::applyTransform(const CGraphicsTransform& t)
{
    // cairo puts a context into a permanent error state for a transform it cannot invert (a
    // view with a NaN rectangle, a zero scale): such a drawing is skipped instead.
    const double det = t.m11 * t.m22 - t.m12 * t.m21;
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(t.dx) || !std::isfinite(t.dy))
        return false;
    cairo_matrix_t m;
    // cairo takes the matrix column by column, which is why m21 comes before m12.
    cairo_matrix_init(&m, t.m11, t.m21, t.m12, t.m22, t.dx, t.dy);
    cairo_set_matrix(cr_, &m);
    return true;
}

// ---- Shapes ----

void CDrawContext::setSource(const CColor& color)
{
    cairo_set_source_rgba(cr_, color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                          color.alpha / 255.0 * state_.globalAlpha);
}

bool CDrawContext::beginShape(bool stroke)
{
    // Cleared before the transform check, so a skipped shape leaves no old outline behind.
    cairo_new_path(cr_);
    if (!applyTransform(transform_))
        return false;
    cairo_set_antialias(cr_, state_.drawMode & kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    // Set each time because drawGraphicsPath() may have left the even-odd rule in the context.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    if (stroke) {
        cairo_set_line_width(cr_, strokeWidth());
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
        if (state_.lineStyle == kLineOnOffDash) {
            // One length serves for both dash and gap: width 3 gives 3 on, 3 off. Width 0 uses 1,
            // since cairo treats an all-zero dash as an error.
            const double dash = state_.lineWidth > 0 ? state_.lineWidth : 1.0;
            cairo_set_dash(cr_, &dash, 1, 0.0);
        } else {
            // A dash stays set in cairo, so solid lines have to remove it.
            cairo_set_dash(cr_, nullptr, 0, 0.0);
        }
    }
    return true;
}

void CDrawContext::finishPath(CDrawStyle style)
{
    const bool fill = style == kDrawFilled || style == kDrawFilledAndStroked;
    const bool stroke = style == kDrawStroked || style == kDrawFilledAndStroked;
    if (fill) {
        setSource(state_.fillColor);
        if (stroke)
            cairo_fill_preserve(cr_);
        else
            cairo_fill(cr_);
    }
    if (stroke && strokeWidth() > 0) {
        setSource(state_.frameColor);
        cairo_stroke(cr_);
    }
    // Needed when the fill kept the path but the stroke was skipped for lack of width.
    cairo_new_path(cr_);
}

void CDrawContext::drawLine(const CPoint& start, const CPoint& end)
{
    drawLines({start, end});
}

void CDrawContext::drawLines(const std::vector<CPoint>& points)
{
    if (points.size() < 2)
        return;
    if (!beginShape(true))
        return;
    // Without antialiasing, an odd width centred on a whole coordinate would straddle two pixel
    // rows. Shifted, a line of width 1 at y = 10 runs along 10.5 and covers 10 to 11.
    const double shift = !(state_.drawMode & kAntiAliasing) && isOddWidth(state_.lineWidth) ? 0.5 : 0.0;
    cairo_move_to(cr_, points[0].x + shift, points[0].y + shift);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr_, points[i].x + shift, points[i].y + shift);
    finishPath(kDrawStroked);
}

void CDrawContext::drawPolygon(const std::vector<CPoint>& points, CDrawStyle style)
{
    if (points.empty())
        return;
    const bool stroke = style != kDrawFilled;
    if (!beginShape(stroke))
        return;
    const double shift = stroke && !(state_.drawMode & kAntiAliasing) && isOddWidth(state_.lineWidth) ? 0.5 : 0.0;
    cairo_move_to(cr_, points[0].x + shift, points[0].y + shift);
    for (std::size_t i = 1; i < points.size(); ++i)
        cairo_line_to(cr_, points[i].x + shift, points[i].y + shift);
    cairo_close_path(cr_);
    finishPath(style);
}

void CDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    const bool stroke = style != kDrawFilled;
    if (!beginShape(stroke))
        return;
    CRect r(rect);
    // Moves the outline inwards so that the stroke stays within the rectangle: for 0 to 10 with a
    // stroke of 2, the path runs from 1 to 9 and the ink from 0 to 10.
    if (stroke)
        r.inset(strokeWidth() / 2.0, strokeWidth() / 2.0);
    if (r.getWidth() < 0 || r.getHeight() < 0)
        return;
    cairo_rectangle(cr_, r.left, r.top, r.getWidth(), r.getHeight());
    finishPath(style);
}

void CDrawContext::drawEllipse(const CRect& rect, CDrawStyle style)
{
    const bool stroke = style != kDrawFilled;
    CRect r(rect);
    if (stroke)
        r.inset(strokeWidth() / 2.0, strokeWidth() / 2.0);
    // Unlike drawRect(), an extent of exactly zero is refused here too.
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;
    if (!beginShape(stroke))
        return;
    CGraphicsPath path;
    path.addEllipse(r);
    path.replay(cr_);
    finishPath(style);
}

void CDrawContext::drawArc(const CRect& rect, float startAngle, float endAngle, bool clockwise, CDrawStyle style)
{
    const bool stroke = style != kDrawFilled;
    CRect r(rect);
    if (stroke)
        r.inset(strokeWidth() / 2.0, strokeWidth() / 2.0);
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;
    if (!beginShape(stroke))
        return;
    // Filled arcs start at the centre and are closed, so filling and stroking also outlines the
    // radii; a purely stroked arc stays open.
    const bool pie = style != kDrawStroked;
    if (pie) {
        const CPoint c = r.getCenter();
        cairo_move_to(cr_, c.x, c.y);
    }
    CGraphicsPath path;
    path.addArc(r, startAngle, endAngle, clockwise);
    path.replay(cr_);
    if (pie)
        cairo_close_path(cr_);
    finishPath(style);
}

void CDrawContext::drawPoint(const CPoint& point, const CColor& color)
{
    if (!beginShape(false))
        return;
    // One unit in drawing coordinates, so the point grows with the transform's scale.
    cairo_rectangle(cr_, point.x, point.y, 1.0, 1.0);
    setSource(color);
    cairo_fill(cr_);
}

void CDrawContext::clearRect(const CRect& rect)
{
    if (!beginShape(false))
        return;
    cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
    // The operator persists in cairo; left at CLEAR, later shapes would erase instead of paint.
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

// ---- Paths ----

CGraphicsPath* CDrawContext::createGraphicsPath()
{
    return new CGraphicsPath;
}

CGraphicsPath* CDrawContext::createRoundRectGraphicsPath(const CRect& rect, CCoord radius)
{
    auto* path = new CGraphicsPath;
    path->addRoundRect(rect, radius);
    return path;
}

void CDrawContext::drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode, CGraphicsTransform* transform)
{
    if (!path)
        return;
    const bool stroke = mode == kPathStroked;
    if (!beginShape(stroke))
        return;
    // Applies to this path alone and leaves transform_ as it was. Stroke width is scaled along
    // with the outline.
    if (transform && !applyTransform(transform_ * *transform))
        return;
    path->replay(cr_);
    // Has to follow beginShape(), which selects the winding rule.
    if (mode == kPathFilledEvenOdd)
        cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    finishPath(stroke ? kDrawStroked : kDrawFilled);
}

// ---- Bitmaps ----

void CDrawContext::drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset, float alpha)
{
    if (!bitmap || !bitmap->getPlatformBitmap() || dest.isEmpty())
        return;
    if (!applyTransform(transform_))
        return;
    // Confines the clip to dest, which would otherwise narrow all later drawing.
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_set_antialias(cr_, state_.drawMode & kAntiAliasing ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr_, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(cr_);
    // Places the bitmap's origin so that the offset lands on the corner of dest: with left 100 and
    // offset 30 the origin is at 70, and column 30 appears at 100.
    cairo_set_source_surface(cr_, bitmap->getPlatformBitmap(), dest.left - offset.x, dest.top - offset.y);
    cairo_paint_with_alpha(cr_, static_cast<double>(alpha) * state_.globalAlpha);
    cairo_restore(cr_);
}

// ---- Text ----

PlatformFont* CDrawContext::currentPlatformFont()
{
    CFontDesc* font = state_.font ? state_.font.get() : defaultFont();
    return font->getPlatformFont();
}

CCoord CDrawContext::getStringWidth(const std::string& text)
{
    PlatformFont* font = currentPlatformFont();
    return font ? font->getStringWidth(text) : 0.0;
}

void CDrawContext::drawString(const std::string& text, const CRect& rect, CHoriTxtAlign align, bool antialias)
{
    PlatformFont* font = currentPlatformFont();
    if (!font || text.empty())
        return;
    const CCoord width = font->getStringWidth(text);
    CCoord x = rect.left;
    // Text wider than the rectangle sticks out evenly: width 120 in 100 starts 10 left of the
    // edge.
    if (align == kCenterText)
        x = rect.left + (rect.getWidth() - width) / 2.0;
    else if (align == kRightText)
        x = rect.right - width;
    // Finds the baseline that centres ascent and descent: for height 20, ascent 10 and descent 4
    // it is top + 13, leaving 3 above and 3 below.
    const CCoord y = rect.top + rect.getHeight() / 2.0 + (font->getAscent() - font->getDescent()) / 2.0;
    drawString(text, CPoint(x, y), antialias);
}

void CDrawContext::drawString(const std::string& text, const CPoint& point, bool antialias)
{
    PlatformFont* font = currentPlatformFont();
    if (!font || text.empty() || !font->isDrawable() || !applyTransform(transform_))
        return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_set_font_face(cr_, font->getFontFace());
    cairo_set_font_size(cr_, font->getSize());
    cairo_font_options_t* options = PlatformFont::createFontOptions(antialias);
    cairo_set_font_options(cr_, options);
    // cairo has made its own copy of the options, so they can go at once.
    cairo_font_options_destroy(options);
    setSource(state_.fontColor);
    cairo_move_to(cr_, point.x, point.y);
    // Invalid UTF-8 would leave the context in an error state: show it with replacement marks.
    cairo_show_text(cr_, PlatformFont::toValidUtf8(text).c_str());
    cairo_restore(cr_);
    const std::int32_t style = font->getStyle();
    // Runs after cairo_restore() because the lines are drawn through drawLine() with settings of
    // their own.
    if (style & (kUnderlineFace | kStrikethroughFace))
        decorate(font, style, point, font->getStringWidth(text));
}

void CDrawContext::decorate(PlatformFont* font, std::int32_t style, const CPoint& baseline, CCoord width)
{
    // The frame colour, line width and line style changed below belong to the caller and are put
    // back at the end.
    saveGlobalState();
    setFrameColor(state_.fontColor);
    setLineWidth(1.0);
    setLineStyle(kLineSolid);
    if (style & kUnderlineFace) {
        const CCoord y = std::floor(baseline.y + 1.0);
        drawLine(CPoint(baseline.x, y), CPoint(baseline.x + width, y));
    }
    if (style & kStrikethroughFace) {
        // Half the difference of ascent and descent above the baseline: with 10, 4 and a baseline
        // of 20, the line is at 17.
        const CCoord y = std::floor(baseline.y - (font->getAscent() - font->getDescent()) / 2.0);
        drawLine(CPoint(baseline.x, y), CPoint(baseline.x + width, y));
    }
    restoreGlobalState();
}

} // namespace VSTGUI
