/*
 * Maps a controller number to a fixed label that begins with the number itself; a number without a
 * case gives an empty string, which callers can test for.
 */
#include "framework/midi/MidiControllerName.h"

namespace Sunfold {

std::string midiControllerName(uint8_t controller)
{
    switch (controller) {
    case 1: return "1 - Mod Wheel";
    case 2: return "2 - Breath Control";
    case 4: return "4 - Foot Control";
    case 5: return "5 - Porta Time";
    case 7: return "7 - Volume";
    case 8: return "8 - Balance";
    case 10: return "10 - Pan";
    case 11: return "11 - Expression";
    case 12: return "12 - FX1";
    case 13: return "13 - FX2";
    case 64: return "64 - Sustain";
    case 96: return "96 - Data+";
    case 97: return "97 - Data-";
    default: return std::string();
    }
}

} // namespace Sunfold
