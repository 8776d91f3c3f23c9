#include "gui/widgets/ItemHooks.h"

#include "gui/widgets/CustomPanelItem.h"

namespace Sunfold::ItemHooks {

namespace {

IItemHookSink* installed = nullptr;

// The sink an item may call: none without a root UI.
IItemHookSink* sinkFor(CustomPanelItem& item)
{
    return item.getRoot() != nullptr ? installed : nullptr;
}

// The hook of a press or release: the left or the right button alone.
const char* pressHook(const VSTGUI::CButtonState& buttons, const char* left, const char* doubleLeft, const char* right)
{
    const std::int32_t pressed = buttons & kButtonMask;
    if (pressed == VSTGUI::kLButton)
        return buttons.isDoubleClick() && doubleLeft ? doubleLeft : left;
    if (pressed == VSTGUI::kRButton)
        return right;
    return nullptr;
}

} // namespace

IItemHookSink* setSink(IItemHookSink* sink)
{
    IItemHookSink* previous = installed;
    installed = sink;
    return previous;
}

IItemHookSink* sink()
{
    return installed;
}

void call(CustomPanelItem& item, const char* hook)
{
    if (IItemHookSink* s = sinkFor(item))
        s->callHook(item, hook);
}

void call(CustomPanelItem& item, const char* hook, float value)
{
    if (IItemHookSink* s = sinkFor(item))
        s->callHook(item, hook, value);
}

void call(CustomPanelItem& item, const char* hook, double x, double y)
{
    if (IItemHookSink* s = sinkFor(item))
        s->callHook(item, hook, x, y);
}

bool click(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    const char* hook = pressHook(buttons, "whenClick", "whenDoubleClick", "whenRightClick");
    if (!hook)
        return false;
    call(item, hook, where.x, where.y);
    return true;
}

bool drag(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    if ((buttons & kButtonMask) != VSTGUI::kLButton)
        return false;
    call(item, "whenDrag", where.x, where.y);
    return true;
}

bool release(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    const char* hook = pressHook(buttons, "whenRelease", nullptr, "whenRightRelease");
    if (!hook)
        return false;
    call(item, hook, where.x, where.y);
    return true;
}

std::optional<float> parameterDefault(CustomPanelItem& item, std::int32_t tag)
{
    IItemHookSink* s = sinkFor(item);
    return s ? s->parameterDefault(item, tag) : std::nullopt;
}

bool parameterDisplay(CustomPanelItem& item, std::int32_t tag, char* buffer, std::size_t size)
{
    IItemHookSink* s = sinkFor(item);
    return s ? s->parameterDisplay(item, tag, buffer, size) : false;
}

} // namespace Sunfold::ItemHooks
