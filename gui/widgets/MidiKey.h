#pragma once
// A key of the on-screen keyboard: a momentary bitmap button of style class C whose control tag
// is its MIDI note. Pressing it sends a note-on with velocity 100 through the nearest keyboard
// above it, releasing it velocity 0. A key pressed with Shift latches: its release leaves the
// note sounding, and the next plain press and release of the key sends it again and ends it.
// GUI thread only.
#include "gui/widgets/BitmapButton.h"
#include "gui/widgets/MidiKeyboardBase.h"

namespace Sunfold {

template <const char* const* C>
class MidiKey : public BitmapKickButton<C> {
public:
    static constexpr std::int32_t kVelocity = 100;

    explicit MidiKey(std::int32_t frames = 2, std::int32_t tag = 0) : BitmapKickButton<C>(frames, tag) {}

    const char* getClassName() const override { return "MidiKey"; }

    void setState(std::int32_t state) override
    {
        if (state == 0 && latched)
            return;
        this->setFrame(state);
        if (MidiKeyboardBase* keyboard = owningKeyboard())
            keyboard->sendNote(this->getTag(), state != 0 ? kVelocity : 0);
    }

    bool isLatched() const { return latched; }

protected:
    VSTGUI::CMouseEventResult press(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        latched = (buttons.getModifierState() & VSTGUI::kShift) != 0;
        return BitmapKickButton<C>::press(where, buttons);
    }

    bool latched = false; // Shift was held at the last press

private:
    MidiKeyboardBase* owningKeyboard() const
    {
        for (VSTGUI::CView* up = this->getOwningContainer(); up; up = up->getOwningContainer())
            if (auto* keyboard = dynamic_cast<MidiKeyboardBase*>(up))
                return keyboard;
        return nullptr;
    }
};

} // namespace Sunfold
