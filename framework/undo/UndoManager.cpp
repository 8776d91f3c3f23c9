/*
 * Keeps applied actions before position_ and undone ones from it on; undo and redo step it across
 * one action, and push cuts the undone tail.
 */
#include "framework/undo/UndoManager.h"

#include <Poco/Exception.h>

namespace Sunfold
{

UndoManager::~UndoManager()
{
    actions_.clear();
}

void UndoManager::undo()
{
    if (position_ == actions_.begin())
        return;
    auto previous = std::prev(position_);
    (*previous)->undo();
    position_ = previous;
    announceChange();
}

void UndoManager::redo()
{
    if (position_ == actions_.end())
        return;
    (*position_)->redo();
    // Reached only when redo() did not throw, so a failed action stays next to redo.
    ++position_;
    announceChange();
}

void UndoManager::push(std::unique_ptr<UndoableAction> action)
{
    if (!action)
        throw Poco::InvalidArgumentException("UndoManager::push: no action");
    actions_.erase(position_, actions_.end());
    actions_.push_back(std::move(action));
    // The erase may have invalidated position_; with A applied and B undone, pushing C leaves A,
    // C.
    position_ = actions_.end();
    announceChange();
}

void UndoManager::announceChange()
{
    const int change = 0;
    changeEvent.notify(this, change);
}

} // namespace Sunfold
