#pragma once
// The small shared enumerations and records of the view layer.
#include <cstdint>

namespace VSTGUI {

// What a mouse handler answers.
enum CMouseEventResult : std::int32_t {
    kMouseEventNotImplemented = 0,
    kMouseEventHandled,
    kMouseEventNotHandled,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents,
    kMouseMoveEventHandledButDontNeedMoreEvents,
};

// Horizontal text placement.
enum CHoriTxtAlign : std::int32_t {
    kLeftText = 0,
    kCenterText = 1,
    kRightText = 2,
};

// Font style bits.
enum CTxtFace : std::int32_t {
    kNormalFace = 0,
    kBoldFace = 1 << 1,          // 2
    kItalicFace = 1 << 2,        // 4
    kUnderlineFace = 1 << 3,     // 8
    kStrikethroughFace = 1 << 4, // 16
};

enum CCursorType : std::int32_t {
    kCursorDefault = 0,
    kCursorWait,
    kCursorHSize,
    kCursorVSize,
    kCursorSizeAll,
    kCursorNESWSize,
    kCursorNWSESize,
    kCursorCopy,
    kCursorNotAllowed,
    kCursorHand,
};

enum CDrawStyle : std::int32_t {
    kDrawStroked = 0,
    kDrawFilled,
    kDrawFilledAndStroked,
};

// Antialiasing of shapes and lines. Aliased shapes cover exactly the pixels whose centres they
// contain; aliased lines and frames of odd width fill the pixels just inside their edges.
enum CDrawModeFlags : std::int32_t {
    kAliasing = 0,
    kAntiAliasing = 1,
};
using CDrawMode = std::int32_t;

enum CLineStyle : std::int32_t {
    kLineSolid = 0,
    kLineOnOffDash,
};

enum CMouseWheelAxis : std::int32_t {
    kMouseWheelAxisX = 0,
    kMouseWheelAxisY,
};

enum CMessageResult : std::int32_t {
    kMessageUnknown = 0,
    kMessageNotified = 1,
};

// One key of a key event: a character (0 for a virtual key), a virtual key code and modifier
// bits, laid out like the VST 2 key record so that the editor glue can pass it through.
struct KeyCode {
    std::int32_t character = 0;
    std::uint8_t virt = 0;
    std::uint8_t modifier = 0;
};

// Virtual key codes (the VST 2 numbering) of the keys the views look at.
enum VirtualKey : std::uint8_t {
    VKEY_BACK = 1,
    VKEY_TAB = 2,
    VKEY_RETURN = 4,
    VKEY_ESCAPE = 6,
    VKEY_SPACE = 7,
    VKEY_END = 9,
    VKEY_HOME = 10,
    VKEY_LEFT = 11,
    VKEY_UP = 12,
    VKEY_RIGHT = 13,
    VKEY_DOWN = 14,
    VKEY_DELETE = 22,
    VKEY_ENTER = 19,
};

// Modifier bits of KeyCode::modifier.
enum KeyModifier : std::uint8_t {
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2,
    MODIFIER_CONTROL = 1 << 3,
};

} // namespace VSTGUI
