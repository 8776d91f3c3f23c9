/*
 * Turns two sources, the engine's keyboard state and the left mouse button, into one lit state and
 * the matching script hooks. Configuring the pad puts its handlers on the plug-in's hub, and the
 * destructor takes them off again. Both sources write the shared active flag and level through
 * setLit, and the drawing code reads them from there. The state is changed before the hook is
 * called, so a script that asks the pad sees the new one.
 */
#include "gui/widgets/CustomPad.h"

#include "gui/view/CBitmap.h"

#include <Poco/Delegate.h>

namespace Krv {

namespace {

// The mask drops modifier keys, so a left press with a modifier held still counts, while left and
// right together do not.
bool leftAlone(const VSTGUI::CButtonState& buttons)
{
    return (buttons & VSTGUI::CButtonState::kButtonMask) == VSTGUI::kLButton;
}

} // namespace

CustomPad::CustomPad(const std::string& name) : CustomKrvItemWithStateWatch(name, -1) {}

CustomPad::~CustomPad()
{
    // The handlers must leave the hub before the members they use are destroyed.
    unsubscribe();
}

VSTGUI::CView* CustomPad::configure(const picojson::value& description, const std::string& folder,
                                    const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomKrvItemWithStateWatch::configure(description, folder, name, newRoot);
    subscribe();
    return view;
}

void CustomPad::subscribe()
{
    PluginEvents* events = getPluginEvents();
    // Configuring again with the same hub must not add the handlers twice, or each event would run
    // them twice.
    if (events == subscribed_)
        return;
    unsubscribe();
    if (!events)
        return;
    events->keyboardStateChanged += Poco::delegate(this, &CustomPad::keyboardStateChanged);
    events->padLearned += Poco::delegate(this, &CustomPad::padLearned);
    subscribed_ = events;
}

void CustomPad::unsubscribe()
{
    if (!subscribed_)
        return;
    // Poco matches delegates by target object and method, so freshly built ones remove those added
    // in subscribe.
    subscribed_->keyboardStateChanged -= Poco::delegate(this, &CustomPad::keyboardStateChanged);
    subscribed_->padLearned -= Poco::delegate(this, &CustomPad::padLearned);
    subscribed_ = nullptr;
}

void CustomPad::setUseAlphaVelocity(bool on)
{
    // The level is not recomputed here: the switch takes effect when the note is next pressed.
    useAlphaVelocity = on;
    invalid();
}

void CustomPad::setActiveBackground(const std::string& key)
{
    activeBackground = key;
    activeBitmap = Sunfold::BitmapRef(
        key.empty() ? nullptr : Named::getVariantProperty<VSTGUI::CBitmap*>(key, nullptr, Sunfold::VARIANT_NONE));
    invalid();
}

void CustomPad::setLit(bool on, float alpha)
{
    active = on;
    level = on ? alpha : 0.0f;
    invalid();
}

void CustomPad::keyboardStateChanged(const void*, const Sunfold::KeyboardState*& state)
{
    // A negative note (none, or a byte above 127 read back signed) follows no key.
    if (note < 0 || !state)
        return;
    // The mask holds 32 notes a word: note 60 is word 1, bit 28.
    const bool held = ((state->heldMask(note / 32) >> (note % 32)) & 1u) != 0;
    if (held == active)
        return;
    // A velocity of 64 gives 64 / 127, about 0.5; with the switch off a held note lights fully.
    const float alpha = !held ? 0.0f : useAlphaVelocity ? static_cast<float>(state->velocity(note)) / 127.0f : 1.0f;
    VSTGUI::CBaseObjectGuard keep(this);
    setLit(held, alpha);
    callScriptMethod(held ? "whenTriggered" : "whenReleased");
}

void CustomPad::padLearned(const void*, const std::string& name)
{
    // The name is captured by copy because the sender's string may be gone when the main thread
    // runs this.
    onMainThread([this, name] {
        if (name == internalPad)
            callScriptMethod("whenPadLearned");
    });
}

const char* CustomPad::getVariant() const
{
    if (active)
        return Sunfold::VARIANT_SELECTED;
    if (!variant.empty())
        return variant.c_str();
    return hovered ? Sunfold::VARIANT_HOVER : Sunfold::VARIANT_NONE;
}

VSTGUI::CBitmap* CustomPad::getDrawBackground() const
{
    const char* current = getVariant();
    // This compares addresses, not text: it matches the constant that getVariant returns for a lit
    // pad.
    if (current == Sunfold::VARIANT_SELECTED && activeBitmap)
        return activeBitmap.get();
    return getNamedProperties<CustomProperties>(current)->backgroundBitmap.get();
}

void CustomPad::drawBackground(VSTGUI::CDrawContext* context, const VSTGUI::CRect& updateRect)
{
    drawBackgroundBitmap(context, updateRect, getNamedProperties<CustomProperties>(Sunfold::VARIANT_NONE)->backgroundBitmap.get(),
                         1.0f);
    if (level != 0.0f && activeBitmap)
        drawBackgroundBitmap(context, updateRect, activeBitmap.get(), level);
}

VSTGUI::CMouseEventResult CustomPad::onMouseDown(VSTGUI::CPoint&, const VSTGUI::CButtonState& buttons)
{
    if (!leftAlone(buttons))
        return VSTGUI::kMouseEventNotHandled;
    // The script hook may remove the pad, so the guard keeps it alive until the handler returns.
    VSTGUI::CBaseObjectGuard keep(this);
    setLit(true, 1.0f);
    callScriptMethod("whenSet");
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult CustomPad::onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState& buttons)
{
    if (!leftAlone(buttons))
        return VSTGUI::kMouseEventNotHandled;
    VSTGUI::CBaseObjectGuard keep(this);
    setLit(false, 0.0f);
    callScriptMethod("whenUnset");
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult CustomPad::onMouseMoved(VSTGUI::CPoint&, const VSTGUI::CButtonState& buttons)
{
    return leftAlone(buttons) ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
}

} // namespace Krv
