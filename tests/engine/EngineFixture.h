#pragma once
// A hub with a test host plug-in and plug-in description, a uid registry and the test modules
// registered in the engine's factories.

#include "support/engine/EngineTestModules.h"
#include "support/engine/TestEffects.h"
#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "framework/module/TimeStampUid.h"
#include "plugin/description/JsonPluginDescription.h"
#include "support/TestHostPlugin.h"

#include <gtest/gtest.h>

namespace KrvTest {

using TestFx = TestModule<Krv::KrvEffect, kTestFx>;
using TestVoiceFx = TestModule<Krv::KrvEffect, kTestVoiceFx>;
using TestBus = TestModule<Krv::KrvEffect, kTestBus>;
using TestGain = TestModule<Krv::KrvEffect, kGain>;
using TestChorus = TestModule<Krv::KrvEffect, kChorus>;
using TestLfo = TestModule<Krv::KrvModulator, kLfo>;
using TestOsc = TestModule<Krv::KrvOsc, kSampler>;

// Time-stamp uids from a clock that moves on by a second whenever the uid maker waits.
class SteppingUidClock : public Sunfold::IUidClock {
public:
    std::time_t now = 1600000000;
    std::time_t nowUtc() override { return now; }
    void waitMs(int) override { ++now; }
};

// The JSON value of a text that must parse.
inline picojson::value parsed(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture()
    {
        previousClock_ = Sunfold::setUidClock(&uidClock_);
        host.description = &description;
        registerEngineTestModules();
    }

    ~EngineFixture() override { Sunfold::setUidClock(previousClock_); }

    // Replaces the plug-in description by this JSON text.
    void describe(const std::string& json) { ASSERT_TRUE(description.fromString(json)); }

    template <class M>
    M* make(const std::string& uid = "m1")
    {
        return new M(&registry, uid);
    }

    SteppingUidClock uidClock_;
    Sunfold::IUidClock* previousClock_ = nullptr;
    TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
};

} // namespace KrvTest
