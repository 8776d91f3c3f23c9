#pragma once
// The number scanning of the style readers, written out so that it reads the same in every
// process locale (a host may set one whose decimal separator is a comma).
//
// Each scanner works like the C library's formatted scan of one conversion: blanks before the
// number are skipped, the number must come next, and the scan stops at the first character that
// cannot continue it. On success the cursor moves past the number; on failure it stays.
#include <cstdint>
#include <string_view>

namespace Sunfold::StyleScan {

// "%d": an optional sign and decimal digits. Values beyond 32 bits are clamped.
bool scanInt(std::string_view text, std::size_t& pos, std::int32_t& out);

// "%x" / "%X": an optional sign, an optional "0x" or "0X", hexadecimal digits. Only the lowest
// 32 bits of a longer number are kept.
bool scanHex(std::string_view text, std::size_t& pos, std::uint32_t& out);

// "%f": a decimal or hexadecimal floating-point number, "inf" or "nan", into a float.
bool scanFloat(std::string_view text, std::size_t& pos, float& out);

// A literal character of a scan format: must be the next character.
bool scanLiteral(std::string_view text, std::size_t& pos, char c);

// A blank of a scan format: skips any run of blanks, also none.
void skipBlanks(std::string_view text, std::size_t& pos);

} // namespace Sunfold::StyleScan
