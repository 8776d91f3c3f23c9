// What the user changed of a sound the product put in place, told from what the host and the
// timers changed: over a state of the test's own (a part only the user changes, a part only the
// others change) and the others' counts, which the test moves as a host's thread would.
#include "plugin/engine/UserChangeTracker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using Krv::UserChangeTracker;

class TrackedSound {
public:
    int users = 0;
    int others = 0;
    std::uint64_t begun = 0;
    std::uint64_t ended = 0;

    UserChangeTracker tracker{[this] { return std::to_string(users) + "/" + std::to_string(others); },
                              [this] { return begun; },
                              [this] { return ended; }};

    // A change of the host's or a timer's, whole.
    void otherChange()
    {
        ++begun;
        ++others;
        ++ended;
    }
    // The user's input: `during` runs between its begin and its end.
    template <class F>
    void input(F&& during)
    {
        tracker.inputBegins();
        during();
        tracker.inputEnds();
    }
};

TEST(UserChangeTracker, NothingCountsWhileNoProductsSoundPlays)
{
    TrackedSound sound;
    sound.input([&] { ++sound.users; });
    sound.tracker.userSetValue(2, 0.1f, 0.5f);
    EXPECT_FALSE(sound.tracker.changed());
}

TEST(UserChangeTracker, WhatTheHostAndTheTimersChangeIsNotTheUsers)
{
    TrackedSound sound;
    sound.tracker.start();
    for (int i = 0; i < 5; ++i) {
        sound.otherChange();
        sound.input([] {}); // a click that changes nothing
    }
    EXPECT_FALSE(sound.tracker.changed());
}

TEST(UserChangeTracker, AChangeInAnInputIsTheUsersAndUndoingItGivesTheSoundBack)
{
    TrackedSound sound;
    sound.tracker.start();
    sound.otherChange();
    sound.input([&] { ++sound.users; });
    EXPECT_TRUE(sound.tracker.changed());
    sound.input([] {});
    EXPECT_TRUE(sound.tracker.changed()) << "an input that changes nothing keeps it";
    sound.input([&] { --sound.users; });
    EXPECT_FALSE(sound.tracker.changed()) << "undone";
    // The others changed the sound since: the next change and its undo are measured from there.
    sound.otherChange();
    sound.input([&] { ++sound.users; });
    EXPECT_TRUE(sound.tracker.changed());
    sound.input([&] { --sound.users; });
    EXPECT_FALSE(sound.tracker.changed());
}

