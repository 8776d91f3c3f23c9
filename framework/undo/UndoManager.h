#pragma once

// A linear undo history. The manager owns the actions pushed into it; undo and redo
// walk the history and every change fires changeEvent with the value 0.

#include <Poco/BasicEvent.h>

#include <list>
#include <memory>

namespace Sunfold
{

class UndoableAction
{
public:
    virtual ~UndoableAction() = default;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

class UndoManager
{
public:
    UndoManager() = default;
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Deletes every action it holds.
    virtual ~UndoManager();

    // Undoes the newest applied action; nothing happens when everything is undone.
    // When the action's undo throws, the history is left as it was.
    virtual void undo();

    // Redoes the oldest undone action; nothing happens when nothing is undone.
    virtual void redo();

    // Drops the undone actions for good, then appends the action (taking ownership).
    // Throws Poco::InvalidArgumentException for a null action.
    virtual void push(std::unique_ptr<UndoableAction> action);

    bool canUndo() const { return position_ != actions_.begin(); }
    bool canRedo() const { return position_ != actions_.end(); }

    // Fired after every successful undo, redo and push, with 0 and the manager as sender.
    Poco::BasicEvent<const int> changeEvent;

private:
    void announceChange();

    std::list<std::unique_ptr<UndoableAction>> actions_; // oldest first
    // The first undone action, or end() when nothing is undone.
    std::list<std::unique_ptr<UndoableAction>>::iterator position_ = actions_.end();
};

} // namespace Sunfold
