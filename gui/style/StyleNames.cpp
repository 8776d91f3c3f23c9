/*
 * Defines the single instance of each shared style name and joins keys with their state variant.
 * The header's extern declarations give these constants external linkage; without them each would
 * be private to its source file and comparing by address would fail.
 */
#include "gui/style/StyleNames.h"

#include <string>

namespace Sunfold {

const char* const VARIANT_NONE = "default";
const char* const VARIANT_HOVER = "hover";
const char* const VARIANT_SELECTED = "selected";
const char* const VARIANT_SELECTED_HOVER = "selected.hover";

const char* const CustomClassName = "CustomClass";
const char* const ModalObscurerClassName = "ModalBackground";

// For example, "borderColor" with "selected.hover" gives "borderColor.selected.hover", while with
// "default" it stays "borderColor".
std::string variantKey(std::string_view key, std::string_view variant)
{
    std::string full(key);
    if (!isPlainVariant(variant)) {
        full += '.';
        full += variant;
    }
    return full;
}

} // namespace Sunfold

namespace Krv {

const char* const frontEndEditorClassName = "frontEndEditor";
const char* const ioConfigPanelClassName = "ioConfigPanel";
const char* const ioAudioTempoClassName = "ioConfigPanel.tempo";
const char* const ioAudioBufferSizeSliderClassName = "ioConfigPanel.bufferSize";
const char* const ioAudioSampleRateClassName = "ioConfigPanel.sampleRate";
const char* const ioAudioDevicesListClassName = "ioConfigPanel.audioDevicesList";
const char* const ioMidiInDevicesListClassName = "ioConfigPanel.midiInDevicesList";
const char* const ioConfigCloseButton = "ioConfigPanel.closeButton";
const char* const ioPopupButtonClassName = "ioPopupButton";

} // namespace Krv
