/*
 * Checks services that are built on first request, one per type, and the shared list through which
 * they are torn down. The small service types write a line into one journal when they are built
 * and when they go, so comparing the journal with a list of strings checks order as well as count.
 * The fixture empties the list around each test, because both the list and the journal outlive a
 * single test.
 */
#include <gtest/gtest.h>

#include "framework/core/Executionner.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> journal;

struct ServiceA
{
    ServiceA() { journal.push_back("+A"); }
    ~ServiceA() { journal.push_back("-A"); }
};

struct ServiceB
{
    ServiceB() { journal.push_back("+B"); }
    ~ServiceB() { journal.push_back("-B"); }
};

// Uses A while it is built and while it goes away.
struct UsesA
{
    // The initializer runs before the body, so A is complete before this object logs anything.
    // That gives "+A" then "+UsesA", and newest-first teardown then removes UsesA while A still
    // lives.
    UsesA() : a(Executionner<ServiceA>::instance(false)) { journal.push_back("+UsesA"); }
    ~UsesA()
    {
        // A was made first, so it must still be the same live object here.
        journal.push_back(Executionner<ServiceA>::instance(true) == a ? "-UsesA(A alive)" : "-UsesA(A gone)");
    }
    ServiceA* a;
};

// Needs B during its own teardown, after B (made later) has already gone.
struct NeedsBAtTeardown
{
    // Asking with false builds a new B if the old one is gone, so the list grows while it is being
    // torn down.
    ~NeedsBAtTeardown() { Executionner<ServiceB>::instance(false); }
};

// Kept outside the type because an object whose constructor throws leaves nothing behind to count
// in. The first attempt reads 0 and throws, the second reads 1 and succeeds.
int failingAttempts = 0;
struct FailsOnce
{
    FailsOnce()
    {
        if (failingAttempts++ == 0)
            throw std::runtime_error("not yet");
    }
};

class ExecutionnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Destroy first, clear second: leftover services log from their destructors, and those
        // lines must not reach the next test.
        destroyExecutionners(nullptr);
        journal.clear();
    }
    void TearDown() override { destroyExecutionners(nullptr); }
};

TEST_F(ExecutionnerTest, OnlyLookBeforeFirstUseCreatesNothing)
{
    EXPECT_EQ(Executionner<ServiceA>::instance(true), nullptr);
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(registeredExecutionnerCount(), 0u);
}

TEST_F(ExecutionnerTest, GetterCreatesOnceAndRegistersOneHolder)
{
    ServiceA* first = Executionner<ServiceA>::instance(false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Executionner<ServiceA>::instance(false), first);
    EXPECT_EQ(Executionner<ServiceA>::instance(true), first);
    EXPECT_EQ(registeredExecutionnerCount(), 1u);
    EXPECT_EQ(journal, (std::vector<std::string>{"+A"}));
}

TEST_F(ExecutionnerTest, TeardownIsNewestFirstAndServicesComeBackAfterwards)
{
    Executionner<ServiceA>::instance(false);
    Executionner<ServiceB>::instance(false);
    destroyExecutionners(nullptr);

    EXPECT_EQ(journal, (std::vector<std::string>{"+A", "+B", "-B", "-A"}));
    EXPECT_EQ(Executionner<ServiceA>::instance(true), nullptr);
    EXPECT_EQ(Executionner<ServiceB>::instance(true), nullptr);
    EXPECT_EQ(registeredExecutionnerCount(), 0u);

    // A later plug-in instance makes them again on demand, now in the other order.
    journal.clear();
    Executionner<ServiceB>::instance(false);
    Executionner<ServiceA>::instance(false);
    EXPECT_EQ(registeredExecutionnerCount(), 2u);
    destroyExecutionners(nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"+B", "+A", "-A", "-B"}));
}

TEST_F(ExecutionnerTest, ServiceMadeInsideAnotherOutlivesIt)
{
    Executionner<UsesA>::instance(false);
    destroyExecutionners(nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"+A", "+UsesA", "-UsesA(A alive)", "-A"}));
}

