/*
 * Checks how the voices of one plug-in follow its parameters, its modulation links and its bypass
 * state. The fixture puts a TestFx on the event hub; a test starts notes with play(), may tie the
 * shared constant source to a voice or to the bypass processor with link(), and then reads what
 * each RecordingVoice logged in changes and bypassCalls. A new link value shows once
 * applyModulations() or controlTick() has run, so source.value is set before that call. The
 * feedback tests add a second plug-in and follow the companion voice a note gets there.
 */
#include "EngineFixture.h"

#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "framework/modulation/ModulationLink.h"
#include "framework/modulation/ModulationSource.h"

#include <memory>

namespace KrvTest {
namespace {

// Returns the same number for whatever index it is asked, so an expected result is plain
// arithmetic on value.
class ConstantSource : public Sunfold::ModulationSource {
public:
    float value = 0.0f;
    float output(int) override { return value; }
};

class KrvVoiceTest : public EngineFixture {
protected:
    KrvVoiceTest()
    {
        fx.reset(make<TestFx>());
        fx->attachToEvents(&hub);
    }
    // The body runs before the members are destroyed, so fx still exists when it leaves the hub.
    ~KrvVoiceTest() override { fx->detachFromEvents(); }

    // A link from the source to parameter p of the target, mode 0 (scale), amount 1.
    Sunfold::ModulationLink* link(Sunfold::ModulationTarget* target, int p)
    {
        // The link is a bare allocation that no fixture member holds; the returned pointer lets a
        // test disconnect and delete it itself.
        auto* l = new Sunfold::ModulationLink();
        l->source = &source;
        l->target = target;
        l->parameter = static_cast<std::uint32_t>(p);
        l->connect();
        return l;
    }

    RecordingVoice* play(int note)
    {
        fx->noteOn(0, static_cast<std::uint8_t>(note), 100);
        // Relies on the newest note being last in the list of active voices.
        return fx->activeVoice(fx->activeVoices() - 1);
    }

