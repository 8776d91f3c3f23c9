/*
 * Lays out a row of piano keys and passes mouse gestures on to them. The first attach makes the
 * keys, and a later resize may replace them with another range. The keys vector is ordered by
 * note, so note lookups, state changes and hit tests go through its index, note minus firstNote.
 * During a gesture capturedKey carries the held key from press to move to release, or to removal
 * of the keyboard.
 */
#include "gui/widgets/MidiKeyboardBase.h"

#include <algorithm>

namespace Sunfold {

namespace {

// Black keys sit a pixel left of the gap after C and F, a pixel right of it after D and A.
std::int32_t blackKeyShift(std::int32_t note)
{
    switch (note % 12) {
    case 1:
    case 6:
        return -1;
    case 3:
    case 10:
        return 1;
    default:
        return 0;
    }
}

// The most keys a resized keyboard shows, and the note it ends near.
constexpr std::int32_t kMaxResizedKeys = 88;
constexpr std::int32_t kResizedEndNote = 85;

} // namespace

// numKeys is declared before firstNote and so initialised first; it therefore clamps the parameter
// again instead of reading the member. First note 100 with 88 keys gives 28 keys, up to note 127.
MidiKeyboardBase::MidiKeyboardBase(std::int32_t first, std::int32_t count)
    : CViewContainer(VSTGUI::CRect(0, 0, 1, 1)), numKeys(clampNumKeys(clampFirstNote(first), count)),
      firstNote(clampFirstNote(first))
{
    keys.reserve(static_cast<std::size_t>(numKeys));
}

MidiKeyboardBase::~MidiKeyboardBase() = default;

bool MidiKeyboardBase::isWhiteNote(std::int32_t note)
{
    static constexpr bool kWhite[12] = {true, false, true, false, true, true, false, true, false, true, false, true};
    // The second modulo brings negative notes into range: -1 gives -1, then 11, a white key.
    return kWhite[((note % 12) + 12) % 12];
}

std::int32_t MidiKeyboardBase::clampFirstNote(std::int32_t first) { return std::clamp(first, 0, 127); }

std::int32_t MidiKeyboardBase::clampNumKeys(std::int32_t first, std::int32_t count)
{
    // Clamping the first note here keeps the upper limit at 1 or more, as std::clamp needs bounds
    // in order.
    return std::clamp(count, 0, 128 - clampFirstNote(first));
}

void MidiKeyboardBase::sendNote(std::int32_t, std::int32_t) {}

VSTGUI::CControl* MidiKeyboardBase::keyOf(std::int32_t note) const
{
    // Subtracted in 64 bits, so that an extreme note cannot overflow.
    const std::int64_t index = static_cast<std::int64_t>(note) - firstNote;
    if (index < 0 || index >= static_cast<std::int64_t>(keys.size()))
        return nullptr;
    return keys[static_cast<std::size_t>(index)];
}

void MidiKeyboardBase::setNoteState(std::int32_t note, bool on)
{
    VSTGUI::CControl* key = keyOf(note);
    if (!key)
        return;
    key->setValue(on ? 1.0f : 0.0f);
    key->setDirty(true);
}

VSTGUI::CRect MidiKeyboardBase::layoutKeys(std::int32_t count, std::int32_t first)
{
    first = clampFirstNote(first);
    count = clampNumKeys(first, count);
    // The last white key placed. Its right edge starts at -1, so with a spacing of 1 and keys 20
    // wide the first spans 0 to 20 and the next 21 to 41.
    VSTGUI::CRect running(-1.0, 0.0, -1.0, 0.0);
    std::vector<VSTGUI::CControl*> white;
    std::vector<VSTGUI::CControl*> black;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t note = first + i;
        const bool isWhite = isWhiteNote(note);
        VSTGUI::CControl* key = isWhite ? createWhiteKey(note) : createBlackKey(note);
        if (!key)
            continue;
        key->setListener(this);
        const VSTGUI::CCoord w = key->getWidth();
        const VSTGUI::CCoord h = key->getHeight();
        VSTGUI::CRect rect;
        if (isWhite) {
            const VSTGUI::CCoord left = running.right + whiteKeysSpacing;
            rect = VSTGUI::CRect(left, running.top, left + w, running.top + h);
            running = rect;
            white.push_back(key);
        } else {
            // Centred on the right edge of the last white key, which stays the running one, so
            // black keys take no room. With that edge at 20, no offset, note 61 and width 11: 20 -
            // 1 - 5 = 14.
            const VSTGUI::CCoord left =
                running.right + blackKeysOffset + blackKeyShift(note) - static_cast<std::int32_t>(w) / 2;
            rect = VSTGUI::CRect(left, running.top, left + w, running.top + h);
            black.push_back(key);
        }
        // Kept in note order for keyOf, while the views are added white first.
        keys.push_back(key);
        key->setViewSize(rect, false);
        key->setMouseableArea(rect);
    }
    // Black keys last, so that they lie over the white ones.
    for (VSTGUI::CControl* key : white)
        addView(key);
    for (VSTGUI::CControl* key : black)
        addView(key);
    return running;
}

