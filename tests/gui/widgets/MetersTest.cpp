// The channel meters and lamps over level sources fed by hand and published by the main timer
// under the injected clock: the falling display, the caps, the sources by name (the plug-in's
// output and input, a layer of the active instrument, rebound after a preset load), the bar's
// drawing and the lamp's cross-fade.
#include "PerformanceWidgetsTestSupport.h"

#include "engine/EngineFixture.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/display/VuMeterProviderInterface.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/timer/MainTimer.h"
#include "gui/widgets/CustomChannelVuMeter.h"

#include <cmath>
#include <limits>

using namespace VSTGUI;

namespace KrvTest {
namespace {

constexpr float kRate = 1000.0f; // a 10-sample window at 10 ms
constexpr float kWindowMs = 10.0f;

// A layer-like module with a level source of its own.
class MeteredModule : public TestFx, public VuMeterProviderInterface {
public:
    MeteredModule(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : TestFx(registry, uid)
    {
        // Without this rate the window would not be the ten samples that feed() counts on.
        meter.setSampleRate(kRate);
    }
    VuMeterProvider* getVuMeterProvider() override { return &meter; }
    VuMeterProvider meter{2, kWindowMs};
};

// Feeds a source two full windows of constant levels as the audio thread does, then a window of
// silence: a window is collected when the next frames arrive, and the silent one left open adds
// nothing to the next collection (its peak is 0).
void feed(VuMeterProvider& source, std::vector<float> levels)
{
    std::vector<std::vector<float>> channels;
    std::vector<float*> buffers;
    for (float level : levels)
        channels.emplace_back(20, level);
    for (auto& c : channels)
        buffers.push_back(c.data());
    source.process(buffers.data(), 0, 20);
    // The buffers point into these vectors, so clearing them in place silences the next call
    // without collecting the pointers again.
    for (auto& c : channels)
        std::fill(c.begin(), c.end(), 0.0f);
    source.process(buffers.data(), 0, 10);
}

// A test feeds a level source, calls publish() to move the injected clock and run the main timer,
// and then reads what the widget shows. The sources are reached through the hub: its host carries
// the output and input meters, and the instruments attached to it carry the layers. Nothing is
// published between two publish() calls, so each one is exactly one step of the falling display.
class MetersTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // Manual mode comes first, so that time moves in publish() alone and no real delay can add
        // a publication.
        Sunfold::MainThread::setManualMode(true);
        writePerformanceStrips(skin_);
        copyPerformanceStyle(skin_);
        openFrame(480, 400);
        output.setSampleRate(kRate);
        input.setSampleRate(kRate);
        host.outputMeter = &output;
        host.inputMeter = &input;
        host.description = &description;
        first = makeInstrument("first");
        // A layer's name is looked up in the active instrument, so one has to be active before a
        // meter names a layer.
        first->setActive(true);
    }
    void TearDown() override
    {
        // The order matters: the widgets go first, while the sources they listen to still exist.
        // The layers go next, since they were built on the registries of the instruments, and the
        // instruments leave the hub last.
        closeFrame();
        layers.clear();
        for (auto& i : instruments) {
            i->setActive(false);
            i->detachFromEvents();
        }
    }

    Krv::KrvInstrument* makeInstrument(const std::string& uid)
    {
        // Held by pointer, so the address returned here stays good when the vector grows.
        instruments.push_back(std::make_unique<Krv::KrvInstrument>(uid));
        instruments.back()->attachToEvents(&hub);
        return instruments.back().get();
    }
    MeteredModule* addLayer(Krv::KrvInstrument* instrument, const std::string& uid)
    {
        layers.push_back(std::make_unique<MeteredModule>(instrument->getPluginsRegistry(), uid));
        return layers.back().get();
    }

    template <class Item>
    Item* add(Item* item, const std::string& name, bool attach = true)
    {
        // The hub has to be set before configure(), which is where an item starts to use it. With
        // attach false the caller keeps the item and adds it to the frame later.
        item->setPluginEvents(&hub);
        item->configure(picojson::value(picojson::object()), "", name, nullptr);
        if (attach)
            frame_->addView(item);
        return item;
    }

    // One 50 ms publication of every source with listeners.
    static void publish()
    {
        // Moving the clock only makes the timer due; the publication itself runs inside pump().
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(VuMeterProvider::kPublishIntervalMs));
        Sunfold::MainThread::pump();
    }

    // Declared first and so destroyed last: the main thread stays locked while the other members
    // are torn down. The hub likewise follows the host it points to and precedes the instruments
    // attached to it.
    Sunfold::MainThread::Lock main_;
    VuMeterProvider output{2, kWindowMs};
    VuMeterProvider input{2, kWindowMs};
    TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    std::vector<std::unique_ptr<MeteredModule>> layers;
    std::vector<std::unique_ptr<Krv::KrvInstrument>> instruments;
    Krv::KrvInstrument* first = nullptr;
};