    std::unique_ptr<TestFx> fx;
    ConstantSource source;
};

TEST_F(KrvVoiceTest, StartCopiesEveryParameterAndAnnouncesIt)
{
    fx->setParameter(3, 0.25f);
    RecordingVoice* voice = play(60);
    EXPECT_FLOAT_EQ(voice->getModulatedValue(3), 0.25f);
    ASSERT_EQ(voice->changes.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(voice->changes[static_cast<std::size_t>(i)].first, i) << "in index order";
    EXPECT_EQ(voice->changes[3], (std::pair<int, float>(3, 0.25f)));

    // The same voice for the next note hears every value again, although none changed.
    fx->getVoiceManager()->stopVoices(true);
    // Empties the log so that the five entries counted below can only come from the second note.
    voice->changes.clear();
    RecordingVoice* again = play(62);
    ASSERT_EQ(again, voice);
    EXPECT_EQ(again->changes.size(), 5u);
}

TEST_F(KrvVoiceTest, ParameterChangesReachVoicesUnlessModulated)
{
    RecordingVoice* a = play(60);
    RecordingVoice* b = play(61);
    source.value = 0.5f;
    link(b, 3);
    // Scaling multiplies the base by the source: 0.25 * 0.5 gives the 0.125 expected below.
    b->applyModulations();
    fx->setParameter(3, 0.8f);
    EXPECT_FLOAT_EQ(a->getModulatedValue(3), 0.8f);
    EXPECT_FLOAT_EQ(b->getModulatedValue(3), 0.125f) << "keeps its modulated value";
    // The tick reads the stored parameter again, so the result is 0.8 * 0.5 = 0.4.
    b->controlTick();
    EXPECT_FLOAT_EQ(b->getModulatedValue(3), 0.4f) << "rebuilt from the new base value";
}

TEST_F(KrvVoiceTest, StopRemovesTheVoiceLinks)
{
    RecordingVoice* voice = play(60);
    link(voice, 3);
    ASSERT_EQ(voice->getNumLinks(), 1u);
    // Stopping must clear both ends of the link, the voice's list and the source's, which the next
    // two checks cover.
    fx->getVoiceManager()->stopVoices(true);
    EXPECT_EQ(voice->getNumLinks(), 0u);
    EXPECT_EQ(source.getNumLinks(), 0u);
    RecordingVoice* next = play(60);
    EXPECT_EQ(next->getNumLinks(), 0u) << "a link for the next note is made again";
}

TEST_F(KrvVoiceTest, LinkOnAVoiceBypassesThatVoiceOnly)
{
    RecordingVoice* a = play(60);
    RecordingVoice* b = play(61);
    // Parameter 0 is the bypass, where 1 plays and 0 bypasses. Scaled by this source it becomes
    // 1.0 * 0.2 = 0.2, which counts as bypassed.
    source.value = 0.2f;
    link(a, 0);
    fx->controlTick();
    EXPECT_EQ(a->bypassCalls, std::vector<bool>{true});
    EXPECT_TRUE(b->bypassCalls.empty());
    EXPECT_FALSE(fx->isBypassed());
}

TEST_F(KrvVoiceTest, LinkOnTheBypassProcessorBypassesModuleAndVoices)
{
    RecordingVoice* a = play(60);
    RecordingVoice* b = play(61);
    Sunfold::ModulationTarget* processor = fx->getModulationProcessor(0);
    ASSERT_EQ(processor, fx->getBypassProcessor());
    EXPECT_EQ(fx->getModulationProcessor(1), nullptr);
    EXPECT_TRUE(processor->isBipolar(0));
    source.value = 0.2f;
    Sunfold::ModulationLink* l = link(processor, 0);
    fx->controlTick();
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_FLOAT_EQ(fx->getParameter(0), 1.0f) << "the stored parameter is untouched";
    EXPECT_EQ(a->bypassCalls, std::vector<bool>{true});
    EXPECT_EQ(b->bypassCalls, std::vector<bool>{true});

    // Removing the link goes back to the parameter's own value.
    l->disconnect();
    delete l;
    // No controlTick() runs after the disconnect, so dropping the link must itself bring the
    // module and its voices back.
    EXPECT_FALSE(fx->isBypassed());
    EXPECT_EQ(a->bypassCalls, (std::vector<bool>{true, false}));

    // While the modulation is switched off, the links do nothing.
    fx->getBypassProcessor()->setModulationEnabled(false);
    link(processor, 0);
    fx->controlTick();
    EXPECT_FALSE(fx->isBypassed());
}

TEST_F(KrvVoiceTest, BypassedVoiceLetsItsFeedbackVoiceReset)
{
    auto* feedback = make<TestVoiceFx>("fb");
    fx->setCustomFeedbackPlugin(feedback);
    RecordingVoice* voice = play(60);
    auto* companion = static_cast<RecordingVoice*>(voice->getFeedbackVoice());
    ASSERT_NE(companion, nullptr);

    voice->setBypassed(true);
    // The companion is switched into bypass and straight out again: that pair is the reset, and it
    // stays un-bypassed afterwards.
    EXPECT_EQ(companion->bypassCalls, (std::vector<bool>{true, false}));
    voice->setBypassed(false);
    EXPECT_EQ(companion->bypassCalls.size(), 2u) << "un-bypassing sends nothing";
    // Bypassing the feedback plug-in tells its voices itself.
    feedback->setParameter(0, 0.0f);
    EXPECT_EQ(companion->bypassCalls, (std::vector<bool>{true, false, true}));
    voice->setBypassed(true);
    EXPECT_EQ(companion->bypassCalls.size(), 3u) << "a bypassed feedback plug-in is left alone";

    RecordingVoice stranger(fx.get());
    // A voice that is not the companion reports its stop here; the owner must compare pointers and
    // keep its own companion.
    voice->childStopped(&stranger);
    EXPECT_EQ(voice->getFeedbackVoice(), companion);
    // The companion's own stop tells its owner.
    companion->stop();
    EXPECT_EQ(voice->getFeedbackVoice(), nullptr);
}

TEST_F(KrvVoiceTest, StoppedVoiceEndsItsFeedbackVoice)
{
    auto* feedback = make<TestVoiceFx>("fb");
    fx->setCustomFeedbackPlugin(feedback);
    play(60);
    ASSERT_EQ(feedback->activeVoices(), 1);
    fx->getVoiceManager()->stopVoices(true);
    float left[8] = {}, right[8] = {};
    float* out[] = {left, right};
    // The companion is still counted until its own plug-in processes a block, so one block of 8
    // samples is run before the count is checked.
    feedback->processReplacing(out, out, 0, 8);
    EXPECT_EQ(feedback->activeVoices(), 0);
}

TEST_F(KrvVoiceTest, SetModulatedValueReportsChangesOnly)
{
    RecordingVoice* voice = play(60);
    voice->changes.clear();
    voice->setModulatedValue(3, voice->getModulatedValue(3));
    EXPECT_TRUE(voice->changes.empty());
    // NaN compares unequal even to itself, so a plain inequality test reports both calls.
    voice->setModulatedValue(3, std::numeric_limits<float>::quiet_NaN());
    voice->setModulatedValue(3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(voice->changes.size(), 2u) << "NaN always counts as a change";
    // Index 40 lies beyond the five parameters and must be ignored without an entry in the log.
    voice->setModulatedValue(40, 0.1f);
    EXPECT_EQ(voice->changes.size(), 2u);
}

} // namespace
} // namespace KrvTest
