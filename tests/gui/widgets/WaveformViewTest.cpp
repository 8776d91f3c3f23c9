// The waveform view over a test instrument with a hub: fitting, zoom and scroll, the active area
// in samples, the play head, mouse hooks, deform calls, the demonstration source, reloads after
// preset loads and module changes, and sources that fail.
#include "WidgetTestSupport.h"

#include "engine/EngineFixture.h"
#include "framework/display/SampleDisplayAdapter.h"
#include "framework/thread/MainThread.h"
#include "gui/widgets/CustomWaveformDisplayer.h"
#include "support/DisplayFixtures.h"

#include <cmath>
#include <string>
#include <vector>

using namespace Sunfold;
using namespace VSTGUI;
using KrvTest::inkCount;
using KrvTest::RecordingSampleSource;

namespace {

// A module that is a display source (the recording fixture's three waveforms).
class SourceModule : public KrvTest::TestFx, public RecordingSampleSource {
public:
    using KrvTest::TestFx::TestFx;
};

// The view with its mouse hooks recorded.
class RecordingWaveform : public Krv::CustomWaveformDisplayer {
public:
    using CustomWaveformDisplayer::CustomWaveformDisplayer;
    // x runs from 0 at the first pixel column to 1 at the last, y from -1 at the bottom row to 1
    // at the top.
    struct HookCall {
        std::string hook;
        double x;
        double y;
    };
    std::vector<HookCall> hooks;
    // Returned from callMouseHooks, so a test decides whether the view reports an event as
    // handled.
    bool handles = true;
    int reloads = 0;
    void stateChanged() override
    {
        // Counted first, then forwarded, so the real reload still takes place and its effects can
        // be checked.
        ++reloads;
        CustomWaveformDisplayer::stateChanged();
    }

protected:
    bool callMouseHooks(MouseEvent event, const CButtonState& buttons, double x, double y) override
    {
        // The event's numeric value is the index, so down, moved and up must keep the values 0, 1
        // and 2. A further enumerator needs a name here, or the lookup reads outside the array.
        const char* names[] = {"down", "moved", "up"};
        hooks.push_back({std::string(names[static_cast<int>(event)]) + (buttons.isRightButton() ? " right" : ""), x, y});
        return handles;
    }
};

// Owns the host, hub, instrument and one optional source module. Teardown order matters: views go
// first, because they hold the hub and a provider obtained from the module, then the module, then
// the instrument whose registry it was built with.
class WaveformViewTest : public KrvTest::WidgetTest {
protected:
    Sunfold::MainThread::Lock mainThread_; // the test is the main thread
    WaveformViewTest()
    {
        host.description = &description;
        instrument = std::make_unique<Krv::KrvInstrument>("inst");
        instrument->attachToEvents(&hub);
        instrument->setActive(true);
    }
    ~WaveformViewTest() override
    {
        // The base destructor closes the frame too, but it runs after this class's members are
        // gone, when the views would refer to a destroyed hub and module.
        closeFrame();
        delete module;
        instrument->setActive(false);
        instrument->detachFromEvents();
    }

