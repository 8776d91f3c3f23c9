#pragma once
// One colour of the style sheet as 0xRRGGBB (alpha dropped), for readers outside the view layer
// (the shell's colour scheme for the mini host). GUI thread, like the sheet.
#include <cstdint>
#include <string>

namespace Sunfold {

// False, and rgb untouched, when the key is absent or empty or the sheet cannot be made.
bool readStyleColourRgb(const std::string& fullKey, std::uint32_t& rgb);

} // namespace Sunfold