TEST(UserChangeTracker, AComparisonAnotherChangeCrossedDecidesNothing)
{
    struct Case {
        const char* name;
        // Where the other change begins and ends, around the input's begin (0) and end (1).
        int begins;
        int ends;
    };
    // clang-format off
    const Case cases[] = {
        {"begun and ended within the input", 0, 0},
        {"begun before, ended within", -1, 0},
        {"begun within, ended after", 0, 1},
        {"begun before, ended after", -1, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedSound sound;
        sound.tracker.start();
        if (c.begins < 0)
            ++sound.begun;
        sound.tracker.inputBegins();
        if (c.begins == 0)
            ++sound.begun;
        ++sound.others;
        if (c.ends == 0)
            ++sound.ended;
        sound.tracker.inputEnds();
        if (c.ends > 0)
            ++sound.ended;
        EXPECT_FALSE(sound.tracker.changed()) << "the others' change alone";
        // The same with the user's change in it: undecided, until an input no change crossed.
        TrackedSound both;
        both.tracker.start();
        if (c.begins < 0)
            ++both.begun;
        both.tracker.inputBegins();
        if (c.begins == 0)
            ++both.begun;
        ++both.others;
        ++both.users;
        if (c.ends == 0)
            ++both.ended;
        both.tracker.inputEnds();
        if (c.ends > 0)
            ++both.ended;
        EXPECT_FALSE(both.tracker.changed());
        both.input([&] { ++both.users; });
        EXPECT_TRUE(both.tracker.changed());
    }
}

TEST(UserChangeTracker, AValueTheUserSetCountsBeforeABlockAppliesItAndSetBackDoesNot)
{
    TrackedSound sound;
    sound.tracker.start();
    sound.input([&] { sound.tracker.userSetValue(2, 0.25f, 0.5f); });
    EXPECT_TRUE(sound.tracker.changed()) << "waiting for a block, the state as before";
    // A block applies it (counted as the others' work), and the user sets it back in two steps.
    sound.otherChange();
    sound.input([&] {
        sound.tracker.userSetValue(2, 0.5f, 0.3f);
        sound.tracker.userSetValue(2, 0.3f, 0.25f);
    });
    EXPECT_FALSE(sound.tracker.changed());
    // An input that set a value is told by the values alone: the module a rounding away from its
    // old state does not keep the change.
    sound.input([&] {
        sound.tracker.userSetValue(5, 0.75f, 0.8f);
        ++sound.users;
    });
    EXPECT_TRUE(sound.tracker.changed());
    sound.input([&] { sound.tracker.userSetValue(5, 0.8f, 0.75f); });
    EXPECT_FALSE(sound.tracker.changed());
}

TEST(UserChangeTracker, AfterAModalLoopOnlyItsAnswerIsCompared)
{
    TrackedSound sound;
    sound.tracker.start();
    sound.input([&] {
        // The pop-up's loop lets a timer run; the choice then changes the sound.
        sound.otherChange();
        sound.tracker.inputResumes();
        ++sound.users;
    });
    EXPECT_TRUE(sound.tracker.changed());

    TrackedSound closed;
    closed.tracker.start();
    closed.input([&] {
        closed.otherChange();
        closed.tracker.inputResumes(); // closed with no choice
    });
    EXPECT_FALSE(closed.tracker.changed());
}

TEST(UserChangeTracker, ASoundPutInPlaceDuringAnInputIsNotComparedAtItsEnd)
{
    TrackedSound sound;
    sound.tracker.start();
    sound.input([&] {
        ++sound.users; // a state dropped on the editor, refused: the initial preset in its place
        sound.tracker.start();
    });
    EXPECT_FALSE(sound.tracker.changed());
    sound.tracker.stop();
    EXPECT_FALSE(sound.tracker.following());
}

// Every mix of the others' changes (whole, or begun and ended at any point of an input, one at a
// time or several at once, as a host's threads make them) and the user's inputs: while the user has
// changed nothing the sound is never taken for theirs, and an input in which the user changed it
// that no other change crossed always makes it theirs. The clock is the sequence of steps.
TEST(UserChangeTracker, EveryMixOfOtherChangesAndInputsIsToldApart)
{
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
        TrackedSound sound;
        sound.tracker.start();
        int inFlight = 0; // others' changes begun and not ended
        bool userChanged = false;
        // Moves the others' changes on by one step: begins one, makes one's change, or ends one.
        const auto othersStep = [&] {
            const int pick = static_cast<int>(random() % 3);
            if (pick == 0 || inFlight == 0) {
                ++sound.begun;
                ++inFlight;
            } else if (pick == 1) {
                ++sound.others;
            } else {
                ++sound.ended;
                --inFlight;
            }
        };
        for (int step = 0; step < 400; ++step) {
            if (!chance(40)) {
                othersStep();
                continue;
            }
            const std::uint64_t begunBefore = sound.begun;
            const bool crossedAtStart = inFlight > 0;
            const bool users = chance(userChanged ? 50 : 10);
            sound.tracker.inputBegins();
            while (chance(30))
                othersStep();
            if (users)
                ++sound.users;
            while (chance(30))
                othersStep();
            sound.tracker.inputEnds();
            const bool crossed = crossedAtStart || sound.begun != begunBefore;
            userChanged = userChanged || users;
            if (!userChanged) {
                ASSERT_FALSE(sound.tracker.changed()) << "at step " << step;
            }
            if (users && !crossed) {
                ASSERT_TRUE(sound.tracker.changed()) << "at step " << step;
            }
        }
    }
}

} // namespace
