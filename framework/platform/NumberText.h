#pragma once
// Numbers as text, independent of the process locale: a host may set one whose decimal
// separator is a comma, and stored files must read the same everywhere.

#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace Sunfold {

// printf-style formatting in the "C" locale.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// snprintf in the "C" locale: writes at most size bytes including the terminating zero and
// returns the length the full text would have. Does not allocate.
int formatTextInto(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A base-10 integer with an optional sign; the whole text must be the number (no blanks).
// Values outside the 32-bit range are clamped to its limits. False (out unchanged) otherwise.
bool parseInt32(std::string_view text, std::int32_t& out);

// A decimal or hexadecimal floating-point number as the C library reads it in the "C" locale
// (strtod); the whole text must be the number (no blanks). Out of range gives an infinity or
// zero as strtod does. False (out unchanged) otherwise.
bool parseDouble(std::string_view text, double& out);

// The number a text starts with, read as "%d" or "%f" read one in the "C" locale: blanks (space,
// tab, line breaks), an optional sign, the number; the rest of the text is ignored. T is an integer
// or floating-point type; a value outside its range reads as no number. False (out unchanged) when
// no number starts the text. Does not allocate.
template <typename T>
bool scanLeadingNumber(std::string_view text, T& out)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    T value{};
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first)
        return false;
    out = value;
    return true;
}

} // namespace Sunfold
