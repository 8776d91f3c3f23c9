#pragma once
// What an object offers the editor's waveform and curve widgets: display sources for its
// waveforms and, for curve editors, deformers driven by dragging. The widgets ask for the
// waveform count and names and then call getWaveformProvider for a display source.
// Drawing-free: the engine implements it without including the editor.
//
// Threads: called on the editor (main) thread.

#include <functional>
#include <string>

namespace Sunfold {

class SampleProvider;

class ISampleDataProviderInterface {
public:
    virtual ~ISampleDataProviderInterface() = default;

    virtual int getNumWaveforms() { return 1; }
    // A new display source of `points` points over `cycles` cycles; the caller owns and deletes it.
    // Null when the object has nothing to show.
    virtual SampleProvider* getWaveformProvider(int waveform, int points, int cycles) = 0;
    virtual std::string getWaveformName(int index)
    {
        (void)index;
        return std::string();
    }
    virtual int getNumDeformers() { return 0; }
    virtual std::string getDeformerName(int index)
    {
        (void)index;
        return std::string();
    }
    virtual void setCurrentDeformer(int index) { (void)index; }
    virtual int getCurrentDeformer() { return 0; }
    virtual bool createDeformer() { return false; }
    virtual void deleteDeformer() {}
    virtual void applyDeformer() {}
    // A deform gesture at (x, y): position 0..1, value -1..1. Each answers whether the curve
    // changed (so a display redraws).
    virtual bool deformStart(float x, float y)
    {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool deformMove(float x, float y)
    {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool deformEnd(float x, float y)
    {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool isDeforming() { return false; }
    // The deformed curve at a position, where curve gives the undeformed curve anywhere in 0..1.
    virtual float deformValue(float position, const std::function<float(float)>& curve)
    {
        (void)position;
        (void)curve;
        return 0.0f;
    }
};

} // namespace Sunfold
