/*
 * Checks Sunfold::Delegate, which ties a receiver and one of its member functions to Poco's event
 * interface. notify() passes the argument on and answers what the member returns; a delegate
 * without receiver or member answers true, a disabled one false. Equality looks at receiver and
 * member only, and Poco's events rely on it: -= finds the subscribed delegate by comparing it with
 * a newly made one. The first tests call delegates directly, and the last one subscribes them to
 * an event.
 */
#include <gtest/gtest.h>

#include "framework/events/Delegate.h"

#include <Poco/BasicEvent.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace
{

struct Receiver
{
    bool onTick(void*& argument)
    {
        ++calls;
        lastArgument = argument;
        // The test sets this answer, which shows that notify() hands on the member's result and
        // not a fixed value.
        return keep;
    }
    bool onOther(void*&)
    {
        ++otherCalls;
        return true;
    }
    int calls = 0;
    int otherCalls = 0;
    void* lastArgument = nullptr;
    bool keep = true;
};

// A receiver with two bases: the member pointer carries the adjustment to the second.
struct FirstBase
{
    // The virtual destructor and the field give this base a size, so SecondBase does not start at
    // the address of Derived.
    virtual ~FirstBase() = default;
    int padding = 0;
};
struct SecondBase
{
    virtual ~SecondBase() = default;
    bool onSecond(void*&)
    {
        ++secondCalls;
        return true;
    }
    int secondCalls = 0;
};
struct Derived : FirstBase, SecondBase
{
};

using ReceiverDelegate = Sunfold::Delegate<Receiver>;

TEST(Delegate, CallsTheMemberWithTheArgumentAndAnswersItsResult)
{
    Receiver r;
    ReceiverDelegate d(&r, &Receiver::onTick);
    int payload = 0;
    void* argument = &payload;

    EXPECT_TRUE(d.notify(nullptr, argument));
    r.keep = false;
    EXPECT_FALSE(d.notify(nullptr, argument));
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(r.lastArgument, &payload);
}

TEST(Delegate, MissingReceiverOrMemberAnswersTrueWithoutACall)
{
    Receiver r;
    void* argument = nullptr;
    ReceiverDelegate noReceiver(nullptr, &Receiver::onTick);
    ReceiverDelegate noMember(&r, nullptr);
    ReceiverDelegate empty;

    EXPECT_TRUE(noReceiver.notify(nullptr, argument));
    EXPECT_TRUE(noMember.notify(nullptr, argument));
    EXPECT_TRUE(empty.notify(nullptr, argument));
    EXPECT_EQ(r.calls, 0);
}

TEST(Delegate, DisabledAnswersFalseWithoutACallAndClonesKeepTheFlag)
{
    Receiver r;
    ReceiverDelegate d(&r, &Receiver::onTick);
    d.disable();
    void* argument = nullptr;
    EXPECT_FALSE(d.notify(nullptr, argument));
    EXPECT_EQ(r.calls, 0);

    // clone() returns a new object that the caller owns. It has to carry the disabled state, or a
    // copy would call the receiver again.
    std::unique_ptr<Poco::AbstractDelegate<void*>> copy(d.clone());
    EXPECT_FALSE(copy->notify(nullptr, argument));
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(copy->unwrap(), copy.get());
}

TEST(Delegate, EqualityIsSameReceiverAndSameMember)
{
    Receiver r1, r2;
    ReceiverDelegate a(&r1, &Receiver::onTick);
    // Same receiver and member, but disabled. The flag must not count in the comparison, in either
    // direction.
    ReceiverDelegate disabledTwin(&r1, &Receiver::onTick);
    disabledTwin.disable();

    EXPECT_TRUE(a.equals(disabledTwin));
    EXPECT_TRUE(disabledTwin.equals(a));
    EXPECT_FALSE(a.equals(ReceiverDelegate(&r2, &Receiver::onTick)));
    EXPECT_FALSE(a.equals(ReceiverDelegate(&r1, &Receiver::onOther)));

    // A delegate of another kind is never equal.
    Derived d;
    // The receiver type differs, so this is another class of delegate, and equals() must answer
    // false without treating it as its own kind.
    Sunfold::Delegate<SecondBase> other(&d, &SecondBase::onSecond);
    EXPECT_FALSE(a.equals(other));
}

TEST(Delegate, MemberOfASecondBaseReachesTheRightSubobject)
{
    Derived d;
    // The member belongs to SecondBase and is converted to a member of Derived, which adds the
    // offset of that base. If the delegate lost the offset, the call would count in the wrong
    // place and secondCalls would stay 0.
    Sunfold::Delegate<Derived> viaDerived(&d, &Derived::onSecond);
    Sunfold::Delegate<Derived> again(&d, &Derived::onSecond);
    void* argument = nullptr;
    EXPECT_TRUE(viaDerived.notify(nullptr, argument));
    EXPECT_EQ(d.secondCalls, 1);
    EXPECT_TRUE(viaDerived.equals(again));
}

TEST(Delegate, ExceptionOfTheMemberReachesTheCaller)
{
    struct Thrower
    {
        bool fire(void*&) { throw std::runtime_error("boom"); }
    } t;
    Sunfold::Delegate<Thrower> d(&t, &Thrower::fire);
    void* argument = nullptr;
    EXPECT_THROW(d.notify(nullptr, argument), std::runtime_error);
}

// In an event: a handler that removes itself during a notification is not called
// again, and the handlers after it still run in that notification.
struct SelfRemover
{
    bool fire(void*&)
    {
        ++calls;
        if (removeSelf)
            *event -= Sunfold::Delegate<SelfRemover>(this, &SelfRemover::fire);
        if (removeOther)
            *event -= Sunfold::Delegate<SelfRemover>(removeOther, &SelfRemover::fire);
        return true;
    }
    Poco::BasicEvent<void*>* event = nullptr;
    bool removeSelf = false;
    SelfRemover* removeOther = nullptr;
    int calls = 0;
};

TEST(Delegate, UnsubscribingDuringANotification)
{
    Poco::BasicEvent<void*> event;
    SelfRemover first, second, third;
    for (SelfRemover* r : {&first, &second, &third})
    {
        r->event = &event;
        // The event stores a clone, so the temporary delegate may go at the end of the statement.
        // The receivers are held by pointer and must outlive the event's notifications.
        event += Sunfold::Delegate<SelfRemover>(r, &SelfRemover::fire);
    }
    first.removeSelf = true;    // leaves during its own call
    second.removeOther = &third; // drops a later handler of the same notification

    void* argument = nullptr;
    // Poco notifies from a copy of its list, so third is still in line after second removes it.
    // Removal also disables the delegate, and that is what keeps third from being called.
    event.notify(nullptr, argument);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(third.calls, 0) << "a handler removed during the notification must not run";

    // second asks again for the removal of third, which is no longer subscribed; this changes
    // nothing, and second itself keeps running.
    event.notify(nullptr, argument);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 2);
    EXPECT_EQ(third.calls, 0);
}

} // namespace
