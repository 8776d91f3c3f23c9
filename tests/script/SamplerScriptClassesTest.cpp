// The sampler module's script class and its regions: the members against a package written by the
// test, region objects cut off whenever the region list changes (and when the module dies), region
// edits reaching the audio thread only through a published snapshot, and audition through the
// plug-in's audio-thread queue, its note ending once its sample has played.

#include "SamplerScriptFixture.h"
#include "support/MidiEvents.h"
#include "support/engine/LayerTestModules.h"

#include "framework/midi/MidiEventsSource.h"
#include "framework/queue/SimpleAsyncRunnableQueue.h"
#include "sampler/engine/SamplerModuleVoice.h"
#include "sampler/engine/SamplerVoice.h"
#include "sampler/multisample/Region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace KrvTest {
namespace {

TEST_F(SamplerScriptTest, TheModuleIsASamplerOnTheOscillatorBase)
{
    EXPECT_EQ(eval("smp.pluginKey + '|' + typeof smp.addRegion + '|' + typeof smp.getParameter"),
              "@Sampler|function|function");
    EXPECT_EQ(eval("smp.multisample + '|' + smp.numRegions + '|' + smp.baseKeyMode"), "|0|false");
    EXPECT_EQ(errorOf("smp.numRegions = 3"), "TypeError: Property does not have getter or setter.");
}

TEST_F(SamplerScriptTest, MultisampleByNameAndBaseKeyMode)
{
    eval("smp.multisample = 'Kit'");
    EXPECT_EQ(eval("smp.multisample + '|' + smp.numRegions"), "Kit|2");
    EXPECT_EQ(playing().regionCount(), 2u);
    // A name no package holds, or one that would leave the package, changes nothing.
    eval("smp.multisample = 'Missing'");
    eval("smp.multisample = '../../Kit'");
    EXPECT_EQ(eval("smp.multisample + '|' + smp.numRegions"), "Kit|2");
    eval("smp.multisample = 'Solo'");
    EXPECT_EQ(eval("smp.multisample + '|' + smp.numRegions"), "Solo|1");

    eval("smp.baseKeyMode = true");
    EXPECT_EQ(eval("String(smp.baseKeyMode)"), "true");
    EXPECT_TRUE(sampler->getPlayAtBaseKey());
    EXPECT_TRUE(playing().playAtBaseKey) << "the audio thread sees the mode";
    EXPECT_EQ(errorOf("smp.baseKeyMode = 1"), "Error: Argument 0: expected bool, got number");
}

// A state's multisample that is missing (its package not installed) plays nothing new, and its
// name is what the module reads back and saves until a multisample loads.
TEST_F(SamplerScriptTest, AStatesMissingMultisampleReadsBackUntilOneLoads)
{
    eval("smp.multisample = 'Kit'");
    eval("var s = JSON.parse(smp.getProgramState()); s.multisample = '<Gone>/Kit'; delete s.multisampleState;"
         "smp.setProgramState(JSON.stringify(s))");
    EXPECT_EQ(eval("smp.multisample + '|' + smp.numRegions"), "<Gone>/Kit|2");
    EXPECT_EQ(eval("JSON.parse(smp.getProgramState()).multisample"), "<Gone>/Kit");
    eval("smp.multisample = 'Missing'");
    EXPECT_EQ(eval("smp.multisample"), "<Gone>/Kit") << "a name that does not load changes nothing";
    eval("smp.multisample = 'Solo'");
    EXPECT_EQ(eval("smp.multisample + '|' + smp.numRegions"), "Solo|1");
}

TEST_F(SamplerScriptTest, SampleBoundsReadAndWritten)
{
    eval("smp.multisample = 'Kit'");
    // Region 0 plays its whole plain sample; region 1 the slices 1 to 3 of the sliced one.
    EXPECT_EQ(eval("[smp.getSampleStart(0), smp.getSampleEnd(0), smp.getSampleStart(1), smp.getSampleEnd(1)].join()"),
              "0,5000,1000,3000");
    eval("smp.setSampleStart(0, 1200); smp.setSampleEnd(0, 4800)");
    EXPECT_EQ(eval("smp.getSampleStart(0) + ',' + smp.getSampleEnd(0)"), "1200,4800");
    // A sliced sample stores the nearest slice: the start reads back as that slice's frame.
    eval("smp.setSampleStart(1, 1900)");
    EXPECT_EQ(eval("String(smp.getSampleStart(1))"), "2000");
    EXPECT_EQ(sampler->getRegion(1)->sliceStart, 2);
    EXPECT_EQ(sampler->getRegion(1)->sampleStart, 0);
    eval("smp.setSampleStart(1, 700); smp.setSampleEnd(1, 2300)");
    EXPECT_EQ(eval("smp.getSampleStart(1) + ',' + smp.getSampleEnd(1)"), "1000,2000");
    EXPECT_EQ(sampler->getRegion(1)->sliceEnd, 2);
    EXPECT_TRUE(sampler->getRegion(1)->modified);
    // The edits are what the audio thread plays, with heads from the new starts.
    Krv::Sampler::RegionSnapshot& s = playing();
    EXPECT_EQ(s.region(0).region.sampleStart, 1200);
    ASSERT_TRUE(s.region(0).head);
    EXPECT_EQ(s.region(0).head->getStartFrame(), 1200);
    EXPECT_EQ(s.region(1).region.sliceStart, 1);
    ASSERT_TRUE(s.region(1).head);
    EXPECT_EQ(s.region(1).head->getStartFrame(), 1000);

    // Outside the list: 0, and nothing changes.
    for (const char* index : {"-1", "2", "1e9"}) {
        EXPECT_EQ(eval(std::string("smp.getSampleStart(") + index + ") + ',' + smp.getSampleEnd(" + index + ")"), "0,0")
            << index;
        eval(std::string("smp.setSampleStart(") + index + ", 10); smp.setSampleEnd(" + index + ", 20)");
    }
    EXPECT_EQ(eval("[smp.getSampleStart(0), smp.getSampleEnd(0), smp.getSampleStart(1), smp.getSampleEnd(1)].join()"),
              "1200,4800,1000,2000");
}

TEST_F(SamplerScriptTest, ARegionWithoutADescriptionHasNoBoundsAndTakesNone)
{
    eval("var r = smp.addRegion(); r.sample = 'nothing/here.krvs'");
    EXPECT_EQ(eval("smp.getSampleStart(0) + ',' + smp.getSampleEnd(0)"), "0,0");
    eval("smp.setSampleStart(0, 100); smp.setSampleEnd(0, 200)");
    EXPECT_EQ(sampler->getRegion(0)->sampleStart, 0);
    EXPECT_EQ(sampler->getRegion(0)->sampleEnd, 0);
}

TEST_F(SamplerScriptTest, AddRegionOnAnEmptyModule)
{
    EXPECT_EQ(eval("var r = smp.addRegion(); JSON.stringify([r.sample, r.reverse, smp.numRegions])"), R"(["",false,1])");
    ASSERT_EQ(sampler->getRegionCount(), 1u);
    const Krv::Region& r = *sampler->getRegion(0);
    EXPECT_EQ(r.lowNote.value, 0);
    EXPECT_EQ(r.highNote.value, 127);
    EXPECT_EQ(r.pan, 50);
    EXPECT_EQ(r.loopIndex, -1);
    EXPECT_EQ(playing().regionCount(), 1u);
    // The new region is the last one, and "getRegion" hands out the same object.
    EXPECT_EQ(eval("smp.addRegion() === smp.getRegion(1)"), "true");
    EXPECT_EQ(eval("smp.getRegion(2) === null && smp.getRegion(-1) === null"), "true");
}

TEST_F(SamplerScriptTest, RegionEditsArePublishedWithTheirHeads)
{
    eval("var r = smp.addRegion()");
    EXPECT_FALSE(playing().region(0).head) << "no sample yet";
    eval("r.sample = '" + plain + "'");
    EXPECT_EQ(sampler->getRegion(0)->samplePath, plain);
    EXPECT_TRUE(sampler->getRegion(0)->modified);
    {
        Krv::Sampler::RegionSnapshot& s = playing();
        EXPECT_EQ(s.region(0).region.samplePath, plain);
        ASSERT_TRUE(s.region(0).head);
        EXPECT_EQ(s.region(0).head->getStartFrame(), 0);
        EXPECT_NE(s.region(0).metaData, nullptr);
    }
    // Reversed: the head is the one before the region's end.
    eval("r.reverse = true");
    EXPECT_TRUE(sampler->getRegion(0)->reverse);
    {
        Krv::Sampler::RegionSnapshot& s = playing();
        EXPECT_TRUE(s.region(0).region.reverse);
        ASSERT_TRUE(s.region(0).head);
        EXPECT_EQ(s.region(0).head->getStartFrame(), Krv::SamplePreloader::headStart(s.region(0).region, *s.region(0).metaData));
    }
    // A path that would leave the package is refused.
    for (const char* path : {"../x.krvs", "/etc/passwd", "C:/x.krvs", "a/../../x.krvs"}) {
        eval(std::string("r.sample = '") + path + "'");
        EXPECT_EQ(sampler->getRegion(0)->samplePath, plain) << path;
    }
    EXPECT_EQ(eval("r.sample"), plain);
    // The edited list is saved whole with the module.
    picojson::value state(picojson::object_type);
    sampler->saveState(state);
    EXPECT_TRUE(state.contains("multisampleState"));
}

// Every change of the region list cuts the region objects a script holds off.
TEST_F(SamplerScriptTest, ARegionHeldAcrossAListChangeIsInvalid)
{
    struct Case {
        const char* what;
        const char* change;
    };
    const Case cases[] = {
        {"addRegion", "smp.addRegion()"},
        {"multisample change", "smp.multisample = 'Solo'"},
        {"state load", "smp.setProgramState(smp.getProgramState())"},
    };
    for (const Case& c : cases) {
        eval("smp.multisample = 'Kit'; var held = smp.getRegion(0); var other = smp.getRegion(1)");
        ASSERT_EQ(eval("held.sample"), plain) << c.what;
        eval(c.change);
        EXPECT_EQ(errorOf("held.sample"), "Error: Invalid native object for 'this'") << c.what;
        EXPECT_EQ(errorOf("other.reverse = true"), "Error: Invalid native object for 'this'") << c.what;
        EXPECT_EQ(eval("typeof smp.getRegion(0).sample"), "string") << c.what << ": a fresh object works";
    }
    // A failed multisample change leaves the list, and the objects, as they were.
    eval("var kept = smp.getRegion(0); smp.multisample = 'Missing'");
    EXPECT_EQ(errorOf("kept.sample"), "no error");
    // Region edits do not change the list: the objects stay.
    eval("kept.reverse = true; smp.setSampleStart(0, 10); smp.baseKeyMode = true");
    EXPECT_EQ(errorOf("kept.sample"), "no error");
}

// Scripts keep region objects after their module dies (run under ASan).
TEST_F(SamplerScriptTest, RegionsOfARemovedModuleAreInvalid)
{
    eval("smp.multisample = 'Kit'; var held = smp.getRegion(1); var module = smp");
    ASSERT_TRUE(layer->getOscillators().removeByUid("smp", true));
    sampler = nullptr;
    EXPECT_EQ(errorOf("held.sample"), "Error: Invalid native object for 'this'");
    EXPECT_EQ(errorOf("held.reverse = false"), "Error: Invalid native object for 'this'");
    EXPECT_EQ(errorOf("module.addRegion()"), "Error: Invalid native object for 'this'");
}

TEST_F(SamplerScriptTest, ARegionOfAModuleMovedWithinItsInstanceStaysValid)
{
    eval("smp.multisample = 'Kit'; var held = smp.getRegion(0)");
    // A processing-level change detaches and attaches the module to the same hub.
    sampler->setProcessingLevel(1);
    sampler->setProcessingLevel(0);
    EXPECT_EQ(eval("held.sample"), plain);
}

class SamplerAuditionTest : public SamplerScriptTest {
protected:
    void SetUp() override
    {
        SamplerScriptTest::SetUp();
        host->audioQueue = &queue;
        // The instrument a shell plays, which takes the player's MIDI.
        instrument->setActive(true);
    }
    void TearDown() override
    {
        queue.runAll();
        host->audioQueue = nullptr;
        SamplerScriptTest::TearDown();
    }

