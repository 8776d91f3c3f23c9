/*
 * Checks the undo history by the traces its actions leave. Each Edit appends its name to the
 * fixture's log, marked u for undo, r for redo or ~ for deletion, so one string shows which
 * actions ran, in what order, and when the manager let go of them. The fixture also counts
 * changeEvent, which a successful push, undo or redo raises once and a step with nothing to do
 * does not raise.
 */
#include <gtest/gtest.h>

#include "framework/undo/UndoManager.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{

// Edits a shared text; its name records every undo, redo and deletion.
struct Edit : Sunfold::UndoableAction
{
    Edit(std::string name, std::string& log, bool failUndo = false) : name(std::move(name)), log(log), failUndo(failUndo) {}
    ~Edit() override { log += "~" + name + " "; }
    void undo() override
    {
        // Throws before writing to the log, as an action that fails without having changed
        // anything.
        if (failUndo)
            throw std::runtime_error("cannot undo");
        log += "u" + name + " ";
    }
    void redo() override { log += "r" + name + " "; }
    std::string name;
    std::string& log;
    bool failUndo;
};

class UndoManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { manager->changeEvent += Poco::delegate(this, &UndoManagerTest::onChange); }
    void TearDown() override
    {
        // A test may have reset the manager itself, and then there is nothing to unsubscribe from.
        if (manager)
            manager->changeEvent -= Poco::delegate(this, &UndoManagerTest::onChange);
    }

    void onChange(const void* sender, const int& value)
    {
        EXPECT_EQ(sender, manager.get());
        EXPECT_EQ(value, 0);
        ++changes;
    }

    void push(const std::string& name) { manager->push(std::make_unique<Edit>(name, log)); }

    // Applies the manager's operations and returns what the actions saw.
    std::string run(const std::string& ops)
    {
        // Drops the traces of earlier steps, so the result shows only what these operations did.
        log.clear();
        for (char op : ops)
        {
            if (op == 'u')
                manager->undo();
            else if (op == 'r')
                manager->redo();
        }
        return log;
    }

    // Declared before the manager and so destroyed after it: the actions the manager deletes still
    // write here.
    std::string log;
    int changes = 0;
    std::unique_ptr<Sunfold::UndoManager> manager = std::make_unique<Sunfold::UndoManager>();
};

TEST_F(UndoManagerTest, UndoAndRedoWalkTheHistory)
{
    push("A");
    push("B");
    EXPECT_EQ(run("uu"), "uB uA ");
    EXPECT_FALSE(manager->canUndo());
    EXPECT_EQ(run("rr"), "rA rB ");
    EXPECT_FALSE(manager->canRedo());
    // Two pushes, two undos and two redos.
    EXPECT_EQ(changes, 6);
}

TEST_F(UndoManagerTest, PushAfterUndoDropsTheRedoBranch)
{
    push("A");
    push("B");
    manager->undo();
    log.clear();
    push("C");
    // The push deletes the undone B at once, while A stays because it is still applied.
    EXPECT_EQ(log, "~B ");
    EXPECT_EQ(run("r"), "") << "redo has nothing left";
    EXPECT_EQ(run("uu"), "uC uA ") << "the history is A, C";
}

TEST_F(UndoManagerTest, PushAfterUndoingEverythingClearsTheWholeList)
{
    push("A");
    manager->undo();
    log.clear();
    push("B");
    EXPECT_EQ(log, "~A ");
    EXPECT_EQ(run("uu"), "uB ");
}

TEST_F(UndoManagerTest, NothingToUndoOrRedoFiresNoEvent)
{
    EXPECT_EQ(run("ur"), "");
    EXPECT_EQ(changes, 0);

    push("A");
    // The second undo finds an empty past and leaves neither a trace nor an event.
    EXPECT_EQ(run("uu"), "uA ");
    EXPECT_EQ(changes, 2) << "one push, one undo";
    EXPECT_EQ(run("rr"), "rA ");
    EXPECT_EQ(changes, 3);
}

TEST_F(UndoManagerTest, FailedUndoLeavesTheHistoryAsItWas)
{
    manager->push(std::make_unique<Edit>("A", log, true));
    const int before = changes;
    EXPECT_THROW(manager->undo(), std::runtime_error);
    EXPECT_EQ(changes, before);
    // The action still counts as applied after the exception, so the undo can be tried again.
    EXPECT_TRUE(manager->canUndo());
    EXPECT_FALSE(manager->canRedo());
}

TEST_F(UndoManagerTest, NullActionIsRefused)
{
    EXPECT_THROW(manager->push(nullptr), Poco::InvalidArgumentException);
    EXPECT_EQ(changes, 0);
}

TEST_F(UndoManagerTest, DestructionDeletesEveryAction)
{
    push("A");
    push("B");
    manager->undo();
    log.clear();
    manager.reset();
    // The applied A and the undone B are both deleted, oldest first.
    EXPECT_EQ(log, "~A ~B ");
}

} // namespace
