/*
 * Routes hook calls and parameter questions either to the panel item and its root UI or to an
 * installed sink. The mouse functions first pick a hook name from the buttons when a sink is
 * present, then pass it through call; without a sink the item's own mouse functions choose. The
 * parameter functions check for a root before either route, so an item without one gets no answer
 * even from a sink.
 */
#include "gui/widgets/ItemHooks.h"

#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/CustomPluginUI.h"
#include "plugin/vst/AudioEffect.h"
#include "plugin/vst/HostText.h"
#include "plugin/vst/VstInterface.h"

#include <cstring>

namespace Sunfold::ItemHooks {

namespace {

// Shared by all items and not owned: whoever installs a sink must keep it alive until it is
// replaced. Null means the items' own calls.
IItemHookSink* installed = nullptr;

// The hook of a press or release: the left or the right button alone.
const char* pressHook(const VSTGUI::CButtonState& buttons, const char* left, const char* doubleLeft, const char* right)
{
    // Modifiers are masked out, and the equality tests demand a single button: left and right held
    // together match neither and give null. A null doubleLeft makes a double click use the plain
    // left name.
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
    // Handing back the former sink lets a caller restore it afterwards.
    return previous;
}

IItemHookSink* sink()
{
    return installed;
}

void call(CustomPanelItem& item, const char* hook)
{
    if (!item.getRoot())
        return;
    if (IItemHookSink* s = installed)
        s->callHook(item, hook);
    else
        item.callScriptMethod(hook);
}

void call(CustomPanelItem& item, const char* hook, float value)
{
    if (!item.getRoot())
        return;
    if (IItemHookSink* s = installed)
        s->callHook(item, hook, value);
    else
        item.callScriptMethod(hook, value);
}

void call(CustomPanelItem& item, const char* hook, double x, double y)
{
    if (!item.getRoot())
        return;
    if (IItemHookSink* s = installed)
        s->callHook(item, hook, x, y);
    else
        item.callScriptMethod(hook, x, y);
}

bool click(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    if (!installed)
        return item.getRoot() && item.callClickHooks(buttons, where);
    const char* hook = pressHook(buttons, "whenClick", "whenDoubleClick", "whenRightClick");
    if (!hook)
        return false;
    call(item, hook, where.x, where.y);
    return true;
}

bool drag(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    if (!installed)
        return item.getRoot() && item.callDragHook(buttons, where);
    // Compared for equality, so dragging with a second button also held calls nothing.
    if ((buttons & kButtonMask) != VSTGUI::kLButton)
        return false;
    call(item, "whenDrag", where.x, where.y);
    return true;
}

bool release(CustomPanelItem& item, const VSTGUI::CButtonState& buttons, const VSTGUI::CPoint& where)
{
    if (!installed)
        return item.getRoot() && item.callReleaseHooks(buttons, where);
    // Releases have no double-click name: the release that ends a double click is still
    // "whenRelease".
    const char* hook = pressHook(buttons, "whenRelease", nullptr, "whenRightRelease");
    if (!hook)
        return false;
    call(item, hook, where.x, where.y);
    return true;
}

std::optional<float> parameterDefault(CustomPanelItem& item, std::int32_t tag)
{
    CustomPluginUI* root = item.getRoot();
    if (!root)
        return std::nullopt;
    if (IItemHookSink* s = installed)
        return s->parameterDefault(item, tag);
    // Valid tags run from 0 to the count minus 1. An empty answer differs from a default of 0,
    // which is a real value.
    if (tag < 0 || tag >= root->getNumParameters())
        return std::nullopt;
    return root->getParameterDefault(tag);
}

bool parameterDisplay(CustomPanelItem& item, std::int32_t tag, char* buffer, std::size_t size)
{
    CustomPluginUI* root = item.getRoot();
    if (!root)
        return false;
    if (IItemHookSink* s = installed)
        return s->parameterDisplay(item, tag, buffer, size);
    AEffect* effect = root->getPlugin();
    auto* plugin = effect ? static_cast<AudioEffect*>(effect->object) : nullptr;
    // A size of 0 must stop here, since size - 1 below would wrap to a huge count.
    if (!plugin || size == 0 || tag < 0 || tag >= root->getNumParameters())
        return false;
    // The plug-in writes at most the host's text size; the buffer is zeroed and kept terminated
    // whatever it writes. Asked of the plug-in itself, not through the host's door: an editor tick
    // of a timer pass must not make what a host call does (the host calls owed to it).
    char text[kHostParamTextSize + 1] = {};
    // An exception from the plug-in ends here: it is counted, the caller gets false, and the
    // buffer has not been written.
    try {
        plugin->getParameterDisplay(tag, text);
    } catch (...) {
        plugin->countKeptException();
        return false;
    }
    text[kHostParamTextSize] = '\0';
    // Zeroing first and copying at most size - 1 characters leaves the last byte zero even when
    // the text is cut: "1000.00 Hz" in 8 bytes becomes "1000.00".
    std::memset(buffer, 0, size);
    std::strncpy(buffer, text, size - 1);
    return true;
}

} // namespace Sunfold::ItemHooks
