/*
 * Connects a plug-in host's editor calls to a VSTGUI frame. Keys, wheel moves and idle calls go
 * from the host to the frame, while edit gestures and size requests go the other way, through the
 * effect to the host. The frame may be absent, so each method that uses it tests it first, and
 * input then counts as not handled. open and close only record the host's window. The knob mode is
 * static and so shared by all editors.
 */
#include "gui/editor/AEffGUIEditor.h"

#include "framework/thread/ModalLoop.h"
#include "plugin/vst/AudioEffectX.h"

#include <chrono>

namespace {

// The host's key record as the frame's.
VSTGUI::KeyCode toKeyCode(const VstKeyCode& keyCode)
{
    VSTGUI::KeyCode key;
    key.character = keyCode.character;
    key.virt = keyCode.virt;
    key.modifier = keyCode.modifier;
    return key;
}

} // namespace

std::int32_t AEffGUIEditor::knobMode = 0;

AEffGUIEditor::AEffGUIEditor(AudioEffect* effect) : AEffEditor(effect), lastTicks(currentTicks())
{
    if (effect != nullptr)
        effect->setEditor(this);
}

AEffGUIEditor::~AEffGUIEditor() = default;

std::uint32_t AEffGUIEditor::currentTicks()
{
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; only unsigned
    // differences between two readings stay meaningful.
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

AudioEffectX* AEffGUIEditor::getEffectX() const
{
    // Every effect this glue edits is an AudioEffectX (the VST 2 shell).
    return static_cast<AudioEffectX*>(effect);
}

bool AEffGUIEditor::getRect(ERect** result)
{
    if (result == nullptr)
        return false;
    *result = &rect;
    return true;
}

bool AEffGUIEditor::open(void* ptr)
{
    systemWindow = ptr;
    return true;
}

void AEffGUIEditor::close()
{
    systemWindow = nullptr;
}

void AEffGUIEditor::endModalLoops()
{
    if (frame != nullptr)
        Sunfold::ModalLoop::endAll(frame);
}

void AEffGUIEditor::idle()
{
    // Turns away a host's idle call that arrives while doIdleStuff is still running the frame.
    if (inIdleStuff)
        return;
    lastTicks = currentTicks();
    if (frame != nullptr)
        frame->idle();
}

void AEffGUIEditor::doIdleStuff()
{
    // Asked by a view in the middle of its own work: the frame's idle and a redraw, but no user
    // events (they would reach views that are not done with the current one).
    if (inIdleStuff || frame == nullptr)
        return;
    // Set before the frame runs, because a view may call back into idle or doIdleStuff from there;
    // it must be cleared on the way out, or both would stay blocked.
    inIdleStuff = true;
    lastTicks = currentTicks();
    frame->idle();
    if (VSTGUI::IPlatformFrame* platform = frame->getPlatformFrame())
        platform->update();
    inIdleStuff = false;
}

bool AEffGUIEditor::onKeyDown(VstKeyCode& keyCode)
{
    if (frame == nullptr)
        return false;
    VSTGUI::KeyCode key = toKeyCode(keyCode);
    return frame->platformOnKeyDown(key);
}

bool AEffGUIEditor::onKeyUp(VstKeyCode& keyCode)
{
    if (frame == nullptr)
        return false;
    VSTGUI::KeyCode key = toKeyCode(keyCode);
    return frame->platformOnKeyUp(key);
}

bool AEffGUIEditor::onWheel(float distance)
{
    if (frame == nullptr)
        return false;
    VSTGUI::CPoint where;
    frame->getCurrentMouseLocation(where);
    return frame->platformOnMouseWheel(where, VSTGUI::kMouseWheelAxisY, distance, frame->getCurrentMouseButtons());
}

bool AEffGUIEditor::setKnobMode(VstInt32 val)
{
    knobMode = val;
    return true;
}

void AEffGUIEditor::beginEdit(std::int32_t index)
{
    // A negative index names no parameter, so it is dropped here and in endEdit alike, which keeps
    // the pairs matched.
    if (index >= 0 && effect != nullptr)
        getEffectX()->beginEdit(index);
}

void AEffGUIEditor::endEdit(std::int32_t index)
{
    if (index >= 0 && effect != nullptr)
        getEffectX()->endEdit(index);
}

bool AEffGUIEditor::beforeSizeChange(const VSTGUI::CRect& newSize, const VSTGUI::CRect& /*oldSize*/)
{
    // The casts drop fractions: a width of 640.9 is requested as 640.
    sizeWindow(static_cast<std::int32_t>(newSize.getWidth()), static_cast<std::int32_t>(newSize.getHeight()));
    return true;
}

bool AEffGUIEditor::sizeWindow(std::int32_t width, std::int32_t height)
{
    return effect != nullptr && getEffectX()->sizeWindow(width, height);
}
