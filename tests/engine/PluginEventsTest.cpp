/*
 * Checks the event hub through which engine objects hear of removals, look each other up and learn
 * of changes. Listeners subscribe with Poco delegates, and a notify call runs them synchronously,
 * so results can be read right after it. Lookups work by the same path: the argument is a
 * reference to a pointer, which a listener fills in. Each test builds its own hub, so no
 * subscription carries over to another.
 */
#include <gtest/gtest.h>

#include "engine/events/PluginEvents.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <string>
#include <vector>

namespace {

// Listeners share one journal, so the order of its entries is the order of the calls.
struct RemovalListener {
    std::string name;
    std::vector<std::string>* journal;
    void onRemoved(const void*, const std::string& uid) { journal->push_back(name + ":" + uid); }
};

// Only the address of storage serves as the project pointer. No KrvProject lives there, so it may
// be compared but never dereferenced.
struct ProjectHolder {
    int storage = 0;
    Krv::KrvProject* self() { return reinterpret_cast<Krv::KrvProject*>(&storage); }
    void onLookup(const void*, Krv::KrvProject*& project) { project = self(); }
};

TEST(PluginEvents, RemovalReachesListenersInPriorityOrder)
{
    Krv::PluginEvents hub(nullptr);
    std::vector<std::string> journal;
    RemovalListener instrument{"instrument", &journal}, layer{"layer", &journal}, module{"module", &journal},
        modulator{"modulator", &journal}, send{"send", &journal};
    // Subscribed in the reverse of the order they must hear it.
    hub.moduleRemoved += Poco::priorityDelegate(&instrument, &RemovalListener::onRemoved,
                                                Krv::PluginEvents::kRemovedPriorityInstrument);
    // Poco calls delegates with a lower priority value first, whatever the order of subscription.
    hub.moduleRemoved +=
        Poco::priorityDelegate(&layer, &RemovalListener::onRemoved, Krv::PluginEvents::kRemovedPriorityLayer);
    hub.moduleRemoved +=
        Poco::priorityDelegate(&module, &RemovalListener::onRemoved, Krv::PluginEvents::kRemovedPriorityModule);
    hub.moduleRemoved += Poco::priorityDelegate(&modulator, &RemovalListener::onRemoved,
                                                Krv::PluginEvents::kRemovedPriorityModulator);
    hub.moduleRemoved +=
        Poco::priorityDelegate(&send, &RemovalListener::onRemoved, Krv::PluginEvents::kRemovedPriorityBusSend);

    hub.moduleRemoved.notify(nullptr, std::string("fx1"));

    EXPECT_EQ(journal, (std::vector<std::string>{"send:fx1", "modulator:fx1", "module:fx1", "layer:fx1",
                                                 "instrument:fx1"}));
}

TEST(PluginEvents, ProjectLookupAnswersNullUntilAProjectListens)
{
    Krv::PluginEvents hub(nullptr);
    EXPECT_EQ(hub.lookupProject(), nullptr);
    ProjectHolder project;
    hub.projectLookup += Poco::delegate(&project, &ProjectHolder::onLookup);
    EXPECT_EQ(hub.lookupProject(), project.self());
    // Poco finds the subscription by comparing target and method, so a newly built equal delegate
    // removes the first one.
    hub.projectLookup -= Poco::delegate(&project, &ProjectHolder::onLookup);
    EXPECT_EQ(hub.lookupProject(), nullptr);
    EXPECT_EQ(hub.lookupActiveInstrument(), nullptr);
}

TEST(PluginEvents, DisabledEventStaysSilent)
{
    Krv::PluginEvents hub(nullptr);
    int calls = 0;
    struct Counter {
        int* calls;
        void on(const void*, Krv::KrvInstrument*&) { ++*calls; }
    } counter{&calls};
    hub.modulesChanged += Poco::delegate(&counter, &Counter::on);
    Krv::KrvInstrument* none = nullptr;
    hub.modulesChanged.disable();
    // A notification sent while the event is disabled is dropped, not kept for later: enabling
    // does not replay it, and the count ends at 1 instead of 2.
    hub.modulesChanged.notify(nullptr, none);
    hub.modulesChanged.enable();
    hub.modulesChanged.notify(nullptr, none);
    EXPECT_EQ(calls, 1);
    hub.modulesChanged -= Poco::delegate(&counter, &Counter::on);
}

} // namespace
