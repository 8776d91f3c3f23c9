#pragma once
// Something that renders audio frames: voices and their parts.

namespace Sunfold {

class IGenerator {
public:
    virtual ~IGenerator() = default;
    virtual int getNumOutputChannels() = 0;
    // Control-rate update.
    virtual void controlTick() {}
    // Writes or adds count frames from frame offset of each output buffer; false when finished.
    virtual bool render(float** inputs, float** outputs, int offset, int count) = 0;
    virtual void parameterChanged(int index, float value)
    {
        (void)index;
        (void)value;
    }
    virtual void reset() {}
    virtual void start() {}
    virtual void finish() {}
};

} // namespace Sunfold
