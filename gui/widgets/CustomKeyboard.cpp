/*
 * Builds a scriptable keyboard and its keys. Held-key states from the engine's hub arrive through
 * keyboardStateChanged, which calls setNoteState per note; that updates the key and then, if
 * asked, the script. Keys are made on demand by createWhiteKey and createBlackKey, and borrow the
 * keyboard's root while their state changes.
 */
#include "gui/widgets/CustomKeyboard.h"

namespace Krv {

CustomMidiKey::CustomMidiKey(const std::string& name, std::int32_t note) : GenericCustomButton(name, -1)
{
    configure(picojson::value(picojson::object()), std::string(), name, nullptr);
    // Set after configure, so the tag ends up as the note whatever configure left there.
    VSTGUI::CControl::setTag(note);
}

CustomMidiKey::~CustomMidiKey()
{
    // Only ever borrowed during a state change.
    root = nullptr;
}

void CustomMidiKey::setState(std::int32_t state)
{
    Sunfold::CustomPluginUI* borrowed = nullptr;
    // Climbs until a keyboard with a root is found; without one the key changes state with a null
    // root.
    for (VSTGUI::CView* up = getOwningContainer(); up && !borrowed; up = up->getOwningContainer())
        if (auto* keyboard = dynamic_cast<CustomKeyboard*>(up))
            borrowed = keyboard->getRoot();
    // The key is never registered: it calls its hooks through its keyboard's root for this call
    // only, and holds no root afterwards (the root may go before the key).
    VSTGUI::CBaseObjectGuard keep(this);
    root = borrowed;
    GenericCustomButton::setState(state);
    // Still a valid write if a hook dropped the key, since keep holds a reference until return.
    root = nullptr;
}

CustomKeyboard::CustomKeyboard(const std::string& name) : CustomKrvItem(name, -1) {}

CustomKeyboard::~CustomKeyboard()
{
    // Unsubscribed first, so no keyboard state can reach a partly destroyed keyboard.
    setEventHub(nullptr);
    leaveRoot();
}

VSTGUI::CView* CustomKeyboard::configure(const picojson::value& description, const std::string& folder,
                                         const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    CustomPanelItem::configure(description, folder, name, newRoot);
    firstNote = clampFirstNote(Named::getProperty<std::int32_t>("firstNote", 21));
    // Needs the clamped firstNote. The defaults 21 and 88 cover notes 21 to 108.
    numKeys = clampNumKeys(firstNote, Named::getProperty<std::int32_t>("numKeys", 88));
    blackKeysOffset = Named::getProperty<std::int32_t>("blackKeysOffset", 0);
    whiteKeysSpacing = Named::getProperty<std::int32_t>("whiteKeysSpacing", 0);
    const VSTGUI::CPoint position = Named::getProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
    VSTGUI::CRect rect = getViewSize();
    // Moves without resizing: with left at 10 and position.x at 50, the shift is 40.
    rect.offset(position.x - rect.left, position.y - rect.top);
    setViewSize(rect, true);
    setEventHub(getPluginEvents());
    return this;
}

void CustomKeyboard::setNoteState(std::int32_t note, bool on)
{
    // A key held across two hub states is switched on in both, so "whenNoteOn" may repeat without
    // a "whenNoteOff" between.
    MidiKeyboard::setNoteState(note, on);
    if (notifyNotes)
        callScriptMethod(on ? "whenNoteOn" : "whenNoteOff", note);
}

std::string CustomKeyboard::findPadByNote(std::int32_t note)
{
    PluginEvents* events = getPluginEvents();
    return events ? events->lookupPadByNote(note) : std::string();
}

VSTGUI::CControl* CustomKeyboard::createWhiteKey(std::int32_t note)
{
    return new CustomMidiKey(getStyleName() + ".whiteKey", note);
}

VSTGUI::CControl* CustomKeyboard::createBlackKey(std::int32_t note)
{
    return new CustomMidiKey(getStyleName() + ".blackKey", note);
}

} // namespace Krv
