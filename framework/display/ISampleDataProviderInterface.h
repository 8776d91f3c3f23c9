#pragma once
// What an object offers the editor's waveform and curve widgets: display sources for its
// waveforms and, for curve editors, deformers applied by dragging. The widgets ask for the
// waveform count and names and then call getWaveformProvider for a display source.
// Drawing-free: the engine implements it without including the editor.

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
    virtual std::string getWaveformName(int index) = 0;
    virtual int getNumDeformers() { return 0; }
    virtual std::string getDeformerName(int index)
    {
        (void)index;
        return std::string();
    }
    virtual void selectDeformer(int index) { (void)index; }
    virtual int getSelectedDeformer() { return 0; }
    virtual bool createDeformer() { return false; }
    virtual void deleteDeformer() {}
    virtual void applyDeformer() {}
    virtual bool beginDrag(float x, float y)
    {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool drag(float x, float y)
    {
        (void)x;
        (void)y;
        return false;
    }
    virtual bool endDrag() { return false; }
    virtual bool isDeformerActive() { return false; }
    // The deformed curve at a position, where curve gives the undeformed curve anywhere in 0..1.
    virtual float getDeformerValue(float position, const std::function<float(float)>& curve)
    {
        (void)position;
        (void)curve;
        return 0.0f;
    }
};

} // namespace Sunfold
