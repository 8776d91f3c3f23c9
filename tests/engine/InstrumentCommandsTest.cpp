// The instrument's text commands and its output level provider.
#include "InstrumentFixture.h"

#include "engine/instrument/OutputLevelProvider.h"
#include "framework/meter/VuMeterProvider.h"

#include <Poco/Delegate.h>

#include <memory>

namespace KrvTest {
namespace {

// Each test drives executeCommand and reads the result either from the returned string or from the
// vectors that the two handlers fill. The handlers are public because TEST_F bodies are
// subclasses, and C++ doesn't let a subclass form a pointer to a protected member through the
// base's name.
class InstrumentCommandsTest : public InstrumentFixture {
protected:
    InstrumentCommandsTest() { activate(); }

    std::string run(const std::string& command, const std::vector<std::string>& args = {})
    {
        return instrument->executeCommand(command, args);
    }

public:
    // Stores the bytes as controller, value, channel, which differs from the command's argument
    // order of channel, controller, value.
    void onController(const void* sender, const Sunfold::LocalEvents::MidiBytes& bytes)
    {
        controllers.push_back({bytes.get<0>(), bytes.get<1>(), bytes.get<2>()});
        senders.push_back(sender);
    }
    void onBend(const void*, const float& value) { bends.push_back(value); }

    std::vector<std::vector<int>> controllers;
    std::vector<const void*> senders;
    std::vector<float> bends;
};

TEST_F(InstrumentCommandsTest, VersionAndMidiOut)
{
    EXPECT_EQ(run("getVersion"), "1.0.0.6380");
    // Extra arguments are ignored, but the name is case-sensitive, and an unknown command returns
    // an empty string.
    EXPECT_EQ(run("getVersion", {"x", "y"}), "1.0.0.6380");
    EXPECT_EQ(run("GetVersion"), "");
    // The cast gives Poco the class that declares the handler; plain this has the subclass type
    // that TEST_F generates.
    hub.sendController += Poco::delegate(static_cast<InstrumentCommandsTest*>(this), &InstrumentCommandsTest::onController);
    hub.sendPitchBend += Poco::delegate(static_cast<InstrumentCommandsTest*>(this), &InstrumentCommandsTest::onBend);
    // 0.5 of 127 is 63.5 and arrives as 64. The next two calls, one an argument short and one with
    // a controller that isn't a number, send nothing.
    run("sendMidiCC", {"1", "74", "0.5"});
    run("sendMidiCC", {"1", "74"});
    run("sendMidiCC", {"1", "x", "0.5"});
    // Channel 257 wraps and arrives as 1.
    run("sendMidiCC", {"257", "74", "1"});
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[0], (std::vector<int>{74, 64, 1}));
    EXPECT_EQ(controllers[1], (std::vector<int>{74, 127, 1}));
    EXPECT_EQ(senders[0], nullptr);
    // These three calls together yield a single bend, whose value arrives unscaled as 0.25.
    run("sendPitchBend", {"0.25"});
    run("sendPitchBend", {"0.25", "0", "0"});
    run("sendPitchBend", {"x", "0", "0"});
    EXPECT_EQ(bends, (std::vector<float>{0.25f}));
    // Poco finds the delegate to remove by its target and method, so both must match the pair that
    // was added.
    hub.sendController -= Poco::delegate(static_cast<InstrumentCommandsTest*>(this), &InstrumentCommandsTest::onController);
    hub.sendPitchBend -= Poco::delegate(static_cast<InstrumentCommandsTest*>(this), &InstrumentCommandsTest::onBend);
}

// A script's out-of-range controller or value never becomes a MIDI data byte with the top bit set
// (the host would read it as a status byte): values are held to 0..1, other controllers dropped.
TEST_F(InstrumentCommandsTest, MidiCCKeepsDataBytesInRange)
{
    hub.sendController += Poco::delegate(static_cast<InstrumentCommandsTest*>(this), &InstrumentCommandsTest::onController);
    run("sendMidiCC", {"0", "7", "1.5"});
    run("sendMidiCC", {"0", "7", "-0.5"});
    run("sendMidiCC", {"0", "7", "1e30"});
    // NaN fails every ordered comparison, so it needs its own check here: it has to come out as 0.
    run("sendMidiCC", {"0", "7", "nan"});
    run("sendMidiCC", {"0", "200", "0.5"});
    run("sendMidiCC", {"0", "-1", "0.5"});
    hub.sendController -= Poco::delegate(static_cast<InstrumentCommandsTest*>(this), &InstrumentCommandsTest::onController);
    ASSERT_EQ(controllers.size(), 4u);
    EXPECT_EQ(controllers[0], (std::vector<int>{7, 127, 0}));
    EXPECT_EQ(controllers[1], (std::vector<int>{7, 0, 0}));
    EXPECT_EQ(controllers[2], (std::vector<int>{7, 127, 0}));
    EXPECT_EQ(controllers[3], (std::vector<int>{7, 0, 0}));
}

TEST_F(InstrumentCommandsTest, PitchBendRange)
{
    // One argument sets both directions; the malformed calls below leave the 7 in place.
    run("setPitchBendRange", {"7"});
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 7);
    EXPECT_EQ(instrument->getPitchBendRangeDown(), 7);
    run("setPitchBendRange", {"x"});
    run("setPitchBendRange", {"3", "4"});
    EXPECT_EQ(instrument->getPitchBendRangeUp(), 7);
}

