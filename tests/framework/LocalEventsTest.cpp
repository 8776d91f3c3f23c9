/*
 * Checks how the event hub delivers notifications when handlers leave, join, remove each other or
 * throw while one is running. The fixture subscribes listeners to the tempo event, raises it with
 * itself as sender, and compares the order of entries in a journal they share. A listener's action
 * runs inside the notification, which is how a test changes the subscriptions midway. The last
 * test covers events whose handlers answer by writing into the argument.
 */
#include <gtest/gtest.h>

#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"

#include <Poco/Delegate.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct FakeHost : Sunfold::IHostPlugin
{
    float getSampleRate() const override { return 48000.0f; }
    std::uint32_t getBlockSize() const override { return 256; }
    float getOversamplingFactor() const override { return 2.0f; }
    float getTempo() const override { return 120.0f; }
};

// A subscriber that writes what it sees into a shared journal.
struct Listener
{
    Listener(std::string name, std::vector<std::string>& journal) : name(std::move(name)), journal(journal) {}

    void onTempo(const void* sender, const float& bpm)
    {
        // Written before the action runs, so a handler that throws or unsubscribes still leaves
        // its entry.
        journal.push_back(name + ":" + std::to_string(static_cast<int>(bpm)));
        lastSender = sender;
        if (action)
            action(*this);
    }

    std::string name;
    std::vector<std::string>& journal;
    const void* lastSender = nullptr;
    std::function<void(Listener&)> action;
};

class LocalEventsTest : public ::testing::Test
{
protected:
    void subscribe(Listener& l) { hub.tempoChanged += Poco::delegate(&l, &Listener::onTempo); }
    // Poco compares delegates by object and method, so a freshly made one removes the one added in
    // subscribe.
    void unsubscribe(Listener& l) { hub.tempoChanged -= Poco::delegate(&l, &Listener::onTempo); }
    void raise(float bpm) { hub.tempoChanged.notify(this, bpm); }

    FakeHost host;
    // Follows host in the declarations because it keeps that address: members are destroyed in
    // reverse, so the host outlives the hub.
    Sunfold::LocalEvents hub{&host};
    std::vector<std::string> journal;
    Listener a{"a", journal}, b{"b", journal}, c{"c", journal};
};

TEST_F(LocalEventsTest, KeepsItsHostPluginAndOwnsAnUndoHistory)
{
    EXPECT_EQ(hub.getHostPlugin(), &host);
    EXPECT_FALSE(hub.getUndoManager().canUndo());
    EXPECT_EQ(hub.getHostPlugin()->getSampleRate() * hub.getHostPlugin()->getOversamplingFactor(), 96000.0f);
}

TEST_F(LocalEventsTest, HandlersRunInSubscriptionOrderWithSenderAndArgument)
{
    subscribe(a);
    subscribe(b);
    raise(90);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:90", "b:90"}));
    EXPECT_EQ(a.lastSender, this);
}

TEST_F(LocalEventsTest, HandlerLeavingDuringNotificationIsNotCalledAgainAndOthersStillRun)
{
    a.action = [this](Listener& self) { unsubscribe(self); };
    subscribe(a);
    subscribe(b);
    raise(100);
    raise(101);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:100", "b:100", "b:101"}));
}

TEST_F(LocalEventsTest, HandlerRemovedByAnEarlierHandlerIsSkippedInThatNotification)
{
    a.action = [this](Listener&) { unsubscribe(b); };
    subscribe(a);
    subscribe(b);
    subscribe(c);
    // b is still subscribed when this notification starts, yet its removal by a takes effect at
    // once, and c behind it still gets its turn.
    raise(60);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:60", "c:60"}));
}

TEST_F(LocalEventsTest, HandlerAddedDuringNotificationRunsFromTheNextOne)
{
    a.action = [this](Listener& self) {
        subscribe(c);
        self.action = nullptr;
    };
    subscribe(a);
    raise(70);
    raise(71);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:70", "a:71", "c:71"}));
}

TEST_F(LocalEventsTest, DisabledEventNotifiesNobodyUntilEnabled)
{
    subscribe(a);
    hub.tempoChanged.disable();
    // Lost rather than held back: enabling the event later does not deliver the 80.
    raise(80);
    EXPECT_TRUE(journal.empty());
    hub.tempoChanged.enable();
    raise(81);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:81"}));
}

TEST_F(LocalEventsTest, ThrowingHandlerStopsTheNotificationAndReachesTheRaiser)
{
    a.action = [](Listener&) { throw std::runtime_error("handler failed"); };
    subscribe(a);
    subscribe(b);
    EXPECT_THROW(raise(50), std::runtime_error);
    // a wrote its entry before throwing, and b was never reached, as the exception passes straight
    // through notify.
    EXPECT_EQ(journal, (std::vector<std::string>{"a:50"}));
}

// The events that carry answers back and tuples, as the shell and widgets use them.
struct Shell
{
    void onDataFolder(const void*, std::string& path) { path = "/data/Wrenfield/Plinkette 2/"; }
    void onNote(const void*, const Sunfold::LocalEvents::MidiBytes& note)
    {
        // A channel of 255 is taken as channel 0, giving status 0x90, the MIDI note-on for the
        // first channel. Channel 3 would give 0x93.
        const int channel = note.get<2>() == 255 ? 0 : note.get<2>();
        status = 0x90 + channel;
        data1 = note.get<0>();
        data2 = note.get<1>();
    }
    void onJson(const void*, picojson::value& message) { message.get<picojson::object>()["seen"] = picojson::value(true); }
    int status = 0, data1 = 0, data2 = 0;
};

TEST_F(LocalEventsTest, AnswerAndTupleEvents)
{
    Shell shell;
    hub.dataFolderRequest += Poco::delegate(&shell, &Shell::onDataFolder);
    hub.playNote += Poco::delegate(&shell, &Shell::onNote);

    // The handler's answer comes back in this string, which is passed by reference. With no
    // subscriber it would stay empty.
    std::string folder;
    hub.dataFolderRequest.notify(this, folder);
    EXPECT_EQ(folder, "/data/Wrenfield/Plinkette 2/");

    const Sunfold::LocalEvents::MidiBytes note(60, 100, 255);
    hub.playNote.notify(nullptr, note);
    EXPECT_EQ(shell.status, 0x90);
    EXPECT_EQ(shell.data1, 60);
    EXPECT_EQ(shell.data2, 100);

    hub.jsonMessage += Poco::delegate(&shell, &Shell::onJson);
    picojson::value message{picojson::object_type};
    hub.jsonMessage.notify(nullptr, message);
    EXPECT_TRUE(message.get("seen").get<bool>());

    // shell is local to this test while the hub belongs to the fixture and lives longer, so its
    // delegates are removed before it goes out of scope.
    hub.jsonMessage -= Poco::delegate(&shell, &Shell::onJson);
    hub.dataFolderRequest -= Poco::delegate(&shell, &Shell::onDataFolder);
    hub.playNote -= Poco::delegate(&shell, &Shell::onNote);
}

} // namespace
