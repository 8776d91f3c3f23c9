// The single-cycle oscillator's definition hand-over under load: the main thread installs new
// definitions every millisecond (settings changes and drag rebuilds) while an audio thread renders
// up to 96 voices with bursts of note-ons, note-offs and stops. The audio thread allocates and frees
// nothing, and every replaced definition is deleted on the main thread once no voice holds it.

#include "ModuleFixture.h"

#include "modules/osc/SingleCycleOsc.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace KrvTest {
namespace {

using Krv::Osc::SingleCycleOsc;
using Krv::Osc::WavetableDefinition;

// Hears the deletion of every definition it watches and tells on which thread it happened.
class DeletionWatcher : public Sunfold::Observable<WavetableDefinition*>::Observer {
public:
    explicit DeletionWatcher(std::thread::id mainThread) : main_(mainThread) {}
    void valueChanged(WavetableDefinition* const*) override {}
    void observableGone() override
    {
        if (std::this_thread::get_id() == main_)
            goneOnMain.fetch_add(1);
        else
            goneElsewhere.fetch_add(1);
    }
    std::atomic<int> goneOnMain{0};
    std::atomic<int> goneElsewhere{0};

private:
    std::thread::id main_;
};

class OscHandOverTest : public ModuleFixture {
protected:
    OscHandOverTest()
    {
        host.sampleRate = 48000.0f;
        osc.reset(static_cast<SingleCycleOsc*>(create<Krv::KrvOsc>("@SCycle", "osc")));
        osc->setInstrument(&instrument);
        osc->attachToEvents(&hub);
        osc->setParameter(Krv::KrvOsc::kLevel, 0.2f);
    }
    ~OscHandOverTest() override
    {
        osc->detachFromEvents();
        osc->setInstrument(nullptr);
    }

    TestInstrument instrument;
    std::unique_ptr<SingleCycleOsc> osc;
};

TEST_F(OscHandOverTest, DefinitionsChangeUnderPlayingVoices)
{
    ASSERT_TRUE(osc->loadState(parsed(R"({"levels": [0, 1, 0.5, 0.33, 0.25, 0.2]})"), true));
    DeletionWatcher watcher(std::this_thread::get_id());
    osc->getDefinition()->addObserver(&watcher);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<int> allocations{-1};
    std::atomic<int> frees{-1};
    std::atomic<float> peak{0.0f};

    std::thread audio([&] {
        StereoBuffer out(128);
        // Warm-up happened on the main thread's first renders; count from here on.
        AllocationCounter::reset();
        AllocationCounter::setCounting(true);
        int note = 0;
        int block = 0;
        float loudest = 0.0f;
        while (!stop.load(std::memory_order_acquire) || block < 200) {
            if (!instrument.tryLock()) // as the shell does: a busy instrument skips the block
                continue;
            out.clear();
            Sunfold::IVoiceManager* manager = osc->getVoiceManager();
            switch (block % 16) {
            case 0: // a burst of note-ons up to every voice
                for (int i = 0; i < 96; ++i)
                    osc->noteOn(0, static_cast<std::uint8_t>(24 + (note++ % 96)), 100);
                break;
            case 5:
                osc->allNotesOff(0);
                break;
            case 9: // the layer ends the voices
                manager->stopVoices(true);
                break;
            default:
                osc->noteOn(0, static_cast<std::uint8_t>(40 + (note++ % 60)), 90);
                break;
            }
            osc->processAdding(nullptr, out.channels, 0, 128);
            for (float s : out.left)
                loudest = std::max(loudest, std::fabs(s));
            instrument.unlock();
            ++block;
            blocks.store(block, std::memory_order_release);
        }
        AllocationCounter::setCounting(false);
        allocations.store(AllocationCounter::allocations());
        frees.store(AllocationCounter::deallocations());
        peak.store(loudest);
    });

    // 80 installs over at least 200 blocks, or what fits in 30 s under a sanitizer (a band-limited
    // rebuild is slow there).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int round = 0;
    while ((round < 80 || blocks.load(std::memory_order_acquire) <= 200) && std::chrono::steady_clock::now() < end) {
        if (round % 2 == 0) {
            osc->getExtraSettings().aa = (round / 2) % 2 == 0;
            osc->settingsChanged();
        } else {
            // A drag: every throttled rebuild installs a new definition; the end copies it into
            // the work table.
            osc->setCurrentDeformer(round % 3);
            osc->deformStart(0.5f, 0.0f);
            osc->deformMove(0.3f + 0.001f * static_cast<float>(round % 100), 0.4f);
            osc->action();
            osc->deformEnd(0.0f, 0.0f);
        }
        osc->getDefinition()->addObserver(&watcher);
        osc->collectRetired();
        ++round;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true, std::memory_order_release);
    audio.join();

    EXPECT_GE(round, 10);
    EXPECT_GT(blocks.load(), 200);
    EXPECT_EQ(allocations.load(), 0) << "the audio thread allocated";
    EXPECT_EQ(frees.load(), 0) << "the audio thread freed";
    EXPECT_GT(peak.load(), 0.0f) << "the voices played";
    EXPECT_LT(peak.load(), 96.0f * 0.2f + 1e-3f);

    // Once no voice plays, every replaced definition goes, on this thread.
    osc->getVoiceManager()->stopVoices(true);
    EXPECT_EQ(osc->collectRetired(), 0u);
    EXPECT_EQ(watcher.goneElsewhere.load(), 0);
    // Drag rebuilds during the drag are not all watched; the count covers at least those that were.
    EXPECT_GE(watcher.goneOnMain.load(), round);
    EXPECT_EQ(osc->getDefinition()->referenceCount(), 1);
    osc->getDefinition()->removeObserver(&watcher);
}

} // namespace
} // namespace KrvTest