TEST_F(InstrumentCommandsTest, LayerAndModuleLists)
{
    EXPECT_EQ(run("getAllLayers"), "{}");
    addLayer("L1");
    addLayer("L2");
    EXPECT_EQ(run("getAllLayers", {"ignored"}), "{[L1],[L2]}");
    // These modules are never added to a rack: findAll finds them through the registry alone, and
    // the test deletes them itself while the instrument still exists.
    auto* amp = new TestFx(instrument->getPluginsRegistry(), "AmpEnv");
    auto* env = new TestFx(instrument->getPluginsRegistry(), "FilterEnv");
    auto* bare = new TestFx(instrument->getPluginsRegistry(), "Env");
    auto* other = new TestFx(instrument->getPluginsRegistry(), "Envelope");
    // The star stands for at least one character, so "Env" itself doesn't match, nor does
    // "Envelope", which only begins with it.
    EXPECT_EQ(run("findAll", {"*Env"}), "{[AmpEnv],[FilterEnv]}");
    EXPECT_EQ(run("findAll", {"Env"}), "{[Env]}");
    EXPECT_EQ(run("findAll", {"Nope"}), "{}");
    EXPECT_EQ(run("findAll"), "{}");
    // Only the opening brace is checked, since the bare star may also list modules the fixture
    // made.
    EXPECT_EQ(run("findAll", {"*"}).front(), '{');
    delete other;
    delete bare;
    delete env;
    delete amp;
}

TEST_F(InstrumentCommandsTest, OutputLevelProvider)
{
    // A length of zero gives no provider.
    EXPECT_EQ(instrument->getWaveformProvider(0, 0, 0), nullptr);
    EXPECT_EQ(instrument->getNumWaveforms(), 2);
    EXPECT_EQ(instrument->getWaveformName(0), "Left");
    EXPECT_EQ(instrument->getWaveformName(1), "Right");
    // Without a meter the provider keeps its zeros.
    std::unique_ptr<Sunfold::SampleProvider> quiet(instrument->getWaveformProvider(0, 4, 0));
    ASSERT_NE(quiet, nullptr);
    // The length covers both channels: 2 times 4 samples.
    EXPECT_EQ(quiet->getLength(), 8);

    // Declared before the provider so that it is destroyed after it, even if an assertion ends the
    // test early.
    VuMeterProvider meter(2, 50.0f);
    host.outputMeter = &meter;
    std::unique_ptr<Sunfold::SampleProvider> made(instrument->getWaveformProvider(1, 100, 3));
    auto* provider = dynamic_cast<Krv::OutputLevelProvider*>(made.get());
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(meter.getNumListeners(), 1u);
    ASSERT_EQ(provider->getLength(), 200);
    for (std::int64_t i = 0; i < provider->getLength(); ++i)
        ASSERT_EQ(provider->getSample(i), 0.0f);
    // Levels are fed in by hand, one sample per channel for each call.
    for (int k = 1; k <= 3; ++k) {
        VuLevels levels(2);
        levels.values[0] = 0.1f * static_cast<float>(k);
        levels.values[1] = 0.2f * static_cast<float>(k);
        provider->levelsChanged(&meter, levels);
    }
    for (int k = 1; k <= 3; ++k) {
        provider->setChannel(0);
        // New levels enter at the end of a channel's 100 samples and push older ones back, so
        // after three updates the first is at 97 and the last at 99.
        EXPECT_FLOAT_EQ(provider->getSample(96 + k), 0.1f * static_cast<float>(k));
        provider->setChannel(1);
        EXPECT_FLOAT_EQ(provider->getSample(96 + k), 0.2f * static_cast<float>(k));
    }
    EXPECT_THROW(provider->getSample(200), std::out_of_range);
    // Destroying the provider must unregister it from the meter, which would otherwise keep a
    // dangling listener.
    made.reset();
    EXPECT_EQ(meter.getNumListeners(), 0u);
    // The meter is local to this test, so the host must not keep its address.
    host.outputMeter = nullptr;
}

} // namespace
} // namespace KrvTest
