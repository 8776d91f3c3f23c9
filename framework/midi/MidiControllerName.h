#pragma once

#include <cstdint>
#include <string>

namespace Sunfold {

// Display name of a MIDI controller ("1 - Mod Wheel"), empty for controllers without a name.
std::string midiControllerName(uint8_t controller);

} // namespace Sunfold
