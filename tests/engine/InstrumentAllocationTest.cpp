// The instrument's render path allocates and frees nothing: notes, bends, controllers and
// all-notes-off through layers with level-1 and level-2 effects, instrument effects and buses,
// solo, idle layers falling silent, a block skipped while another thread holds the lock (its burst
// of events kept for the next block), offline blocks that take a new tempo and the retire fade,
// counted by a replaced global operator new.

#include "AllocationFixture.h"

#include <atomic>
#include <thread>

namespace KrvTest {
namespace {

class InstrumentAllocationTest : public AllocationFixture<> {};

TEST_F(InstrumentAllocationTest, RenderAllocatesNothing)
{
    activate();
    Krv::KrvLayer* a = addLayer("A");
    Krv::KrvLayer* b = addLayer("B");
    addTail(a, "tailA", 3000);
    addLayerEffect<ScaleEffect>(a, "scaleA", 2);
    addTail(b, "tailB", 1 << 20);
    instrument->addEffect(kTestFx);
    instrument->addEffect(kTestBus);
    a->setProducingSound(true);
    b->setProducingSound(true);

    EventList notes;
    for (int k = 0; k < 24; ++k)
        notes.note(k * 7, 0x90, static_cast<std::uint8_t>(40 + k), 100);
    notes.note(200, 0xE0, 0, 0x60);
    notes.note(210, 0xB0, 64, 127);
    notes.note(220, 0xB0, 1, 30);
    notes.note(230, 0xD0, 50, 0);
    EventList releases;
    for (int k = 0; k < 24; ++k)
        releases.note(k * 5, 0x80, static_cast<std::uint8_t>(40 + k), 0);
    releases.note(150, 0xB0, 64, 0);
    releases.note(300, 0xB0, 123, 0);

    EXPECT_EQ(countedBlock(&notes, 512), 0);
    EXPECT_EQ(countedBlock(&releases, 512), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(countedBlock(nullptr, 512), 0) << "tail of A ends, A falls idle";
    EXPECT_FALSE(a->isProducingSound());
    b->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    EXPECT_EQ(countedBlock(&notes, 333), 0) << "solo";

    EventList chase;
    for (int i = 0; i < 2 * Krv::KrvInstrument::kMaxKeptEvents; ++i)
        chase.note(0, 0xB0, static_cast<std::uint8_t>(1 + i % 50), static_cast<std::uint8_t>(i & 0x7F));
    for (int k = 0; k < 24; ++k)
        chase.note(1, 0x80, static_cast<std::uint8_t>(40 + k), 0);
    std::atomic<int> step{0};
    std::thread holder([&] {
        instrument->lock();
        step.store(1);
        while (step.load() != 2)
            std::this_thread::yield();
        instrument->unlock();
    });
    while (step.load() != 1)
        std::this_thread::yield();
    const std::uint32_t skipped = instrument->getSkippedBlocks();
    EXPECT_EQ(countedBlock(&chase, 256), 0) << "skipped, its events kept";
    step.store(2);
    holder.join();
    EXPECT_EQ(instrument->getSkippedBlocks(), skipped + 1);
    EXPECT_GT(instrument->getDroppedEvents(), 0u) << "more than the instrument keeps";
    EXPECT_EQ(countedBlock(nullptr, 256), 0) << "the kept events played";

    host.offline = true;
    for (float bpm : {100.0f, 90.0f}) {
        host.setTempo(bpm);
        EXPECT_EQ(countedBlock(&notes, 256), 0) << "an offline block takes the tempo through every rack";
    }
    host.offline = false;

    instrument->setActive(false);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(countedBlock(&releases, 1024), 0) << "retired";
}

} // namespace
} // namespace KrvTest
