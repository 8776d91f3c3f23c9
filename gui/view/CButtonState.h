/*
 * Packs buttons, modifiers and the double-click flag into one integer, and wraps it in a small
 * value class. The masks split the set into buttons and modifiers, and the implicit conversions
 * let plain bit combinations and CButtonState stand in for each other.
 */
#pragma once
// Mouse buttons and modifier keys of one event, as one bit set.
#include <cstdint>

namespace VSTGUI {

enum CButton : std::int32_t {
    kLButton = 1 << 1,      // 2
    kMButton = 1 << 2,      // 4
    kRButton = 1 << 3,      // 8
    kShift = 1 << 4,        // 0x10
    kControl = 1 << 5,      // 0x20
    kAlt = 1 << 6,          // 0x40
    kApple = 1 << 7,        // 0x80 (never set on Linux)
    kButton4 = 1 << 8,      // 256
    kButton5 = 1 << 9,      // 512
    kDoubleClick = 1 << 10, // 1024
};

class CButtonState {
public:
    // kDoubleClick belongs to neither mask: a double left click, 2 | 1024 = 1026, has button state
    // 2 and modifier state 0.
    static constexpr std::int32_t kButtonMask = kLButton | kMButton | kRButton | kButton4 | kButton5;
    static constexpr std::int32_t kModifierMask = kShift | kControl | kAlt | kApple;

    constexpr CButtonState(std::int32_t state = 0) : state_(state) {}

    constexpr std::int32_t getButtonState() const { return state_ & kButtonMask; }
    constexpr std::int32_t getModifierState() const { return state_ & kModifierMask; }
    // Tests one bit only, so it also holds while other buttons or modifiers are down.
    constexpr bool isLeftButton() const { return (state_ & kLButton) != 0; }
    constexpr bool isRightButton() const { return (state_ & kRButton) != 0; }
    constexpr bool isDoubleClick() const { return (state_ & kDoubleClick) != 0; }
    constexpr bool empty() const { return state_ == 0; }

    constexpr std::int32_t operator()() const { return state_; }
    constexpr operator std::int32_t() const { return state_; }
    constexpr std::int32_t operator&(std::int32_t mask) const { return state_ & mask; }
    CButtonState& operator|=(std::int32_t bits)
    {
        state_ |= bits;
        return *this;
    }
    CButtonState& operator&=(std::int32_t mask)
    {
        state_ &= mask;
        return *this;
    }
    // Compares the whole set: left with Shift (18) differs from left alone (2).
    friend constexpr bool operator==(const CButtonState& a, const CButtonState& b) { return a.state_ == b.state_; }
    friend constexpr bool operator!=(const CButtonState& a, const CButtonState& b) { return a.state_ != b.state_; }

private:
    std::int32_t state_;
};

} // namespace VSTGUI
