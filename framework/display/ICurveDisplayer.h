#pragma once
// The waveform deformers of the curve editors: a drag on the curve reshapes it through one of them
// (pulse width, hard sync, clipping). A deformer maps a position to the deformed curve value, given
// the undeformed curve as a function over 0..1.
//
// Threads: made, dragged and read on the editor (main) thread only.

#include <functional>
#include <memory>

namespace Sunfold {

// The curve widgets' side; the module-facing part is the deformers.
class ICurveDisplayer {
public:
    virtual ~ICurveDisplayer() = default;

class Deformer;
// The deformers by index, as the curve modules number them: 0 pulse width, 1 sync, 2 clip; null
// for any other index.
static std::unique_ptr<Deformer> makeDeformer(int index);
static constexpr int kNumDeformers = 3;

class Deformer {
public:
    using Curve = std::function<float(float)>;

    virtual ~Deformer() = default;
    // A drag begins at (x, y).
    virtual void init(float x, float y) = 0;
    // The drag moved to (x, y).
    virtual void update(float x, float y) = 0;
    // The deformed curve at position (0..1); f gives the undeformed curve anywhere in 0..1.
    virtual float map(float position, const Curve& f) = 0;
};

// Moves the point of the cycle that was grabbed to a new width and bends the curve near it by the
// vertical drag.
class PwmDeformer : public Deformer {
public:
    void init(float x, float y) override;
    void update(float x, float y) override;
    float map(float position, const Curve& f) override;

    float width = 0.5f;
    float pivotX = 0.0f;
    float currentY = 0.0f;
    float pivotY = 0.0f;
};

// Plays the curve once up to point, then again compressed into the rest of the cycle.
class SyncDeformer : public Deformer {
public:
    void init(float, float) override {}
    void update(float x, float y) override;
    float map(float position, const Curve& f) override;

    float point = 0.0f;
};

// Clips the curve at level: from above for a positive level, from below for a negative one.
class ClipDeformer : public Deformer {
public:
    void init(float, float) override {}
    void update(float x, float y) override;
    float map(float position, const Curve& f) override;

    float level = 0.0f;
};

};

} // namespace Sunfold