void MidiKeyboardBase::setViewSize(const VSTGUI::CRect& rect, bool invalid)
{
    if (!keys.empty()) {
        const auto keyWidth = static_cast<std::int64_t>(keys.front()->getWidth());
        const auto width = static_cast<std::int64_t>(rect.getWidth());
        // Narrower than one key, or keys under a pixel wide: no sound layout, the keys stay.
        const std::int64_t fit = keyWidth >= 1 && width > 0 ? width / keyWidth : 0;
        if (fit >= 1) {
            // Seven white keys span twelve notes: a width of 700 with keys 50 wide fits 14, hence
            // 24 notes. A fit of 52 gives 89, cut to 88.
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(fit * 12 / 7, kMaxResizedKeys));
            const std::int32_t end = std::max(kResizedEndNote - n, 0);
            std::int32_t first = end;
            std::int32_t candidates = n;
            // The row does not start on a black key: for n = 17 the start would be 68, so it moves
            // to 69 and 16 candidates remain.
            if (!isWhiteNote(end)) {
                first = end + 1;
                candidates = n - 1;
            }
            std::int32_t count = candidates;
            if (candidates >= 1 && !isWhiteNote(candidates - 1))
                count = candidates - 1;
            count = clampNumKeys(first, std::max(count, 0));
            if (count != numKeys) {
                numKeys = count;
                firstNote = clampFirstNote(first);
                removeAll();
                keys.reserve(static_cast<std::size_t>(count));
                layoutKeys(count, firstNote);
            }
        }
    }
    CViewContainer::setViewSize(rect, invalid);
}

bool MidiKeyboardBase::attached(VSTGUI::CView* parent)
{
    if (!hasChildren()) {
        const VSTGUI::CRect last = layoutKeys(numKeys, firstNote);
        const VSTGUI::CRect own = getViewSize();
        const VSTGUI::CRect rect(own.left, own.top, own.left + last.right, own.top + last.bottom - last.top);
        // Not the keyboard's own setViewSize: the keys exist by now, and it could recount and
        // replace them.
        resizeContainer(rect, true);
        setMouseableArea(rect);
    }
    return CViewContainer::attached(parent);
}

bool MidiKeyboardBase::removed(VSTGUI::CView* parent)
{
    // Leaving mid-gesture: the held key is released, so that no note is left sounding.
    if (VSTGUI::SharedPointer<VSTGUI::CControl> key = std::move(capturedKey)) {
        // Runs before the base detaches the keys, because a key such as MidiKey looks up through
        // its containers to send the note-off. A key already taken out of the keyboard is not
        // called.
        if (isChild(key.get())) {
            VSTGUI::CPoint p;
            key->onMouseUp(p, VSTGUI::CButtonState(VSTGUI::kLButton));
        }
    }
    return CViewContainer::removed(parent);
}

bool MidiKeyboardBase::removeAll(bool withForget)
{
    // These are plain pointers, so they go before the base lets go of the views.
    keys.clear();
    return CViewContainer::removeAll(withForget);
}

VSTGUI::CControl* MidiKeyboardBase::keyAt(const VSTGUI::CPoint& where) const
{
    auto* control = dynamic_cast<VSTGUI::CControl*>(getViewAt(where, false));
    if (!control)
        return nullptr;
    // Comparing the control itself, not just its tag, rejects another child whose tag happens to
    // equal a note.
    return keyOf(control->getTag()) == control ? control : nullptr;
}

bool MidiKeyboardBase::leftAlone(const VSTGUI::CButtonState& buttons) const
{
    return (buttons & VSTGUI::CButtonState::kButtonMask) == VSTGUI::kLButton;
}

VSTGUI::CMouseEventResult MidiKeyboardBase::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (mouseNotesEnabled() && leftAlone(buttons))
        capturedKey.reset(keyAt(where));
    return CViewContainer::onMouseDown(where, buttons);
}

VSTGUI::CMouseEventResult MidiKeyboardBase::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (!mouseNotesEnabled() || !leftAlone(buttons))
        return CViewContainer::onMouseMoved(where, buttons);
    VSTGUI::SharedPointer<VSTGUI::CControl> entered(keyAt(where));
    if (!entered)
        return CViewContainer::onMouseMoved(where, buttons);
    if (entered == capturedKey)
        return VSTGUI::kMouseEventHandled;
    // A key's hook may remove keys or the keyboard: both stay alive until this returns.
    VSTGUI::CBaseObjectGuard self(this);
    const VSTGUI::CPoint local = toLocal(where);
    if (VSTGUI::SharedPointer<VSTGUI::CControl> left = std::move(capturedKey)) {
        VSTGUI::CPoint p = local;
        left->onMouseUp(p, buttons);
    }
    // Removed by a hook of the key left: the gesture is over, nothing new starts.
    if (!isAttached() || !isChild(entered.get()))
        return VSTGUI::kMouseEventHandled;
    // Set before the press, so that if a hook removes the keyboard, removed still finds the key
    // and releases it.
    capturedKey = entered;
    VSTGUI::CPoint p = local;
    entered->onMouseDown(p, buttons);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult MidiKeyboardBase::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // A slide moves capturedKey but not the base's mouse-down view. Press 60, slide to 62 and let
    // go: the base still holds 60, so 62 gets its release here. Letting go off the keys also ends
    // the captured key this way.
    if (mouseNotesEnabled() && leftAlone(buttons) && capturedKey && keyAt(where) != getMouseDownView()) {
        VSTGUI::CBaseObjectGuard self(this);
        VSTGUI::SharedPointer<VSTGUI::CControl> key = std::move(capturedKey);
        setMouseDownView(nullptr);
        VSTGUI::CPoint p = toLocal(where);
        return key->onMouseUp(p, buttons);
    }
    capturedKey.reset();
    return CViewContainer::onMouseUp(where, buttons);
}

} // namespace Sunfold
