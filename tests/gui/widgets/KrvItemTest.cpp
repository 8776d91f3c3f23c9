// The product items' state watch: one subscription per item, stateChanged once per preset load,
// nothing after destruction, and hub events from other threads delivered on the main thread.
#include "WidgetTestSupport.h"

#include "engine/events/PluginEvents.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "gui/widgets/CustomKrvItem.h"
#include "gui/widgets/VectorBox.h"

#include <thread>

using namespace Sunfold;

namespace {

class WatchingItem : public Krv::CustomKrvItemWithStateWatch<CustomPanelItemControl<VectorBox<&CustomClassName>>> {
public:
    WatchingItem() : CustomKrvItemWithStateWatch("watcher", -1) {}
    void stateChanged() override
    {
        ++changes;
        onMain = MainThread::isMainThread();
    }
    int changes = 0;
    bool onMain = false;
};

class KrvItemTest : public KrvTest::WidgetTest {
protected:
    void SetUp() override { skinFile("items.properties", "CustomClass.size = 10x10\n"); }
    void raise()
    {
        void* none = nullptr;
        events_.presetChanged.notify(this, none);
    }
    Krv::PluginEvents events_{nullptr};
    picojson::value description_;
};

TEST_F(KrvItemTest, StateChangedOncePerPresetLoadEvenWhenConfiguredTwice)
{
    MainThread::Lock main;
    WatchingItem item;
    item.setPluginEvents(&events_);
    item.configure(description_, "", "watcher", nullptr);
    item.configure(description_, "", "watcher", nullptr);
    raise();
    EXPECT_EQ(item.changes, 1);
    raise();
    EXPECT_EQ(item.changes, 2);
}

TEST_F(KrvItemTest, NoCallAfterDestructionAndNoHubNoWatch)
{
    MainThread::Lock main;
    {
        WatchingItem item;
        item.setPluginEvents(&events_);
        item.configure(description_, "", "watcher", nullptr);
    }
    raise(); // under ASan a handler left behind would touch freed memory
    WatchingItem alone;
    alone.configure(description_, "", "watcher", nullptr);
    raise();
    EXPECT_EQ(alone.changes, 0) << "no engine hub: the engine features stay off";
}

TEST_F(KrvItemTest, AnEventFromAWorkerReachesTheItemOnTheMainThreadAtTheNextPump)
{
    MainThread::Lock main;
    GlobalEventsQueue::instance()->runAll();
    auto item = std::make_unique<WatchingItem>();
    item->setPluginEvents(&events_);
    item->configure(description_, "", "watcher", nullptr);
    std::thread([this] { raise(); }).join();
    EXPECT_EQ(item->changes, 0) << "posted, not run on the worker";
    GlobalEventsQueue::instance()->runAll();
    EXPECT_EQ(item->changes, 1);
    EXPECT_TRUE(item->onMain);

    // Destroyed between the worker's event and the pump: nothing runs.
    std::thread([this] { raise(); }).join();
    item.reset();
    EXPECT_EQ(GlobalEventsQueue::instance()->runAll(), 1u);
}

} // namespace
