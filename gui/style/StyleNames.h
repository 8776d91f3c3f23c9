#pragma once
// The names every style key is built from: the state variants and the fixed style classes.
//
// Variants and classes are compared by identity: a widget template is instantiated over the
// address of one of these constants (NamedObject<&CustomClassName>), and a variant argument is
// one of the four variant pointers. Only VARIANT_NONE reads the plain key; every other variant
// appends a dot and its text (borderColor.hover, borderColor.selected.hover).
#include <string_view>

namespace Sunfold {

extern const char* const VARIANT_NONE;           // "default"
extern const char* const VARIANT_HOVER;          // "hover"
extern const char* const VARIANT_SELECTED;       // "selected"
extern const char* const VARIANT_SELECTED_HOVER; // "selected.hover"

// The style class of every widget made by a UI script or a JSON panel description.
extern const char* const CustomClassName; // "CustomClass"
// The modal overlay's class.
extern const char* const ModalObscurerClassName; // "ModalBackground"

// A variant text that selects the plain key. A script may choose the text "default" for an
// item; it reads the plain keys like VARIANT_NONE, so that the per-name set it builds and the
// plain set of the same name agree.
inline bool isPlainVariant(std::string_view variant)
{
    return variant.data() == VARIANT_NONE || variant == "default";
}

// The key read for a variant: the key itself for the plain variant, else key "." variant.
std::string variantKey(std::string_view key, std::string_view variant);

} // namespace Sunfold

namespace Krv {

extern const char* const frontEndEditorClassName;          // "frontEndEditor"
extern const char* const ioConfigPanelClassName;           // "ioConfigPanel"
extern const char* const ioAudioTempoClassName;            // "ioConfigPanel.tempo"
extern const char* const ioAudioBufferSizeSliderClassName; // "ioConfigPanel.bufferSize"
extern const char* const ioAudioSampleRateClassName;       // "ioConfigPanel.sampleRate"
extern const char* const ioAudioDevicesListClassName;      // "ioConfigPanel.audioDevicesList"
extern const char* const ioMidiInDevicesListClassName;     // "ioConfigPanel.midiInDevicesList"
extern const char* const ioConfigCloseButton;              // "ioConfigPanel.closeButton"
extern const char* const ioPopupButtonClassName;           // "ioPopupButton"

} // namespace Krv
