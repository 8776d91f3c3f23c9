#pragma once
// Where a module runs inside a layer.

#include <cstdint>

namespace Krv {

enum ProcessingLevel : std::uint8_t {
    // Inside every layer voice: one module voice per note.
    PerVoice = 0,
    // Once per layer, after the layer's voices.
    AfterVoices = 1,
    // Once per layer, after the layer's gain and pan.
    AfterLevel = 2,
};

} // namespace Krv
