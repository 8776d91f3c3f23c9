#pragma once
// The product's on-screen keyboard (script type "Keyboard"): Krv::MidiKeyboard connects the
// keyboard to the engine's hub (its keys' notes go out as the hub's GUI notes, the engine's held
// keys come back as keyboard states), Krv::CustomKeyboard is the scriptable panel item with its
// per-item style keys and the note hooks "whenNoteOn" and "whenNoteOff", and Krv::CustomMidiKey
// is one key item, a momentary button named after its keyboard (".whiteKey", ".blackKey").
//
// GUI thread only: the notes are raised on the GUI thread and the keyboard states come from the
// editor's idle pass. A hook may remove a key or the keyboard: both live until the gesture or
// the state change that called it is over.
#include "framework/events/LocalEvents.h"
#include "framework/midi/KeyboardState.h"
#include "gui/widgets/CustomKrvItem.h"
#include "gui/widgets/GenericCustomButton.h"
#include "gui/widgets/MidiKey.h"
#include "gui/widgets/MidiKeyboard.h"

#include <Poco/Delegate.h>

#include <bit>
#include <cstdint>

namespace Krv {

template <const char* const* C>
class MidiKeyboard : public Sunfold::MidiKeyboard<C> {
public:
    // The GUI channel: the shell sends the note on its own channel.
    static constexpr std::uint8_t kShellChannel = 255;

    ~MidiKeyboard() override { setEventHub(nullptr); }

    // Leaves the old hub's keyboard states and follows the new one's (null: none).
    void setEventHub(Sunfold::LocalEvents* hub)
    {
        if (events)
            events->keyboardStateChanged -= Poco::delegate(this, &MidiKeyboard::keyboardStateChanged);
        events = hub;
        if (events)
            events->keyboardStateChanged += Poco::delegate(this, &MidiKeyboard::keyboardStateChanged);
    }
    Sunfold::LocalEvents* getEventHub() const { return events; }

    void sendNote(std::int32_t note, std::int32_t velocity) override
    {
        if (!events || note < 0 || note > 127)
            return;
        const Sunfold::LocalEvents::MidiBytes bytes(static_cast<std::uint8_t>(note),
                                                    static_cast<std::uint8_t>(std::clamp(velocity, 0, 127)),
                                                    kShellChannel);
        events->playNote.notify(this, bytes);
    }

    // The engine's held keys: released keys go up, then every held key is shown (and heard by
    // the note hooks), each word scanned from bit 0 up.
    void keyboardStateChanged(const void*, const Sunfold::KeyboardState*& state)
    {
        if (!state)
            return;
        VSTGUI::CBaseObjectGuard keep(this);
        std::uint32_t now[4];
        for (int w = 0; w < 4; ++w)
            now[w] = state->heldMask(w);
        for (int w = 0; w < 4; ++w)
            forEachBit(heldMasks[w] & ~now[w], w, [this](std::int32_t note) { this->setNoteState(note, false); });
        for (int w = 0; w < 4; ++w)
            forEachBit(now[w], w, [this](std::int32_t note) { this->setNoteState(note, true); });
        keyboardStateHook(state);
        for (int w = 0; w < 4; ++w)
            heldMasks[w] = now[w];
    }

    // Called after each keyboard state has been shown.
    virtual void keyboardStateHook(const Sunfold::KeyboardState*) {}

    std::uint32_t heldMasks[4] = {0, 0, 0, 0};

protected:
    template <class F>
    static void forEachBit(std::uint32_t mask, int word, F&& f)
    {
        while (mask != 0) {
            const int bit = std::countr_zero(mask);
            mask &= mask - 1;
            f(static_cast<std::int32_t>(word * 32 + bit));
        }
    }

    Sunfold::LocalEvents* events = nullptr; // not owned
};

// One key of the product keyboard: configured at once (no root, no parameter), its control tag
// the note. Its presses never reach host automation. Its button hooks go to the script context of
// its keyboard's root while they run.
class CustomMidiKey : public Sunfold::GenericCustomButton<Sunfold::MidiKey<&Sunfold::CustomClassName>> {
public:
    CustomMidiKey(const std::string& name, std::int32_t note);
    ~CustomMidiKey() override;

    void setState(std::int32_t state) override;
    void beginEdit() override {}
    void endEdit() override {}
};

class CustomKeyboard : public CustomKrvItem<Sunfold::CustomPanelItem>, public MidiKeyboard<&Sunfold::CustomClassName> {
public:
    explicit CustomKeyboard(const std::string& name = std::string());
    ~CustomKeyboard() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;
    void setNoteState(std::int32_t note, bool on) override;
    VSTGUI::CControl* createWhiteKey(std::int32_t note) override;
    VSTGUI::CControl* createBlackKey(std::int32_t note) override;
    // The script method "findPadByNote": the engine's pad of the note, "" when none answers.
    std::string findPadByNote(std::int32_t note);

    // The script property "notifyNotes": the note hooks are called while it is on.
    bool notifyNotes = false;
};

} // namespace Krv
