#pragma once
// The drawing context of the view layer, over cairo.
//
// Coordinates are those of the current transform (a container translates to its own top-left
// before its children draw). The clip rectangle is kept in device pixels and replaced, not
// intersected, by setClipRect; callers that narrow it read getClipRect first. Integer
// coordinates are pixel edges; with antialiasing off a filled shape covers exactly the pixels
// inside it, and a stroked rectangle, ellipse or arc lies inside its rectangle, so a 1-pixel frame
// fills the ring of pixels just inside the edge. Lines of odd width are centred on pixel
// centres when aliased.
#include "gui/view/CBaseObject.h"
#include "gui/view/CColor.h"
#include "gui/view/CGraphicsTransform.h"
#include "gui/view/CRect.h"
#include "gui/view/ViewTypes.h"

#include <cmath>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace VSTGUI {

class CBitmap;
class CFontDesc;
class CGraphicsPath;
class PlatformFont;

class CDrawContext : public CBaseObject {
public:
    enum PathDrawMode { kPathFilled = 0, kPathFilledEvenOdd, kPathStroked };

    // Draws through cr (one reference is taken); surfaceRect is the drawable area in pixels.
    CDrawContext(cairo_t* cr, const CRect& surfaceRect);
    ~CDrawContext() override;
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    VSTGUI_CLASS_METHODS(CDrawContext, CBaseObject)

    // ---- Attributes ----
    void setLineWidth(CCoord width) { state_.lineWidth = width; }
    CCoord getLineWidth() const { return state_.lineWidth; }
    void setLineStyle(CLineStyle style) { state_.lineStyle = style; }
    CLineStyle getLineStyle() const { return state_.lineStyle; }
    void setDrawMode(CDrawMode mode) { state_.drawMode = mode; }
    CDrawMode getDrawMode() const { return state_.drawMode; }
    void setFillColor(const CColor& color) { state_.fillColor = color; }
    const CColor& getFillColor() const { return state_.fillColor; }
    void setFrameColor(const CColor& color) { state_.frameColor = color; }
    const CColor& getFrameColor() const { return state_.frameColor; }
    void setFontColor(const CColor& color) { state_.fontColor = color; }
    const CColor& getFontColor() const { return state_.fontColor; }
    // The font to draw text with; size 0 and style -1 keep the description's own.
    void setFont(CFontDesc* font, CCoord size = 0, std::int32_t style = -1);
    CFontDesc* getFont() const { return state_.font.get(); }
    void setGlobalAlpha(float alpha) { state_.globalAlpha = alpha; }
    float getGlobalAlpha() const { return state_.globalAlpha; }

    // ---- Clip (in the current coordinates) ----
    void setClipRect(const CRect& clip);
    CRect& getClipRect(CRect& clip) const;
    void resetClipRect();

    // Saves and restores every attribute above and the clip.
    void saveGlobalState();
    void restoreGlobalState();
    // Depth of the saved states, and a restore of the state saved at that depth (dropping any
    // saved above it): how the layer recovers after a view's drawing failed half-way.
    std::size_t getGlobalStateDepth() const { return stateStack_.size(); }
    void restoreGlobalStateTo(std::size_t depth);

    // ---- Transform ----
    const CGraphicsTransform& getCurrentTransform() const { return transform_; }
    // Applies t before the current transform until the matching pop.
    void pushTransform(const CGraphicsTransform& t);
    void popTransform();
    std::size_t getTransformDepth() const { return transformStack_.size(); }
    void popTransformTo(std::size_t depth);
    class Transform {
    public:
        Transform(CDrawContext& context, const CGraphicsTransform& t) : context_(context) { context_.pushTransform(t); }
        ~Transform() { context_.popTransform(); }
        Transform(const Transform&) = delete;
        Transform& operator=(const Transform&) = delete;

    private:
        CDrawContext& context_;
    };

