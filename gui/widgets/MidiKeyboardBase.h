#pragma once
// The on-screen keyboard's container: a row of key controls, one per MIDI note from firstNote on,
// white keys side by side and black keys over the gaps between them, and the mouse gesture that
// plays a glissando (entering a key presses it, leaving it releases it). What a key sends and how
// a key looks belong to the derived keyboards. GUI thread only.
//
// Only MIDI data bytes leave the keyboard: firstNote is kept in 0..127 and numKeys in
// 0..128 - firstNote, so every key's note (its control tag) is a note of 0..127.
#include "framework/ui/CControlListener.h"
#include "gui/view/CControl.h"
#include "gui/view/CViewContainer.h"

#include <cstdint>
#include <vector>

namespace Sunfold {

class MidiKeyboardBase : public VSTGUI::CViewContainer, public VSTGUI::CControlListener {
public:
    MidiKeyboardBase(std::int32_t firstNote, std::int32_t numKeys);
    ~MidiKeyboardBase() override;

    // Whether note n is a white key (n mod 12 in 0, 2, 4, 5, 7, 9, 11).
    static bool isWhiteNote(std::int32_t note);
    // The range a keyboard may show: first in 0..127, count in 0..128 - first.
    static std::int32_t clampFirstNote(std::int32_t first);
    static std::int32_t clampNumKeys(std::int32_t first, std::int32_t count);

    // ---- Operations the keyboards override, in order ----
    virtual void sendNote(std::int32_t note, std::int32_t velocity);
    // Shows a key pressed (value 1) or released (value 0); a note without a key changes nothing.
    virtual void setNoteState(std::int32_t note, bool on);
    // Makes count keys from first, places them and adds them (white keys first, black keys over
    // them); answers the last white key's rectangle, (-1, 0, -1, 0) without one.
    virtual VSTGUI::CRect layoutKeys(std::int32_t count, std::int32_t first);
    virtual VSTGUI::CControl* createWhiteKey(std::int32_t note) = 0;
    virtual VSTGUI::CControl* createBlackKey(std::int32_t note) = 0;
    virtual bool mouseNotesEnabled() { return true; }

    // ---- CViewContainer ----
    // A width that changes the number of keys that fit rebuilds them, ending at note 84.
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;
    // The keys are made at the first attach.
    bool attached(VSTGUI::CView* parent) override;
    // Releases the key a gesture still holds.
    bool removed(VSTGUI::CView* parent) override;
    bool removeAll(bool withForget = true) override;
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

    // ---- CControlListener: the keys report here; nothing is done with it ----
    void valueChanged(VSTGUI::CControl*) override {}

    std::int32_t getNumKeys() const { return numKeys; }
    std::int32_t getFirstNote() const { return firstNote; }
    const std::vector<VSTGUI::CControl*>& getKeys() const { return keys; }
    // The key of a note, or null.
    VSTGUI::CControl* keyOf(std::int32_t note) const;

    std::int32_t numKeys = 0;
    std::int32_t firstNote = 0;
    std::int32_t blackKeysOffset = 0;
    std::int32_t whiteKeysSpacing = 0;

protected:
    // The container's own resize: no recount of the keys.
    void resizeContainer(const VSTGUI::CRect& rect, bool invalid) { CViewContainer::setViewSize(rect, invalid); }
    // The key directly under a point of the parent's coordinates, or null.
    VSTGUI::CControl* keyAt(const VSTGUI::CPoint& where) const;
    bool leftAlone(const VSTGUI::CButtonState& buttons) const;

    VSTGUI::SharedPointer<VSTGUI::CControl> capturedKey; // the key the current gesture holds
    std::vector<VSTGUI::CControl*> keys;                  // by note; the container owns them
};

} // namespace Sunfold
