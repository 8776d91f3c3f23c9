#pragma once
// How the controls reach the script object of their panel item: the hook calls by argument shape,
// the shared mouse hooks (click, drag, release) and the two questions a control asks of the root
// UI about its bound parameter (its default value and its display text).
//
// The controls call only these functions. They go to the item's own script calls
// (`CustomPanelItem::callScriptMethod` and the click, drag and release hooks, which also carry
// item drags) and ask its root UI and the root's plug-in, unless a test installs a recording
// IItemHookSink in their place. An item without a root calls nothing, and a hook never fails
// towards its caller. GUI thread only.
#include "gui/view/CButtonState.h"
#include "gui/view/CPoint.h"
#include "gui/view/CView.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Sunfold {

class CustomPanelItem;

class IItemHookSink {
public:
    virtual ~IItemHookSink() = default;

    // The hook name on the item's script object, with no argument, one number, or x and y.
    virtual void callHook(CustomPanelItem& item, const char* hook) = 0;
    virtual void callHook(CustomPanelItem& item, const char* hook, float value) = 0;
    virtual void callHook(CustomPanelItem& item, const char* hook, double x, double y) = 0;

    // The default value of a host parameter, when the root UI knows it.
    virtual std::optional<float> parameterDefault(CustomPanelItem& item, std::int32_t tag)
    {
        (void)item;
        (void)tag;
        return std::nullopt;
    }
    // The plug-in's display text of a host parameter, written into a zeroed buffer of `size`
    // bytes; false when there is no plug-in to ask.
    virtual bool parameterDisplay(CustomPanelItem& item, std::int32_t tag, char* buffer, std::size_t size)
    {
        (void)item;
        (void)tag;
        (void)buffer;
        (void)size;
        return false;
    }
};

namespace ItemHooks {

// Keeps a widget alive across its hook calls (a hook may remove the item, a sibling or the
// panel) and tells whether a hook took the widget out of its container, after which the widget
// touches nothing more of itself.
class Scope {
public:
    explicit Scope(VSTGUI::CView* view) : guard_(view), view_(view), owner_(view->getOwningContainer()) {}
    bool removed() const { return view_->getOwningContainer() != owner_; }

private:
    VSTGUI::CBaseObjectGuard guard_;
    VSTGUI::CView* view_;
    VSTGUI::CViewContainer* owner_;
};

// Installs a sink in place of the items' own calls (null removes it); answers the previous one.
IItemHookSink* setSink(IItemHookSink* sink);
IItemHookSink* sink();

void call(CustomPanelItem& item, const char* hook);
void call(CustomPanelItem& item, const char* hook, float value);
void call(CustomPanelItem& item, const char* hook, double x, double y);

// The five mouse buttons; modifiers and the double-click bit are left out.
constexpr std::int32_t kButtonMask = VSTGUI::kLButton | VSTGUI::kMButton | VSTGUI::kRButton | VSTGUI::kButton4 |
                                     VSTGUI::kButton5;

// Mouse-down: "whenClick" or "whenDoubleClick" for the left button alone, "whenRightClick" for
// the right alone; false when no hook applies.
bool click(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
// Mouse moved with the left button alone: "whenDrag".
bool drag(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);
// Mouse-up: "whenRelease" (left alone) or "whenRightRelease" (right alone).
bool release(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where);

std::optional<float> parameterDefault(CustomPanelItem& item, std::int32_t tag);
bool parameterDisplay(CustomPanelItem& item, std::int32_t tag, char* buffer, std::size_t size);

} // namespace ItemHooks

} // namespace Sunfold