TEST_F(ExecutionnerTest, ServiceRecreatedDuringTeardownIsTornDownToo)
{
    // Teardown takes B first ("-B"), then this holder, whose destructor builds B again ("+B"). The
    // last "-B" appears only if teardown goes on until the list is empty.
    Executionner<NeedsBAtTeardown>::instance(false);
    Executionner<ServiceB>::instance(false);
    destroyExecutionners(nullptr);

    EXPECT_EQ(journal, (std::vector<std::string>{"+B", "-B", "+B", "-B"}));
    EXPECT_EQ(Executionner<ServiceB>::instance(true), nullptr);
    EXPECT_EQ(Executionner<NeedsBAtTeardown>::instance(true), nullptr);
    EXPECT_EQ(registeredExecutionnerCount(), 0u);
}

TEST_F(ExecutionnerTest, DestroyingOneInstanceKeepsTheOthersInOrder)
{
    Executionner<ServiceA>::instance(false);
    ServiceB* b = Executionner<ServiceB>::instance(false);
    Executionner<UsesA>::instance(false); // A already exists: registers only itself

    destroyExecutionners(b);
    EXPECT_EQ(Executionner<ServiceB>::instance(true), nullptr);
    EXPECT_EQ(registeredExecutionnerCount(), 2u);

    journal.clear();
    destroyExecutionners(nullptr);
    EXPECT_EQ(journal, (std::vector<std::string>{"-UsesA(A alive)", "-A"}));
}

TEST_F(ExecutionnerTest, DestroyingAnUnknownPointerChangesNothing)
{
    ServiceA* a = Executionner<ServiceA>::instance(false);
    int unrelated = 0;
    // The argument is matched against the instances held, so an address that belongs to none of
    // them selects nothing. Only nullptr means all.
    destroyExecutionners(&unrelated);
    EXPECT_EQ(Executionner<ServiceA>::instance(true), a);
    EXPECT_EQ(registeredExecutionnerCount(), 1u);
    EXPECT_EQ(journal, (std::vector<std::string>{"+A"}));
}

TEST_F(ExecutionnerTest, ThrowingConstructorLeavesTheServiceAbsentAndIsRetried)
{
    // The counter keeps its value when the tests are repeated in one process; without the reset
    // the first attempt would not throw.
    failingAttempts = 0;
    EXPECT_THROW(Executionner<FailsOnce>::instance(false), std::runtime_error);
    EXPECT_EQ(Executionner<FailsOnce>::instance(true), nullptr);
    EXPECT_EQ(registeredExecutionnerCount(), 0u);

    EXPECT_NE(Executionner<FailsOnce>::instance(false), nullptr);
    EXPECT_EQ(registeredExecutionnerCount(), 1u);
}

// A holder written by hand, as a service with its own getter would register it.
struct HandHolder : IExecutionner
{
    // The flag belongs to the caller, so it can still be read once the holder is deleted.
    explicit HandHolder(bool* deleted) : deleted(deleted) {}
    ~HandHolder() override { *deleted = true; }
    void* instance() override { return &payload; }
    int payload = 0;
    bool* deleted;
};

TEST_F(ExecutionnerTest, HandRegisteredHolderIsFoundByItsInstance)
{
    bool deleted = false;
    auto* holder = new HandHolder(&deleted);
    registerExecutionner(holder);
    // The key is the address that instance() returns, here the payload, not the holder's own. The
    // list deletes the holder, so it must not be used after this call.
    destroyExecutionners(&holder->payload);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(registeredExecutionnerCount(), 0u);
}

TEST_F(ExecutionnerTest, FreeingTheListDestroysNothing)
{
    bool deleted = false;
    auto* holder = new HandHolder(&deleted);
    registerExecutionner(holder);
    freeExecutionnerList();
    EXPECT_EQ(registeredExecutionnerCount(), 0u);
    EXPECT_FALSE(deleted);
    // The list has let go of the holder without deleting it, so ownership is back with the test.
    delete holder;
}

} // namespace