    // The shell's blocks of 256 frames, the queued calls first in each, for at least `frames`, the
    // events in the first; the peak of the output.
    float render(int frames, EventList* events = nullptr)
    {
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        float peak = 0.0f;
        for (int done = 0; done < frames; done += 256) {
            queue.runAll();
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            Sunfold::MidiEventsSource source;
            if (events && done == 0)
                source.set(events->get());
            instrument->processAddingWithEvents(&source, nullptr, outputs, 256);
            for (const float v : left)
                peak = std::max(peak, std::abs(v));
        }
        return peak;
    }

    // The notes the module's voices play now.
    std::vector<int> soundingNotes()
    {
        std::vector<int> notes;
        Sunfold::IVoiceManager* voices = sampler->getVoiceManager();
        for (int i = 0; voices && i < voices->getActiveCount(); ++i)
            notes.push_back(static_cast<Krv::Sampler::Voice*>(voices->getActiveVoice(i))->note);
        return notes;
    }

    // A sine beside the sampler, sounding while its note is held; false when it is not made.
    bool addSine()
    {
        registerLayerTestModules();
        auto* sine = static_cast<TestSineOsc*>(layer->addOscillator(kTestSine, "sine"));
        if (!sine)
            return false;
        sine->endAtRelease = true;
        layer->reserveVoiceResources();
        return true;
    }

