#pragma once
// A container (B: a named container, or the editor frame) that hands every child added, removed
// or resized to its layout strategy S. A layout that adds or resizes children from inside itself
// is not re-entered. GUI thread only.
#include "gui/view/CViewContainer.h"

#include <cstring>
#include <utility>

namespace Sunfold {

template <class S, class B>
class StrategyContainer : public B {
public:
    template <class... Args>
    explicit StrategyContainer(Args&&... args) : B(std::forward<Args>(args)...), strategy(this)
    {
    }

    // Called when the strategy did not place a resized child.
    virtual void childSizeNotHandled(VSTGUI::CView* view) { (void)view; }
    // Called after every change of the children.
    virtual void layoutChanged() {}

    bool addView(VSTGUI::CView* view) override
    {
        return placedAdd(view, [&] { return B::addView(view, static_cast<VSTGUI::CView*>(nullptr)); });
    }
    bool addView(VSTGUI::CView* view, VSTGUI::CView* before) override
    {
        return placedAdd(view, [&] { return B::addView(view, before); });
    }
    bool addView(VSTGUI::CView* view, const VSTGUI::CRect& mouseableArea, bool mouseEnabled = true) override
    {
        if (!addView(view))
            return false;
        view->setMouseEnabled(mouseEnabled);
        view->setMouseableArea(mouseableArea);
        return true;
    }

    bool removeView(VSTGUI::CView* view, bool withForget = true) override
    {
        if (view && this->isChild(view)) {
            // Only the container's reference: the view dies with this removal.
            if (withForget && view->getNbReference() <= 1)
                strategy.viewRemoved(view);
            else
                strategy.viewChanged(view);
        }
        const bool removed = B::removeView(view, withForget);
        layoutChanged();
        return removed;
    }
    bool removeAll(bool withForget = true) override
    {
        strategy.clear();
        const bool removed = B::removeAll(withForget);
        layoutChanged();
        return removed;
    }

    VSTGUI::CMessageResult notify(VSTGUI::CBaseObject* sender, const char* message) override
    {
        if (message && std::strcmp(message, VSTGUI::kMsgViewSizeChanged) == 0) {
            auto* child = dynamic_cast<VSTGUI::CView*>(sender);
            if (child && this->isChild(child) && !inLayout) {
                inLayout = true;
                if (!strategy.layoutView(child))
                    childSizeNotHandled(child);
                layoutChanged();
                inLayout = false;
            }
            return VSTGUI::kMessageNotified;
        }
        return B::notify(sender, message);
    }

    S strategy;

private:
    template <class Add>
    bool placedAdd(VSTGUI::CView* view, Add&& add)
    {
        if (!view)
            return false;
        bool added;
        if (strategy.addsBeforePlacing()) {
            if (inLayout) {
                added = add();
            } else {
                inLayout = true;
                added = add();
                if (added)
                    strategy.viewAdded(view);
                inLayout = false;
            }
        } else {
            strategy.viewAdded(view);
            added = add();
        }
        layoutChanged();
        return added;
    }

    bool inLayout = false; // a layout step runs: adds and resizes skip the strategy
};

} // namespace Sunfold