TEST_F(MetersTest, TheMeterRisesAtOnceFallsByAQuarterAndDropsOnSilence)
{
    auto* meter = add(new Krv::CustomChannelVuMeter("vu"), "vu");
    meter->setProvider("plugin.output");
    EXPECT_EQ(meter->getSourceName(), "plugin.output");
    EXPECT_EQ(meter->channel, 1);
    EXPECT_FLOAT_EQ(meter->gain, 2.0f);
    // The meter reads channel 1 at gain 2, so it shows 0.3 * 2 = 0.6 at once and the 0.9 on
    // channel 0 plays no part.
    feed(output, {0.9f, 0.3f});
    publish();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.6f);
    // The new level is 0.1 * 2 = 0.2. The display falls by a quarter of the distance, 0.6 - 0.4 /
    // 4 = 0.5, and with the same level once more 0.5 - 0.3 / 4 = 0.425.
    feed(output, {0.9f, 0.1f});
    publish();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.5f);
    feed(output, {0.9f, 0.1f});
    publish();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.425f);
    // Silence skips the gradual fall: a quarter step would have left about 0.319.
    feed(output, {0.0f, 0.0f});
    publish();
    EXPECT_EQ(meter->getValue(), 0.0f);
}

TEST_F(MetersTest, TheMeterIsKeptBetweenZeroAndOneAndTheLampIsNot)
{
    auto* meter = add(new Krv::CustomChannelVuMeter("vu"), "vu");
    meter->setProvider("plugin.output");
    // The lamp is given no source here and follows the output all the same.
    auto* led = add(new Krv::CustomChannelVuLed("led"), "led");
    // The meter gets 0.8 * 2 = 1.6 and stops at 1. The lamp shows channel 0 as it is, 1.5, and the
    // drawing has to cope with a value past its last frame.
    feed(output, {1.5f, 0.8f});
    publish();
    EXPECT_EQ(meter->getValue(), 1.0f);
    EXPECT_FLOAT_EQ(led->getValue(), 1.5f);
    platform_->render(true);
    EXPECT_EQ(platform_->getImage()->getPixel(275, 285), kRed) << "drawn as the last frame";

    struct Case {
        float level;
        float shown;
    };
    // Levels that are not finite or are negative drop the display to 0 at once. The last case
    // shows 0.25 unchanged on a meter of gain 2, so the gain is applied before this call.
    for (const Case& c : {Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}, Case{INFINITY, 0.0f}, Case{-0.5f, 0.0f},
                          Case{0.25f, 0.25f}}) {
        meter->setDisplayValueSmoothed(c.level);
        led->setDisplayValueSmoothed(c.level);
        EXPECT_EQ(meter->getValue(), c.shown) << c.level;
        EXPECT_EQ(led->getValue(), c.shown) << c.level;
        meter->setValue(c.level);
        // Both comparisons are false for NaN, so this also fails if setValue() kept one.
        EXPECT_TRUE(meter->getValue() >= 0.0f && meter->getValue() <= 1.0f) << c.level;
    }
}

TEST_F(MetersTest, ALampAtAQuarterCrossFadesItsTwoFrames)
{
    auto* led = add(new Krv::CustomChannelVuLed("led"), "led");
    EXPECT_EQ(led->getViewSize(), CRect(270, 280, 280, 290));
    feed(output, {0.25f, 0.0f});
    publish();
    EXPECT_FLOAT_EQ(led->getValue(), 0.25f);
    platform_->render(true);
    const CColor pixel = platform_->getImage()->getPixel(275, 285);
    // The lit frame's red at a quarter strength: 0.25 * 255 = 63.75, with some room for rounding
    // in the blend.
    EXPECT_NEAR(pixel.red, 64, 3);
    EXPECT_EQ(pixel.green, 0);
}

TEST_F(MetersTest, ALampOfFewerThanOneFrameIsOneFrameHigh)
{
    auto* led = add(new Krv::CustomChannelVuLed("ledzero"), "ledzero");
    EXPECT_EQ(led->getViewSize(), CRect(450, 280, 460, 300));
    // Halfway would mix two frames, and this strip has just one to draw from.
    led->setValue(0.5f);
    platform_->render(true); // draws within its strip
}