    // A view named "wave" of 400 × 120 with that style, configured and attached.
    RecordingWaveform* addView(const std::string& style, const std::string& source = "")
    {
        // A second call in one test replaces the frame, so a view returned by an earlier call must
        // not be used after it.
        destroyExecutionners();
        skinFile("wave.properties", "wave.position = 0x0\nwave.size = 400x120\n" + style);
        openFrame(400, 120);
        auto* view = new RecordingWaveform("wave");
        // The hub goes in before the source is named, since a source name refers to a module of
        // the instrument attached to that hub.
        view->setPluginEvents(&hub);
        view->configure(picojson::value(), "", "wave", nullptr);
        if (!source.empty())
            view->setSampleSource(source);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method
        // returns a pointer.
        EXPECT_TRUE(frame_->addView(view));
        return view;
    }
    // Call this before an addView that names the uid. One module per test: the member keeps just
    // the latest pointer, and the destructor deletes that one.
    SourceModule* addModule(const std::string& uid, std::int64_t length)
    {
        module = new SourceModule(instrument->getPluginsRegistry(), uid);
        module->length = length;
        return module;
    }

    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    // Declared after host, whose address it takes, and before instrument. Members are destroyed in
    // the opposite order, so the instrument goes while its hub still exists.
    Krv::PluginEvents hub{&host};
    std::unique_ptr<Krv::KrvInstrument> instrument;
    SourceModule* module = nullptr;
};

TEST_F(WaveformViewTest, FitsZoomsAndScrollsOverTheWaveform)
{
    addModule("wave1", 44100);
    auto* view = addView("", "wave1");
    const SampleDisplayAdapter& adapter = view->getDisplayAdapter();
    ASSERT_NE(view->getWaveformProviderHeld(), nullptr);
    EXPECT_EQ(view->getNumSamples(), 44100);
    EXPECT_EQ(adapter.length, 400u);
    // 44100 / 400 = 110.25 samples per pixel column, cut to a stride of 110.
    EXPECT_EQ(adapter.stride, 110u);
    EXPECT_EQ(view->getShownWaveformName(), "Sine");
    EXPECT_EQ(module->calls.back(), "getWaveformProvider 0 400 1");

    view->setZoom(0.5f);
    EXPECT_EQ(adapter.stride, 55u);
    view->setZoom(0.0f);
    EXPECT_EQ(adapter.stride, 110u);
    view->setScroll(1.0f);
    EXPECT_EQ(adapter.offset, 0u) << "44100 / 110 - 400 = 0.909 truncates";
    view->setZoom(1.0f);
    EXPECT_EQ(adapter.stride, 1u);
    view->setScroll(1.0f);
    // The offset counts strides, not samples: at stride 1 the last start that still fills the view
    // is 44100 - 400 = 43700.
    EXPECT_EQ(adapter.offset, 43700u);
    view->setZoom(1.0f);
    EXPECT_EQ(adapter.offset, 43700u) << "the relative position stays";
    view->setScroll(-3.0f);
    EXPECT_EQ(adapter.offset, 0u) << "a negative scroll stops at the start";
    view->setScroll(std::nanf(""));
    // The offset is already 0 here, so this holds if NaN is ignored as well as if it is read as
    // the start.
    EXPECT_EQ(adapter.offset, 0u);
}

TEST_F(WaveformViewTest, ActiveAreaInSamples)
{
    addModule("wave1", 44100);
    auto* view = addView("wave.activeAreaColor = #00FF00\n", "wave1");
    view->setActiveAreaStartSample(1100);
    view->setActiveAreaEndSample(2199);
    // At stride 110, sample 1100 opens column 10. The end sample belongs to the area: (2199 + 1) /
    // 110 = 20, so columns 10 to 19 are filled.
    EXPECT_FLOAT_EQ(view->activeAreaStart, 10.0f / 400.0f);
    EXPECT_FLOAT_EQ(view->activeAreaEnd, 20.0f / 400.0f);
    EXPECT_TRUE(view->activeAreaShown);
    CBitmap& image = render();
    EXPECT_EQ(image.getPixel(15, 60), KrvTest::kGreen);
    EXPECT_NE(image.getPixel(30, 60), KrvTest::kGreen);

    view->setZoom(1.0f);
    view->setScroll(1.0f);
    EXPECT_FALSE(view->activeAreaShown) << "left of the view";
    view->setActiveAreaStartSample(0);
    view->setActiveAreaEndSample(44099);
    EXPECT_TRUE(view->activeAreaShown) << "covers the view from outside both edges";
    EXPECT_LT(view->activeAreaStart, 0.0f);
    // The view now starts at sample 43700, so the end is (44099 + 1 - 43700) / 400 = 1, while the
    // start is (0 - 43700) / 400 = -109.25 and is not clamped.
    EXPECT_FLOAT_EQ(view->activeAreaEnd, 1.0f);
}

TEST_F(WaveformViewTest, PlayHeadIsOneColumnOfTheVisiblePart)
{
    addModule("wave1", 44100);
    auto* view = addView("wave.playHeadColor = #0000FF\n", "wave1");
    EXPECT_EQ(view->getPlayHead(), -1) << "no line at first";
    // The style names no curve colour, so the play head is the one thing that could leave ink in
    // this test.
    EXPECT_EQ(inkCount(render()), 0);
    view->setPlayHead(110 * 50);
    CBitmap& image = render();
    EXPECT_GT(image.getPixel(50, 60).alpha, 0);
    EXPECT_EQ(image.getPixel(60, 60).alpha, 0);
}

TEST_F(WaveformViewTest, ClicksReachTheHooksInWaveformCoordinates)
{
    auto* view = addView("");
    CPoint where(100, 60);
    EXPECT_EQ(view->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    ASSERT_EQ(view->hooks.size(), 1u);
    EXPECT_EQ(view->hooks[0].hook, "down");
    EXPECT_DOUBLE_EQ(view->hooks[0].x, 100.0 / 399.0);
    // Row 60 is 59 rows above the bottom row 119, which gives about -0.008: the 120 rows have no
    // exact middle.
    EXPECT_DOUBLE_EQ(view->hooks[0].y, -1.0 + 2.0 * 59.0 / 119.0);
    view->handles = false;
    EXPECT_EQ(view->onMouseMoved(where, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(view->onMouseUp(where, CButtonState(kRButton)), kMouseEventNotHandled);
    EXPECT_EQ(view->hooks[1].hook, "moved");
    EXPECT_EQ(view->hooks[2].hook, "up right");
    EXPECT_FLOAT_EQ(view->activeAreaStart, 0.0f) << "no active-area drag of the base";
}

TEST_F(WaveformViewTest, DeformCallsGoToTheSourceAndRedrawOnlyWhenItChanged)
{
    addModule("wave1", 1000);
    auto* view = addView("wave.curveColor = #FF0000\n", "wave1");
    render();
    // Without a cache at this point, the later check that a refused deform leaves it alone would
    // prove nothing.
    ASSERT_TRUE(view->hasCache());
    module->answer = false;
    EXPECT_FALSE(view->deformStart(0.5f, 0.25f));
    EXPECT_FALSE(view->deformMove(0.6f, 0.25f));
    EXPECT_TRUE(view->hasCache()) << "answered false: no redraw";
    module->answer = true;
    EXPECT_TRUE(view->deformMove(0.7f, 0.25f));
    EXPECT_FALSE(view->hasCache());
    EXPECT_EQ(module->calls.back(), "deformMove 0.700000 0.250000");

    // While the source deforms, the curve shows its deformed values.
    module->deforming = true;
    module->deformedValue = 1.0f;
    CBitmap& image = render();
    // A value of 1 is the top edge, so the ink must reach row 0.
    EXPECT_GT(image.getPixel(200, 0).alpha, 0);

    view->setScriptCurrentDeformer(1);
    EXPECT_EQ(view->scriptCurrentDeformer(), 1);
    EXPECT_EQ(view->scriptNumDeformers(), 2);
    EXPECT_EQ(view->scriptDeformerName(1), "Sync");
}

TEST_F(WaveformViewTest, DemonstrationSourceAndUnknownSources)
{
    auto* none = addView("wave.curveColor = #FF0000\n");
    EXPECT_EQ(none->getWaveformProviderHeld(), nullptr) << "no \"numWaveforms\": nothing";
    EXPECT_EQ(inkCount(render()), 0);

    auto* demo = addView("wave.curveColor = #FF0000\nwave.numWaveforms = 1\n");
    ASSERT_NE(demo->getWaveformProviderHeld(), nullptr);
    EXPECT_EQ(demo->getNumSamples(), 400) << "one value per pixel column";
    CBitmap& image = render();
    // The parabola and its mirror: from the zero line at the left to both edges at the right.
    EXPECT_GT(image.getPixel(0, 59).alpha + image.getPixel(0, 60).alpha, 0);
    EXPECT_GT(image.getPixel(399, 0).alpha + image.getPixel(399, 1).alpha, 0);
    EXPECT_GT(image.getPixel(399, 119).alpha + image.getPixel(399, 118).alpha, 0);
    EXPECT_EQ(image.getPixel(200, 20).alpha, 0);

    // Script input is checked: no write outside the values or channels.
    demo->setSample(0, -1, 0.5f);
    // 400 is one past the last index, and channel 1 does not exist in this source of one channel.
    // The write after them is valid and is read back below.
    demo->setSample(0, 400, 0.5f);
    demo->setSample(1, 0, 0.5f);
    demo->setSample(0, 0, 0.5f);
    demo->getWaveformProviderHeld()->setPeakMode(SampleProvider::kPositive);
    EXPECT_EQ(demo->getWaveformProviderHeld()->getSample(0), 0.5f);
    EXPECT_EQ(demo->shiftSamples(), 0);
    EXPECT_EQ(demo->shiftSamples(), 1);

    demo->setCurrentWaveform(-1);
    EXPECT_EQ(demo->getWaveformProviderHeld(), nullptr) << "a negative waveform shows nothing";

    auto* unknown = addView("wave.curveColor = #FF0000\n", "noSuchModule");
    EXPECT_EQ(unknown->scriptNumWaveforms(), 0);
    EXPECT_EQ(unknown->scriptWaveformName(0), "");
    EXPECT_EQ(inkCount(render()), 0);
}

TEST_F(WaveformViewTest, InstrumentIsASource)
{
    auto* view = addView("", "Instrument");
    EXPECT_EQ(view->scriptNumWaveforms(), instrument->getNumWaveforms());
}

TEST_F(WaveformViewTest, PresetLoadReloadsOnceFittedAndAtTheStart)
{
    addModule("wave1", 44100);
    auto* view = addView("", "wave1");
    view->setZoom(1.0f);
    view->setScroll(0.5f);
    const std::size_t before = module->calls.size();
    void* none = nullptr;
    hub.presetChanged.notify(this, none);
    // The counter is not reset beforehand, so it also shows that setup, zoom and scroll did not go
    // through stateChanged.
    EXPECT_EQ(view->reloads, 1);
    EXPECT_EQ(module->calls.size(), before + 1);
    EXPECT_EQ(view->getDisplayAdapter().stride, 110u);
    EXPECT_EQ(view->getDisplayAdapter().offset, 0u);
}

TEST_F(WaveformViewTest, RemovingTheSourceModuleDropsTheProviderFirst)
{
    addModule("wave1", 1000);
    auto* view = addView("wave.curveColor = #FF0000\n", "wave1");
    ASSERT_NE(view->getWaveformProviderHeld(), nullptr);
    // Sent while the module still lives, so that the view lets go of the provider before the
    // object behind it is deleted.
    hub.moduleRemoved.notify(this, std::string("wave1"));
    EXPECT_EQ(view->getWaveformProviderHeld(), nullptr);
    delete module;
    // Cleared so that the fixture's destructor does not delete it a second time.
    module = nullptr;
    {
        Krv::KrvInstrument* changed = instrument.get();
        hub.modulesChanged.notify(this, changed);
    }
    EXPECT_EQ(view->getWaveformProviderHeld(), nullptr) << "the module is gone from the registry";
    EXPECT_EQ(inkCount(render()), 0);
}

TEST_F(WaveformViewTest, FailingSourcesDrawNothing)
{
    addModule("wave1", 1000);
    module->throwOnProvider = true;
    auto* view = addView("wave.curveColor = #FF0000\n", "wave1");
    EXPECT_EQ(view->getWaveformProviderHeld(), nullptr);
    EXPECT_EQ(inkCount(render()), 0);

    module->throwOnProvider = false;
    // Choosing a waveform asks the source again, which recovers from the failure without a new
    // setSampleSource.
    view->setCurrentWaveform(0);
    auto* provider = dynamic_cast<KrvTest::VectorSampleProvider*>(view->getWaveformProviderHeld());
    ASSERT_NE(provider, nullptr);
    provider->throwOnRead = true;
    view->refresh();
    EXPECT_EQ(inkCount(render()), 0);
    provider->throwOnRead = false;
    // No refresh in between: the failed draw must not leave an empty picture in the cache.
    EXPECT_GT(inkCount(render()), 0) << "tried again at the next draw";
}

TEST_F(WaveformViewTest, StereoSourcesAreStackedUnlessForcedMono)
{
    addModule("wave1", 400);
    auto* view = addView("wave.curveColor = #FF0000\n", "wave1");
    view->setCurrentWaveform(2);
    EXPECT_EQ(view->getShownWaveformName(), "Stereo");
    CBitmap& image = render();
    // Channel 0 (0.5) in the upper band, channel 1 (-0.5) in the lower one.
    int upper = 0;
    int lower = 0;
    // 400 samples over 400 columns put one sample in column 200. Rows 0 to 59 count as the upper
    // band, the rest as the lower.
    for (int y = 0; y < 120; ++y) {
        if (image.getPixel(200, y).alpha > 0)
            (y < 60 ? upper : lower) += 1;
    }
    EXPECT_GT(upper, 0);
    EXPECT_GT(lower, 0);
}

} // namespace

#include "ControlTestSupport.h"

namespace {

TEST_F(WaveformViewTest, TheItemsClickHookGetsWaveformCoordinates)
{
    KrvTest::HookRecorder hooks;
    destroyExecutionners();
    skinFile("wave.properties", "wave.position = 0x0\nwave.size = 400x120\n");
    openFrame(400, 120);
    auto* root = new CustomPluginUI();
    root->setViewSize(CRect(0, 0, 400, 120));
    ASSERT_TRUE(frame_->addView(root));
    // The plain displayer, since RecordingWaveform would keep the events from the script hooks.
    auto* view = new Krv::CustomWaveformDisplayer("wave");
    view->configure(picojson::value(), "", "wave", root);
    ASSERT_TRUE(root->addView(view));
    // The top right corner of the curve, wherever the root placed the view.
    CPoint where(view->getViewSize().right - 1, view->getViewSize().top);
    EXPECT_EQ(view->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    EXPECT_EQ(view->onMouseUp(where, CButtonState(kLButton)), kMouseEventHandled);
    // Column 399 of 0 to 399 gives x = 1, and the top row gives y = 1.
    EXPECT_EQ(hooks.of("whenClick"), (std::vector<std::string>{"wave:whenClick(1,1)"}));
    EXPECT_EQ(hooks.of("whenRelease"), (std::vector<std::string>{"wave:whenRelease(1,1)"}));
}

} // namespace

namespace {

// A script context that records the integer hooks it is asked to call.
class IntegerHooks : public Krv::IScriptBinding {
public:
    void invalidateObject(void*) override {}
    bool callMethod(void*, const char*, const char*) override { return false; }
    // Records 32-bit integer arguments; a hook with another argument type is accepted but leaves
    // no trace in calls.
    bool callHook(void*, const char* method, const Krv::ScriptArgument& argument) override
    {
        if (const auto* value = std::get_if<std::int32_t>(&argument))
            calls.push_back(std::string(method) + "(" + std::to_string(*value) + ")");
        return true;
    }
    std::vector<std::string> calls;
};

TEST_F(WaveformViewTest, ActiveAreaHooksCarrySamplePositionsAndLeaveTheAreaToTheScript)
{
    IntegerHooks hooks;
    addModule("wave1", 44100);
    destroyExecutionners();
    skinFile("wave.properties", "wave.position = 0x0\nwave.size = 400x120\n");
    openFrame(400, 120);
    auto* root = new CustomPluginUI();
    root->setViewSize(CRect(0, 0, 400, 120));
    ASSERT_TRUE(frame_->addView(root));
    root->setScriptContext(&hooks);
    auto* view = new Krv::CustomWaveformDisplayer("wave");
    view->setPluginEvents(&hub);
    view->configure(picojson::value(), "", "wave", root);
    view->setSampleSource("wave1");
    ASSERT_TRUE(root->addView(view));
    view->setActiveAreaStartSample(1100);
    view->setActiveAreaEndSample(2199);
    view->activeAreaStartChanged(0.5f);
    view->activeAreaEndChanged(2.0f);
    EXPECT_EQ(view->getActiveAreaStartSample(), 1100) << "moves only when the script writes it";
    EXPECT_FLOAT_EQ(view->activeAreaStart, 10.0f / 400.0f);
    ASSERT_EQ(hooks.calls.size(), 2u);
    // 0.5 * 400 is column 200, and 200 * 110 = 22000.
    EXPECT_EQ(hooks.calls[0], "whenActiveAreaStartChanged(22000)");
    // 2.0 is cut to 1.0, so 400 * 110 = 44000, which is below the 44100 samples because the stride
    // was rounded down.
    EXPECT_EQ(hooks.calls[1], "whenActiveAreaEndChanged(44000)") << "a position past the view is its end";
    // The root outlives hooks: the frame is closed in the fixture's destructor, after this local
    // is gone.
    root->setScriptContext(nullptr);
}

} // namespace
