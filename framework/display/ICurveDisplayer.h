#pragma once
// A display that shows a curve as a function of a normalised position: one curve point per pixel
// column inside the margins. This side is plain arithmetic (the range, the value function, the
// mapping between positions, values and pixels) and the waveform deformers, so that modules use
// the deformers without the editor; drawCurve, the drawing side, lives with the editor's widgets.
//
// Threads: made, dragged, read and drawn on the editor (main) thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

namespace VSTGUI {
class CDrawContext;
struct CRect;
} // namespace VSTGUI

namespace Sunfold {

struct CurveDisplayerPropertiesRecord;

class ICurveDisplayer {
public:
    class Deformer;

    virtual ~ICurveDisplayer() = default;

    // Curve points, one per pixel column; never negative.
    virtual std::int32_t getNumPoints() = 0;
    // The view rectangle (the widget's own rectangle in its parent's coordinates).
    virtual VSTGUI::CRect getViewRect() = 0;
    virtual double getXMin() { return 0.0; }
    virtual double getXMax() { return 1.0; }
    virtual double getYMin() { return -1.0; }
    virtual double getYMax() { return 1.0; }
    // The curve value at a position between getXMin and getXMax.
    virtual float getValueAt(double x) = 0;
    // Draws the curve, its fill and its axes with the record's look into context (editor side).
    virtual void drawCurve(VSTGUI::CDrawContext* context, const CurveDisplayerPropertiesRecord& record);
    // Lets a display stack several channels into bands; the identity here.
    virtual double mapValue(double value) { return value; }

    // Mapping helpers, relative to the view's top-left; height is the view's height. Where a
    // divisor would be 0 (fewer than two points, no vertical room, an empty range) they answer
    // the lower end of their range. Inline: the class's type information lives with its key
    // function on the editor side, and only displays call these.
    double positionToPixel(double x)
    {
        const double span = getXMax() - getXMin();
        const std::int32_t n = getNumPoints();
        if (span == 0.0 || n <= 1)
            return marginX;
        return (x - getXMin()) / span * static_cast<double>(n - 1) + marginX;
    }
    double valueToPixel(double value, double height)
    {
        const double h = height - 1.0 - marginY;
        const double span = getYMax() - getYMin();
        if (span == 0.0)
            return h;
        return h - (h - marginY) * (value - getYMin()) / span;
    }
    double pixelToPosition(double px)
    {
        const std::int32_t n = getNumPoints();
        if (n <= 1)
            return getXMin();
        const double b = std::clamp((px - marginX) / static_cast<double>(n - 1), 0.0, 1.0);
        return getXMin() + (getXMax() - getXMin()) * b;
    }
    double pixelToValue(double py, double height)
    {
        const double h = height - 1.0 - marginY;
        if (h - marginY == 0.0)
            return getYMin();
        const double t = std::clamp((h - py) / (h - marginY), 0.0, 1.0);
        return getYMin() + (getYMax() - getYMin()) * t;
    }

    // The deformers by index, as the curve modules number them: 0 pulse width, 1 sync, 2 clip;
    // null for any other index. Each starts as a module expects: width 0.5, everything else 0.
    static std::unique_ptr<Deformer> makeDeformer(int index);
    static constexpr int kNumDeformers = 3;

    // Reshapes a curve while the user drags on it: init where the drag begins, update as it
    // moves, map gives the deformed curve.
    class Deformer {
    public:
        using Curve = std::function<float(float)>;

        virtual ~Deformer() = default;
        // A drag begins at position x with value.
        virtual void init(float x, float value) = 0;
        // The drag moved to (a, b).
        virtual void update(float a, float b) = 0;
        // The deformed curve at position x (0..1); f gives the undeformed curve anywhere in 0..1.
        // An empty f throws std::bad_function_call.
        virtual float map(float x, const Curve& f) = 0;
    };

    // Moves the grabbed point of the cycle (pivot) to a new width and bends the curve near it by
    // the vertical drag (value - reference).
    class PwmDeformer : public Deformer {
    public:
        void init(float x, float value) override;
        void update(float a, float b) override;
        float map(float x, const Curve& f) override;

        float width = 0.5f;
        float pivot = 0.0f;
        float value = 0.0f;
        float reference = 0.0f;
    };

    // Plays the curve once up to ratio, then again compressed into the rest of the cycle.
    class SyncDeformer : public Deformer {
    public:
        void init(float, float) override {}
        void update(float a, float b) override;
        float map(float x, const Curve& f) override;

        float ratio = 0.0f;
    };

    // Clips the curve at level: from above for a positive level, from below for a negative one.
    class ClipDeformer : public Deformer {
    public:
        void init(float, float) override {}
        void update(float a, float b) override;
        float map(float x, const Curve& f) override;

        float level = 0.0f;
    };

    double marginX = 0.0; // left and right margin in pixels ("offset" x)
    double marginY = 0.0; // top and bottom margin in pixels ("offset" y)
};

} // namespace Sunfold
