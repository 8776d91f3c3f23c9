#pragma once
// The static descriptor of an engine module class: its type id (the key under which modules are
// saved and created again), display name, category and capability flags.

#include <cstdint>
#include <string>

namespace Krv {

struct KrvPluginInfo {
    // ---- The capability flags the engine reads ----
    // May run at processing level 0 (per voice).
    static constexpr std::int32_t kPerVoice = 0x08;
    // May run at processing level 1 (once per layer after the voices); a module that can be global
    // starts there.
    static constexpr std::int32_t kGlobal = 0x10;
    // Receives MIDI controller input from its layer or group.
    static constexpr std::int32_t kMidiControllers = 0x40;
    // An instrument bus: the instrument lists it among its buses.
    static constexpr std::int32_t kBus = 0x80;

    // ---- Bits the descriptors set that nothing reads ----
    // Carried into the factories' copies and returned with the descriptor, but no part of the
    // engine tests them: they have no meaning here, only their value.
    static constexpr std::int32_t kUnread0x01 = 0x01;
    static constexpr std::int32_t kUnread0x02 = 0x02;
    static constexpr std::int32_t kUnread0x04 = 0x04;
    static constexpr std::int32_t kUnread0x20 = 0x20;
    static constexpr std::int32_t kUnread0x100 = 0x100;

    std::string id;
    std::string name;
    std::string category;
    std::int32_t flags = 0;

    bool has(std::int32_t flag) const { return (flags & flag) != 0; }
};

} // namespace Krv