    // ---- Shapes ----
    void drawLine(const CPoint& start, const CPoint& end);
    void drawLines(const std::vector<CPoint>& points); // a polyline
    void drawPolygon(const std::vector<CPoint>& points, CDrawStyle style = kDrawStroked);
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked);
    // An elliptical arc inside rect from startAngle to endAngle (degrees from 3 o'clock,
    // clockwise on screen); clockwise false sweeps with decreasing angle. Filled, it is a pie.
    void drawArc(const CRect& rect, float startAngle, float endAngle, bool clockwise, CDrawStyle style = kDrawStroked);
    void drawPoint(const CPoint& point, const CColor& color);
    void clearRect(const CRect& rect);

    // ---- Paths ----
    CGraphicsPath* createGraphicsPath();
    CGraphicsPath* createRoundRectGraphicsPath(const CRect& rect, CCoord radius);
    void drawGraphicsPath(CGraphicsPath* path, PathDrawMode mode = kPathFilled, CGraphicsTransform* transform = nullptr);

    // ---- Bitmaps ----
    // Draws the bitmap unscaled into dest (clipped to it), starting offset pixels into the
    // bitmap, with the opacity alpha (times the global alpha).
    void drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset = CPoint(), float alpha = 1.0f);

    // ---- Text ----
    // Advance width of a UTF-8 text in the current font.
    CCoord getStringWidth(const std::string& text);
    // One line in rect: placed horizontally by align, its font box centred vertically.
    void drawString(const std::string& text, const CRect& rect, CHoriTxtAlign align = kCenterText, bool antialias = true);
    // One line whose baseline starts at point.
    void drawString(const std::string& text, const CPoint& point, bool antialias = true);

    // ---- Pixels kept aside ----
    // Keeps the pixels under a rectangle (current coordinates, within the clip) until the
    // matching pop; pops either drop them or put them back, so that a view whose drawing fails
    // half-way leaves nothing of it. Nested calls stack. Only image targets keep pixels.
    void pushPixels(const CRect& rect);
    std::size_t getPixelDepth() const { return pixelDepth_; }
    // Drops the pixels kept above depth; those kept at depth are put back when restore is true.
    void popPixelsTo(std::size_t depth, bool restore);

    cairo_t* getCairo() const { return cr_; }
    const CRect& getSurfaceRect() const { return surfaceRect_; }

protected:
    struct State {
        CColor fillColor = kWhiteCColor;
        CColor frameColor = kBlackCColor;
        CColor fontColor = kBlackCColor;
        CCoord lineWidth = 1.0;
        CLineStyle lineStyle = kLineSolid;
        CDrawMode drawMode = kAliasing;
        float globalAlpha = 1.0f;
        CRect deviceClip;
        SharedPointer<CFontDesc> font;
        CCoord fontSize = 0;
        std::int32_t fontStyle = -1;
    };

private:
    bool applyTransform(const CGraphicsTransform& t);
    void applyClip();
    void setSource(const CColor& color);
    bool beginShape(bool stroke);
    // The line width cairo is given: a negative or non-finite width strokes nothing.
    CCoord strokeWidth() const { return std::isfinite(state_.lineWidth) && state_.lineWidth > 0 ? state_.lineWidth : 0.0; }
    void finishPath(CDrawStyle style);
    PlatformFont* currentPlatformFont();
    void decorate(PlatformFont* font, std::int32_t style, const CPoint& baseline, CCoord width);

    cairo_t* cr_;
    CRect surfaceRect_;
    State state_;
    std::vector<State> stateStack_;
    CGraphicsTransform transform_;
    std::vector<CGraphicsTransform> transformStack_;
    // A description made for a size or style that differs from the set font's.
    SharedPointer<CFontDesc> derivedFont_;

    struct SavedPixels {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<unsigned char> data; // reused from frame to frame
    };
    std::vector<SavedPixels> savedPixels_;
    std::size_t pixelDepth_ = 0;
};

} // namespace VSTGUI
