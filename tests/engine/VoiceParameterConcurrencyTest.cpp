// A module parameter set on the main thread reaches a voice while the audio thread applies the
// voice's links: the two never run the voice's parameter handling at the same time.

#include "EngineFixture.h"

#include "framework/modulation/ModulationLink.h"
#include "framework/modulation/ModulationSource.h"

#include <memory>
#include <thread>

namespace KrvTest {
namespace {

class SteppingSource : public Sunfold::ModulationSource {
public:
    float value = 0.0f;
    float output(int) override { return value; }
};

class VoiceParameterConcurrencyTest : public EngineFixture {
protected:
    VoiceParameterConcurrencyTest()
    {
        fx.reset(make<TestFx>());
        fx->attachToEvents(&hub);
    }
    ~VoiceParameterConcurrencyTest() override { fx->detachFromEvents(); }

    SteppingSource source;
    std::unique_ptr<TestFx> fx;
};

TEST_F(VoiceParameterConcurrencyTest, ParameterChangesAndControlTicksTakeTurns)
{
    constexpr int kRounds = 2000;
    fx->noteOn(0, 60, 100);
    ASSERT_EQ(fx->activeVoices(), 1);
    RecordingVoice* voice = fx->activeVoice(0);
    auto* link = new Sunfold::ModulationLink();
    link->source = &source;
    link->target = voice;
    link->parameter = 3;
    link->connect();
    voice->changes.clear();

    // The audio thread: a control tick of the voice with a moving source, so that every tick
    // changes parameter 3 and the voice hears of it.
    std::thread audio([&] {
        for (int i = 0; i < kRounds; ++i) {
            source.value = (i % 2) ? 0.25f : 0.75f;
            voice->controlTick();
        }
    });
    // The main thread: the module's parameter 4, which no link drives, reaches the voice.
    for (int i = 0; i < kRounds; ++i)
        fx->setParameter(4, (i % 2) ? 0.1f : 0.9f);
    audio.join();

    int fromTicks = 0;
    int fromParameters = 0;
    for (const auto& change : voice->changes) {
        if (change.first == 3)
            ++fromTicks;
        else if (change.first == 4)
            ++fromParameters;
    }
    EXPECT_EQ(fromTicks, kRounds);
    EXPECT_EQ(fromParameters, kRounds);
}

} // namespace
} // namespace KrvTest