    // The layer voices sounding with their note held (gate on) on that channel.
    int heldLayerVoices(std::uint8_t channel)
    {
        int held = 0;
        Sunfold::IVoiceManager* voices = layer->getVoiceManager();
        for (int i = 0; voices && i < voices->getActiveCount(); ++i) {
            const Sunfold::IVoice* v = voices->getActiveVoice(i);
            held += v->gate && v->channel == channel ? 1 : 0;
        }
        return held;
    }

    // The root frequencies of what the module's voices started for a note-off (release regions)
    // play now.
    std::vector<double> releasesPlaying()
    {
        std::vector<double> roots;
        Sunfold::IVoiceManager* voices = sampler->getVoiceManager();
        for (int i = 0; voices && i < voices->getActiveCount(); ++i) {
            const auto* v = static_cast<Krv::Sampler::Voice*>(voices->getActiveVoice(i));
            for (int p = 0; !v->startedByNoteOn() && p < v->playerCount(); ++p)
                roots.push_back(v->player(p)->rootFrequency());
        }
        return roots;
    }

    Sunfold::AudioThreadRunnableQueue queue;
};

constexpr std::uint8_t kAudition = Krv::KrvLayer::kAuditionChannel;

TEST_F(SamplerAuditionTest, AuditionPlaysTheWholeSampleAtItsRootKeyThroughTheQueue)
{
    package.write("multisamples/Loop.krvm",
                  "{\"name\":\"Loop\",\"r\":[" + regionJson(other, 0, 127, "\"li\":0,\"t\":5,\"f\":-20,\"S\":100,\"E\":900") + "]}");
    eval("smp.multisample = 'Loop'");
    layer->setProducingSound(false);
    eval("smp.audition(0)");
    // The region now plays whole, unlooped and untransposed.
    const Krv::Region& r = *sampler->getRegion(0);
    EXPECT_EQ(r.loopIndex, -1);
    EXPECT_EQ(r.transpose, 0);
    EXPECT_EQ(r.fineTune, 0);
    EXPECT_EQ(r.sampleStart, 0);
    EXPECT_EQ(r.sampleEnd, 1500) << "the preloader gives a whole region the sample's length (frames)";
    EXPECT_TRUE(r.modified);
    EXPECT_EQ(playing().region(0).region.loopIndex, -1);
    // Nothing plays until the audio thread runs the queue.
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(soundingNotes().empty());
    EXPECT_FALSE(layer->isProducingSound());
    EXPECT_EQ(queue.runAll(), 1u);
    EXPECT_EQ(soundingNotes(), std::vector<int>{72});
    EXPECT_TRUE(layer->isProducingSound());
}

// An audition's note ends once its sample has played, or at the next audition: the layer then
// holds no voice for it (a sine beside the sampler, sounding while its note is held, included).
// It never counts as a held note, so the next note neither glides from the auditioned pitch nor
// counts one too many. A voice of the audition stopped before its end (all its players gone) ends
// the note the same way, and so does an all-notes-off of any channel.
TEST_F(SamplerAuditionTest, AnAuditionsNoteEndsWhenItsSampleHasPlayedOrAtTheNextAudition)
{
    ASSERT_TRUE(addSine());
    // "Solo": the stereo sample, root key 72, 3000 frames at 44.1 kHz (3266 at the module's 48 kHz).
    eval("smp.multisample = 'Solo'");
    constexpr int kPlayed = 4096;

    eval("smp.audition(0)");
    render(256);
    EXPECT_EQ(soundingNotes(), std::vector<int>{72});
    EXPECT_EQ(heldLayerVoices(kAudition), 1);
    EXPECT_EQ(layer->getHeldNoteCount(), 0) << "no note of the player";
    render(kPlayed);
    EXPECT_TRUE(soundingNotes().empty());
    EXPECT_EQ(layer->getActiveVoices(), 0) << "the sine ended with the note";

    // A second audition while the first plays: one note held, the second's, until it has played.
    package.write("multisamples/Two.krvm",
                  "{\"name\":\"Two\",\"r\":[" + regionJson(other, 0, 127) + "," + regionJson(plain, 0, 127) + "]}");
    eval("smp.multisample = 'Two'");
    eval("smp.audition(0)");
    render(256);
    eval("smp.audition(1)");
    render(256);
    EXPECT_EQ(heldLayerVoices(kAudition), 1) << "the first audition's note ended at the second";
    render(2 * 5000);
    EXPECT_EQ(layer->getActiveVoices(), 0);

    // The layer's voices stopped before the sample's end (the main thread asks, the next block
    // lets them go): the audition's note ends with them.
    eval("smp.audition(1)");
    render(256);
    ASSERT_EQ(heldLayerVoices(kAudition), 1);
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        layer->stopAllVoices(false);
    }
    render(256);
    EXPECT_EQ(layer->getActiveVoices(), 0);

