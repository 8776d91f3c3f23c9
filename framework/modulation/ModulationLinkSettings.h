#pragma once
// The records of one modulation link: the settings a live link carries, and the full description
// of a link row that the instrument collects for the editor.

#include <cstdint>
#include <string>

namespace Sunfold {

// A link's settings ("e", "k", "m", "M", "t", "o" of its row). Modes: 0 scale, 1 add, 2 centred
// scale, 3 top-anchored scale; any other mode does nothing.
struct ModulationLinkSettings {
    bool enabled = true;
    float amount = 1.0f;
    float min = 0.0f;
    float max = 1.0f;
    std::int32_t mode = 0;
    bool once = false;
};

// One link row with its modulator's uid.
struct ModulationLinkModel {
    std::string source;
    std::string target;
    int parameter = 0;
    int output = 0;
    std::int32_t mode = 0;
    bool enabled = false;
    float amount = 0.0f;
    float min = 0.0f;
    float max = 1.0f;
    bool once = false;
};

} // namespace Sunfold
