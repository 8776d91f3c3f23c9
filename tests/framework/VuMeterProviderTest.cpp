/*
 * Follows peak levels from audio blocks to meters: process() collects them in windows, a
 * main-thread timer pass publishes them, and attached meters then show a level or reset. The clock
 * is manual, so timer passes happen when a test calls advance(). Attaching a meter also switches
 * the measuring on, so a meter must be attached before sound is fed. The last test covers buffers
 * that take their size from a hub and follow its block size events until detached.
 */
#include <gtest/gtest.h>

#include "framework/events/LocalEvents.h"
#include "framework/buffer/BlockSizeBuffers.h"
#include "framework/meter/ChannelVuMeterBase.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "support/TestHostPlugin.h"

#include <chrono>
#include <memory>
#include <vector>

using namespace Sunfold;

namespace {

class Meter : public ChannelVuMeterBase {
public:
    std::vector<float> shown; // -1 for a reset
protected:
    void resetDisplay() override { shown.push_back(-1.0f); }
    void showLevel(float level) override { shown.push_back(level); }
};

// Main-thread timer passes on a manual clock.
class VuMeterProviderTest : public ::testing::Test {
protected:
    // mainLock is constructed before this body runs and released after the destructor body, so the
    // lock is held during both mode switches.
    VuMeterProviderTest() { MainThread::setManualMode(true); }
    ~VuMeterProviderTest() override { MainThread::setManualMode(false); }

    void advance(int ms)
    {
        MainThread::advanceManualTime(std::chrono::milliseconds(ms));
        MainThread::pump();
    }

    MainThread::Lock mainLock;
};

void feed(VuMeterProvider& p, float level, int frames)
{
    // The right channel gets half the level, so a meter reading the wrong channel shows a
    // different number.
    std::vector<float> left(size_t(frames), level), right(size_t(frames), level * 0.5f);
    float* bufs[2] = {left.data(), right.data()};
    p.process(bufs, 0, frames);
}

} // namespace

TEST_F(VuMeterProviderTest, PublishesOnlyAroundSound)
{
    VuMeterProvider provider(2, 50.0f);
    provider.setSampleRate(1000.0f); // 50-sample window
    Meter meter;
    meter.channel = 1;
    meter.gain = 2.0f;
    meter.setProvider(&provider);
    EXPECT_TRUE(provider.isEnabled());
    // Drops whatever attaching displayed, leaving just the results of timer passes.
    meter.shown.clear();

    advance(50); // silent since construction: nobody is called
    EXPECT_TRUE(meter.shown.empty());
    feed(provider, 0.5f, 120); // two windows closed and merged
    advance(50);
    EXPECT_EQ(meter.shown, (std::vector<float>{0.5f})); // channel 1 (0.25) times the gain
    advance(50); // the first silent one resets the meter
    advance(50); // later silent ones call nobody
    EXPECT_EQ(meter.shown, (std::vector<float>{0.5f, -1.0f}));
    EXPECT_TRUE(provider.getPublished().silent);
}

TEST_F(VuMeterProviderTest, MeasuresOnlyWithListeners)
{
    VuMeterProvider provider(2, 50.0f);
    provider.setSampleRate(1000.0f);
    feed(provider, 1.0f, 200);
    Meter meter;
    meter.setProvider(&provider);
    meter.shown.clear();
    advance(60);
    EXPECT_TRUE(meter.shown.empty()); // what came before the listener was not measured
    meter.setProvider(nullptr);
    EXPECT_FALSE(provider.isEnabled());
    EXPECT_EQ(provider.getNumListeners(), 0u);
    feed(provider, 1.0f, 200);
    // Publishing by hand succeeds without listeners, but the result is silent because process()
    // collected nothing while disabled.
    EXPECT_TRUE(provider.publishLevels());
    EXPECT_TRUE(provider.getPublished().silent);
}

TEST_F(VuMeterProviderTest, ListenersHearWhenTheProviderGoes)
{
    Meter meter;
    {
        auto provider = std::make_unique<VuMeterProvider>(1, 50.0f);
        meter.setProvider(provider.get());
    }
    EXPECT_EQ(meter.getProvider(), nullptr);
    advance(100); // the timer entry went with the provider
}

TEST_F(VuMeterProviderTest, BlockSizeBuffersFollowTheHub)
{
    KrvTest::TestHostPlugin host;
    host.blockSize = 100;
    host.oversampling = 2.0f;
    LocalEvents hub(&host);
    BlockSizeBuffers scaled(2, &hub);
    BlockSizeBuffers plain(2, &hub, true);
    // The host's 100 frames times oversampling 2 give 200; the third constructor argument makes
    // the other set keep the plain 100.
    EXPECT_EQ(scaled.getSize(), 200);
    EXPECT_EQ(plain.getSize(), 100);
    // A notified size is taken as it is: 300 stays 300, not 600.
    hub.blockSizeChanged.notify(this, 300u);
    EXPECT_EQ(scaled.getSize(), 300);
    EXPECT_EQ(scaled.getCapacity(), 316);
    scaled.attachTo(nullptr);
    hub.blockSizeChanged.notify(this, 400u);
    EXPECT_EQ(scaled.getSize(), 300);
    EXPECT_EQ(plain.getSize(), 400);
}
