#pragma once
// Base64 of byte data that travels inside JSON text.

#include <cstddef>
#include <string>
#include <string_view>

namespace Sunfold {

// Standard Base64 ('+', '/', '=' padding) with a carriage return and line feed after every
// 72 output characters (after each run of 18 complete 3-byte groups); the final partial group
// follows without a line check.
std::string base64Encode(const void* bytes, std::size_t length);
inline std::string base64Encode(std::string_view bytes) { return base64Encode(bytes.data(), bytes.size()); }

// Decodes standard Base64, skipping blanks, tabs, carriage returns and line feeds, up to the end
// of the text or the padding. Throws Poco::DataFormatException on a character outside the
// alphabet.
std::string base64Decode(std::string_view text);

} // namespace Sunfold
