#pragma once
// The codes and sizes of the conversation between the plug-in and its maker's standalone mini
// host, both directions, carried by the VST 2 vendor-specific calls (effVendorSpecific to the
// plug-in, audioMasterVendorSpecific to the host). Constants only, so that the shell, the I/O
// configuration exchange and the render host share one definition.
//
// A code is four ASCII characters in a 32-bit number, the first character in the highest byte.
#include <cstddef>
#include <cstdint>

namespace MiniHost {

constexpr std::int32_t fourCharCode(const char (&text)[5]) noexcept
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
                                     (static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])));
}

// ---- The configuration exchange: index 'KRV?', the sub-code in the value ----
constexpr std::int32_t kQuery = fourCharCode("KRV?");
// The answer of a receiver that handled a 'KRV?' request; anything else means not handled.
constexpr std::int32_t kHandled = fourCharCode("KRV!");
// Host to plug-in: the data folder, copied with its NUL into the host's buffer of kDataFolderBufferSize bytes.
constexpr std::int32_t kDataFolder = fourCharCode("krv0");
// Plug-in to host: ptr is the address of a text pointer the host sets to a NUL-terminated JSON text.
constexpr std::int32_t kMidiInputs = fourCharCode("krv1");   // array of MIDI input names
constexpr std::int32_t kAudioDevices = fourCharCode("krv3"); // array of audio device objects
constexpr std::int32_t kGetConfig = fourCharCode("krv4");    // the current configuration object
// Plug-in to host: ptr is the NUL-terminated JSON text of the whole configuration; answer unused.
constexpr std::int32_t kApplyConfig = fourCharCode("krv5");

// The 'krv0' buffer: a Linux path's maximum with its NUL. A path that does not fit is not written.
constexpr std::size_t kDataFolderBufferSize = 4096;

// ---- Host to plug-in: index 'M1n1', the sub-code in the value ----
constexpr std::int32_t kMiniHost = fourCharCode("M1n1");
constexpr std::int32_t kSetHandle = fourCharCode("sHDL");        // ptr: the host's handle, stored
constexpr std::int32_t kSetConfiguration = fourCharCode("sCFG"); // ptr: the host's configuration, stored
constexpr std::int32_t kSetTempo = fourCharCode("sTMP");         // ptr: the host's tempo, stored (answers 0)
constexpr std::int32_t kKeyboardQuery = fourCharCode("sKbd");    // ptr: a 32-bit integer written 0 or 1
constexpr std::int32_t kSizeQuery = fourCharCode("sSiz");        // ptr: a 32-bit integer written 0 or 1
constexpr std::int32_t kResize = fourCharCode("resz");           // ptr: two 32-bit integers, width and height
constexpr std::int32_t kColorScheme = fourCharCode("sCol");      // ptr: three 32-bit integers 0xRRGGBB

// ---- Host to plug-in: the mouse wheel over the plug-in's window; the distance in opt ----
constexpr std::int32_t kWheelIndex = fourCharCode("stCA");
constexpr std::int32_t kWheel = fourCharCode("Whee");

// The canDo text a mini host answers with a non-zero value.
constexpr const char* kIsMiniHostCanDo = "isKrvHost";

static_assert(kMiniHost == 0x4D316E31 && kWheel == 0x57686565);

} // namespace MiniHost
