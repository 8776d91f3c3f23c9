/*
 * Checks the LFO's output at set phases, then how one step moves the phase. A cycle runs from -1
 * to 1, so it is 2 long, and values run from 0 to 1.
 */
#include "modules/dsp/SimpleLfo.h"

#include <gtest/gtest.h>

using Lfo = Sunfold::Dsp::SimpleLfo<float>;

TEST(SimpleLfo, ShapesTakeTheirValuesAcrossTheCycle)
{
    // RampUp gives (1 + phase) / 2, Triangle the phase's absolute value; 5 and -1 match no shape
    // and give 0.
    const struct {
        int shape;
        float phase;
        float value;
    } cases[] = {
        {Lfo::RampDown, -1.0f, 1.0f}, {Lfo::RampDown, 0.0f, 0.5f},  {Lfo::RampDown, 0.5f, 0.25f},
        {Lfo::RampUp, -1.0f, 0.0f},   {Lfo::RampUp, 0.5f, 0.75f},   {Lfo::Triangle, -0.5f, 0.5f},
        {Lfo::Triangle, 0.0f, 0.0f},  {Lfo::Triangle, -1.0f, 1.0f}, {Lfo::Sine, 0.0f, 0.5f},
        {Lfo::Sine, 0.5f, 1.0f},      {Lfo::Sine, -0.5f, 0.0f},     {Lfo::Sine, -1.0f, 0.5f},
        {Lfo::Square, 0.0f, 1.0f},    {Lfo::Square, -0.01f, 0.0f},  {5, 0.3f, 0.0f},
        {-1, 0.3f, 0.0f},
    };
    for (const auto& c : cases) {
        Lfo lfo(c.shape);
        EXPECT_FLOAT_EQ(lfo.getValue(c.phase), c.value) << c.shape << " at " << c.phase;
    }
}

TEST(SimpleLfo, StepsTakeTheValueFirstAndWrapThePhaseByTwoOnce)
{
    Lfo lfo(Lfo::RampUp);
    lfo.phase = 0.5f;
    lfo.increment = 0.25f;
    // The two 0.75s differ: the value is (1 + 0.5) / 2, the phase 0.5 + 0.25.
    EXPECT_FLOAT_EQ(lfo.next(), 0.75f);
    EXPECT_FLOAT_EQ(lfo.phase, 0.75f);
    lfo.next();
    EXPECT_FLOAT_EQ(lfo.phase, -1.0f); // 1.0 reached: back by 2
    // The largest increment (half a cycle) alternates between two phases.
    lfo.increment = 1.0f;
    lfo.phase = -0.25f;
    lfo.advance();
    EXPECT_FLOAT_EQ(lfo.phase, 0.75f);
    // 0.75 + 1 = 1.75, less 2.
    lfo.advance();
    EXPECT_FLOAT_EQ(lfo.phase, -0.25f);
}