    // All notes off on the sixth channel.
    eval("smp.audition(1)");
    render(256);
    ASSERT_EQ(heldLayerVoices(kAudition), 1);
    EventList allOff;
    allOff.note(0, 0xB5, 123, 0);
    render(256, &allOff);
    EXPECT_EQ(heldLayerVoices(kAudition), 0);
    EXPECT_EQ(layer->getHeldNoteCount(), 0);
}

// A player holds the auditioned key from before the audition to after its sample has played. The
// player's note sounds on, held and counted, until its own note-off; no release region of the key
// plays before it; and the release regions then are those of the player's velocity (the
// audition's 127 would choose the loud one). (An audition that ended with a note-off of its key
// ended the player's note with it, and played the key's release regions.)
TEST_F(SamplerAuditionTest, APlayersNoteOfTheAuditionedKeySoundsUntilItsOwnNoteOff)
{
    ASSERT_TRUE(addSine());
    // Release regions of every key: a soft one (root 60) and a loud one (root 50).
    const std::string soft = package.addFloat(ramp(2000), 1, "", 44100, 60);
    const std::string loud = package.addFloat(ramp(2000), 1, "", 44100, 50);
    const auto release = [](const std::string& path, int low, int high) {
        return "{\"l\":0,\"L\":127,\"v\":" + std::to_string(low) + ",\"V\":" + std::to_string(high) +
               ",\"g\":1,\"p\":\"" + path + "\"}";
    };
    package.write("multisamples/Release.krvm",
                  "{\"name\":\"Release\",\"r\":[" + regionJson(other, 0, 127) + "," + release(soft, 0, 63) + "," +
                      release(loud, 64, 127) + "]}");
    eval("smp.multisample = 'Release'");
    const double softRoot = 440.0 * std::exp2((60 - 69) / 12.0);

    EventList noteOn;
    noteOn.note(0, 0x90, 72, 40);
    render(256, &noteOn);
    eval("smp.audition(0)");
    render(256);
    EXPECT_EQ(heldLayerVoices(0), 1);
    EXPECT_EQ(heldLayerVoices(kAudition), 1);
    EXPECT_EQ(layer->getHeldNoteCount(), 1) << "the player's note alone";
    // The audition's sample (3266 frames at 48 kHz) plays out, and a good while after.
    for (int block = 0; block < 32; ++block)
        ASSERT_GT(render(256), 0.01f) << "the player's note sounds on, block " << block;
    EXPECT_EQ(heldLayerVoices(kAudition), 0) << "the audition ended";
    EXPECT_EQ(heldLayerVoices(0), 1) << "the player's note is held";
    EXPECT_EQ(layer->getHeldNoteCount(), 1);
    EXPECT_EQ(instrument->getHeldNotes(), 1);
    EXPECT_TRUE(releasesPlaying().empty()) << "no release region before the player's note-off";

    EventList noteOff;
    noteOff.note(0, 0x80, 72, 0);
    render(256, &noteOff);
    const std::vector<double> releases = releasesPlaying();
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_NEAR(releases[0], softRoot, 0.01) << "the player's velocity chose it";
    EXPECT_EQ(layer->getHeldNoteCount(), 0);
    render(4096);
    EXPECT_EQ(layer->getActiveVoices(), 0);
}