TEST_F(MetersTest, SourcesThatAreNoneShowZero)
{
    auto* meter = add(new Krv::CustomChannelVuMeter("vu"), "vu");
    meter->setProvider("no such layer");
    // A name that finds no source is not kept, so the name reads back empty.
    EXPECT_EQ(meter->getSourceName(), "");
    EXPECT_EQ(meter->getProvider(), nullptr);
    EXPECT_EQ(meter->getValue(), 0.0f);

    meter->setProvider("plugin.input");
    EXPECT_EQ(meter->getProvider(), &input);
    // The source stays bound; only the channel is out of range, above the last one here and below
    // the first one later.
    meter->channel = 5;
    feed(input, {0.5f, 0.5f});
    publish();
    EXPECT_EQ(meter->getValue(), 0.0f) << "channel 5 of 2";
    meter->channel = -1;
    feed(input, {0.5f, 0.5f});
    publish();
    EXPECT_EQ(meter->getValue(), 0.0f);
}

TEST_F(MetersTest, ASourceNamedBeforeAttachBindsAtAttachAndRemovalLeavesIt)
{
    SharedPointer<Krv::CustomChannelVuMeter> meter(add(new Krv::CustomChannelVuMeter("vu"), "vu", false), true);
    meter->setProvider("plugin.output");
    // Only the name is kept so far; the listener is added when the view is attached.
    EXPECT_EQ(output.getNumListeners(), 0u);
    frame_->addView(meter.get());
    meter->remember(); // the frame's reference; the test keeps its own
    EXPECT_EQ(output.getNumListeners(), 1u);
    feed(output, {0.0f, 0.4f});
    publish();
    EXPECT_FLOAT_EQ(meter->getValue(), 0.8f);
    // The meter can still be read after this because of the extra reference taken above. Removal
    // unbinds the source and clears the display.
    frame_->removeView(meter.get());
    EXPECT_EQ(meter->getValue(), 0.0f);
    EXPECT_EQ(output.getNumListeners(), 0u);
    EXPECT_EQ(meter->getProvider(), nullptr);
}

TEST_F(MetersTest, AfterAPresetLoadTheMeterFollowsTheNewLayerOfTheSameName)
{
    MeteredModule* before = addLayer(first, "Layer 1");
    auto* meter = add(new Krv::CustomChannelVuMeter("vu"), "vu");
    meter->setProvider("Layer 1");
    EXPECT_EQ(meter->getProvider(), &before->meter);

    Krv::KrvInstrument* second = makeInstrument("second");
    MeteredModule* after = addLayer(second, "Layer 1");
    // Both instruments have a "Layer 1", so the name alone does not tell which source is meant.
    // The preset event makes the meter look it up again, now in the second instrument, and the
    // listener on the old layer has to go.
    first->setActive(false);
    second->setActive(true);
    void* none = nullptr;
    hub.presetChanged.notify(this, none);
    EXPECT_EQ(meter->getProvider(), &after->meter);
    EXPECT_EQ(before->meter.getNumListeners(), 0u);
    EXPECT_EQ(meter->getSourceName(), "Layer 1");
}

TEST_F(MetersTest, AHalfFullBarShowsTheBottomOfTheLitFrame)
{
    auto* meter = add(new Krv::CustomChannelVuMeter("vu"), "vu");
    EXPECT_EQ(meter->getViewSize(), CRect(250, 250, 260, 350));
    EXPECT_TRUE(meter->isVertical());
    // The view covers rows 250 to 349, so half full lights the lower fifty: row 299 is the last
    // dark one and row 300 the first lit one.
    meter->setValue(0.5f);
    platform_->render(true);
    const CBitmap& image = *platform_->getImage();
    for (int y : {250, 299})
        EXPECT_EQ(image.getPixel(255, y), CColor(0, 40, 0)) << y;
    for (int y : {300, 325, 349})
        EXPECT_EQ(image.getPixel(255, y), kGreen) << "source rows 150 to 200, not the blue rows above: " << y;

    auto* wide = add(new Krv::CustomChannelVuMeter("vuwide"), "vuwide");
    EXPECT_FALSE(wide->isVertical());
    // A wide bar fills from the left; at a quarter its edge lies at x = 320, between the two
    // pixels read below.
    wide->setValue(0.25f);
    platform_->render(true);
    EXPECT_EQ(platform_->getImage()->getPixel(319, 255), kGreen);
    EXPECT_EQ(platform_->getImage()->getPixel(321, 255), CColor(0, 40, 0));
}

TEST_F(MetersTest, ClicksDoNothing)
{
    auto* meter = add(new Krv::CustomChannelVuMeter("vu"), "vu");
    auto* led = add(new Krv::CustomChannelVuLed("led"), "led");
    meter->setValue(0.3f);
    // The first point lies on the meter, the second on the lamp.
    for (const CPoint& at : {CPoint(255, 300), CPoint(275, 285)}) {
        EXPECT_NE(platform_->mouseDown(at, CButtonState(kLButton)), kMouseEventHandled);
        platform_->mouseUp(at, CButtonState(kLButton));
    }
    EXPECT_FLOAT_EQ(meter->getValue(), 0.3f);
    EXPECT_EQ(led->getValue(), 0.0f);
}

} // namespace
} // namespace KrvTest
