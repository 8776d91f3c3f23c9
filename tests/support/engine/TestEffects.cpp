/*
 * Gives the two sounding test effects their block processing and registers the engine test
 * modules. Both effects read from the inputs or, when these are null, from the outputs themselves.
 * The tail effect also keeps a frame countdown between blocks, which trigger() can set.
 */
#include "support/engine/TestEffects.h"

#include "support/engine/TestModulator.h"

#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"

namespace KrvTest {

bool TailEffect::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    const float add = value.load(std::memory_order_relaxed);
    const int tail = tailFrames.load(std::memory_order_relaxed);
    int remaining = remaining_.load(std::memory_order_relaxed);
    // Each frame is read before it is written, so input and output may be the same buffer.
    float* left = (inputs ? inputs : outputs)[0] + offset;
    float* right = (inputs ? inputs : outputs)[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    for (int i = 0; i < frames; ++i) {
        // The extra one pays for this frame: with a tail of 2, a sounding frame sets 3, leaves 2,
        // and two silent frames still get the added value.
        if (left[i] != 0.0f || right[i] != 0.0f)
            remaining = tail + 1;
        if (remaining > 0) {
            --remaining;
            outLeft[i] = left[i] + add;
            outRight[i] = right[i] + add;
        } else {
            outLeft[i] = left[i];
            outRight[i] = right[i];
        }
    }
    remaining_.store(remaining, std::memory_order_relaxed);
    blocks_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

bool ScaleEffect::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    const float f = factor.load(std::memory_order_relaxed);
    for (int c = 0; c < 2; ++c) {
        const float* in = (inputs ? inputs : outputs)[c] + offset;
        float* out = outputs[c] + offset;
        for (int i = 0; i < frames; ++i)
            out[i] = in[i] * f;
    }
    return true;
}

void registerEngineTestModules()
{
    registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kTestFx>();
    registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kTestVoiceFx>();
    registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kTestBus>();
    registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kGain>();
    registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kChorus>();
    registerTestModule<Krv::KrvModulator, Krv::KrvModulator, kLfo>();
    // The test rows have no entry for this id, so its descriptor must come from the engine's
    // table; a null one would be dereferenced.
    registerTestModule<Krv::KrvOsc, Krv::KrvOsc, kSampler>();
    // Registered by class, since registerTestModule would create a plain TestModule without this
    // processing.
    Krv::registerModule<TailEffect, Krv::KrvEffect>(*testDescriptor(kTestTail));
    Krv::registerModule<ScaleEffect, Krv::KrvEffect>(*testDescriptor(kTestScale));
    TestModulator::registerInFactory();
}

} // namespace KrvTest