TEST_F(SamplerAuditionTest, AuditionOutsideTheListOrWithoutASampleDoesNothing)
{
    eval("smp.multisample = 'Kit'");
    const Krv::Region before = *sampler->getRegion(1);
    for (const char* index : {"-1", "2", "100"})
        eval(std::string("smp.audition(") + index + ")");
    eval("smp.addRegion(); smp.audition(2)"); // no sample
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(sampler->getRegion(1)->sliceStart, before.sliceStart);
    EXPECT_EQ(errorOf("smp.audition('x')"), "Error: Argument 0: expected int32_t, got string");
}

TEST_F(SamplerAuditionTest, AQueuedAuditionOfARemovedModuleDoesNothing)
{
    eval("smp.multisample = 'Kit'; smp.audition(0)");
    ASSERT_EQ(queue.size(), 1u);
    ASSERT_TRUE(layer->getOscillators().removeByUid("smp", true));
    sampler = nullptr;
    EXPECT_EQ(queue.runAll(), 1u);
    EXPECT_EQ(layer->getActiveVoices(), 0);
}

TEST_F(SamplerAuditionTest, AnAuditionWhileTheInstrumentIsBusyIsSkipped)
{
    eval("smp.multisample = 'Kit'; smp.audition(0)");
    // The audio thread finds the instrument locked by the main thread.
    instrument->lock();
    std::thread([&] { queue.runAll(); }).join();
    instrument->unlock();
    EXPECT_EQ(sampler->getSkippedAuditions(), 1u);
    EXPECT_TRUE(soundingNotes().empty());
}

} // namespace
} // namespace KrvTest
