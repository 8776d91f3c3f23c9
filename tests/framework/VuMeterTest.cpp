/*
 * Checks the measuring half of the meter without timers or listeners: frames go in through
 * process(), peaks come out through take(). A peak becomes visible once its window has closed, and
 * closed windows are merged until they are taken. Both a sample rate and setEnabled(true) are
 * needed before anything is measured.
 */
#include <gtest/gtest.h>

#include "framework/meter/VuMeterProcessor.h"

#include <vector>

namespace {

// Exposes the collected levels the way a provider takes them.
class Probe : public VuMeterProcessorWithData {
public:
    using VuMeterProcessorWithData::VuMeterProcessorWithData;
    // The result needs one slot per channel before takeCollected() fills it. Taking also empties
    // the collection, so two calls in a row give different results.
    VuLevels take()
    {
        VuLevels l(getNumChannels());
        takeCollected(l);
        return l;
    }
};

} // namespace

TEST(VuMeterProcessor, WindowFromSampleRate)
{
    Probe p(2, 50.0f);
    EXPECT_EQ(p.getWindow(), 0);
    p.setSampleRate(44100.0f);
    // The window is the rate times the length in milliseconds: 44100 * 0.05 = 2205 frames.
    EXPECT_EQ(p.getWindow(), 2205);
    EXPECT_FLOAT_EQ(p.getInverseWindow(), 1.0f / 2205.0f);
    p.setSampleRate(48000.0f);
    EXPECT_EQ(p.getWindow(), 2400);
}

TEST(VuMeterProcessor, WindowFillsOverFiveBlocksOf512)
{
    Probe p(2, 50.0f);
    p.setSampleRate(44100.0f);
    p.setEnabled(true);
    std::vector<float> left(512, 0.0f), right(512, 0.0f);
    float* bufs[2] = {left.data(), right.data()};
    // The negative sample shows that a peak is an absolute value: -0.5 is reported as 0.5.
    left[100] = -0.5f;
    right[7] = 0.25f;
    for (int block = 0; block < 4; ++block)
        p.process(bufs, 0, 512); // 2048 frames: the window is still open
    VuLevels l = p.take();
    EXPECT_TRUE(l.silent);
    p.process(bufs, 0, 512); // the window closes at frame 157 of this block and is merged
    l = p.take();
    EXPECT_FALSE(l.silent);
    EXPECT_EQ(l.values[0], 0.5f);
    EXPECT_EQ(l.values[1], 0.25f);
    // Taken: the collection starts again from zero.
    l = p.take();
    EXPECT_TRUE(l.silent);
    EXPECT_EQ(l.values[0], 0.0f);
}

TEST(VuMeterProcessor, PeaksBelowTheThresholdCountAsSilence)
{
    Probe p(1, 1.0f);
    p.setSampleRate(1000.0f); // one-sample window
    p.setEnabled(true);
    float quiet[4] = {5e-5f, -9e-5f, 0.0f, 0.0f};
    float* bufs[1] = {quiet};
    p.process(bufs, 0, 4);
    VuLevels l = p.take();
    // Four windows have closed by now, yet the largest magnitude, 9e-5, is reported as exactly 0
    // and not as a tiny level.
    EXPECT_TRUE(l.silent);
    EXPECT_EQ(l.values[0], 0.0f);
}

TEST(VuMeterProcessor, DoesNothingWhileDisabledOrWithoutAWindow)
{
    float loud[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    float* bufs[1] = {loud};
    Probe disabled(1, 1.0f);
    disabled.setSampleRate(1000.0f);
    disabled.process(bufs, 0, 8);
    EXPECT_TRUE(disabled.take().silent);

    Probe noWindow(1, 50.0f); // sample rate never set: window 0
    noWindow.setEnabled(true);
    noWindow.process(bufs, 0, 8); // must return, not spin
    EXPECT_TRUE(noWindow.take().silent);
    noWindow.setSampleRate(0.0f);
    noWindow.process(bufs, 0, 8);
    EXPECT_TRUE(noWindow.take().silent);
}

TEST(VuMeterProcessor, NullChannelsAreSkippedAndOffsetIsHonoured)
{
    Probe p(2, 1.0f);
    p.setSampleRate(2000.0f); // two-sample window
    p.setEnabled(true);
    float data[6] = {0.9f, 0.9f, 0.1f, 0.2f, 0.0f, 0.0f};
    float* bufs[2] = {data, nullptr};
    // Reads data[2] to data[5] as the windows {0.1, 0.2} and {0, 0}. The 0.9 samples lie before
    // the offset, and the later quiet window does not lower the merged peak of 0.2.
    p.process(bufs, 2, 4);
    VuLevels l = p.take();
    EXPECT_FLOAT_EQ(l.values[0], 0.2f);
    EXPECT_EQ(l.values[1], 0.0f);
}
