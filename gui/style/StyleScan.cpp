/*
 * Reads numbers and literal characters from a text at a cursor that the caller carries from one
 * call to the next. The number scanners work on a copy of the cursor and store it back only on
 * success, so a failed scan leaves both cursor and output untouched. Floats go through the C
 * library under a fixed locale; integers are accumulated by hand.
 */
#include "gui/style/StyleScan.h"

#include "framework/platform/NumberText.h"

#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace Sunfold::StyleScan {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The "C" locale, made once and never freed (a reader may run during static destruction).
locale_t cLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

void skipBlanks(std::string_view text, std::size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
}

bool scanLiteral(std::string_view text, std::size_t& pos, char c)
{
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool scanInt(std::string_view text, std::size_t& pos, std::int32_t& out)
{
    std::size_t p = pos;
    skipBlanks(text, p);
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    const std::size_t digitsStart = p;
    std::int64_t value = 0;
    // This is 2^31, the magnitude of the lowest 32-bit value, so "-2147483648" is read exactly
    // while "2147483648" becomes 2147483647.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // Accumulation stops once the limit is passed, which keeps the 64-bit value from
        // overflowing, but the remaining digits are still consumed.
        if (value <= limit)
            value = value * 10 + (text[p] - '0');
        ++p;
    }
    if (p == digitsStart)
        return false;
    if (value > limit)
        value = limit;
    value = negative ? -value : value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    out = static_cast<std::int32_t>(value);
    pos = p;
    return true;
}

bool scanHex(std::string_view text, std::size_t& pos, std::uint32_t& out)
{
    std::size_t p = pos;
    skipBlanks(text, p);
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    // The prefix is skipped only when a hex digit follows it; "0xg" therefore reads as 0 and
    // leaves the cursor on the "x".
    if (p + 2 < text.size() && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
        hexValue(text[p + 2]) >= 0)
        p += 2;
    const std::size_t digitsStart = p;
    std::uint32_t value = 0;
    while (p < text.size() && hexValue(text[p]) >= 0) {
        value = (value << 4) | static_cast<std::uint32_t>(hexValue(text[p]));
        ++p;
    }
    if (p == digitsStart)
        return false;
    // Negation wraps modulo 2^32: "-1" gives 0xFFFFFFFF.
    out = negative ? (0u - value) : value;
    pos = p;
    return true;
}

bool scanFloat(std::string_view text, std::size_t& pos, float& out)
{
    std::size_t p = pos;
    skipBlanks(text, p);
    if (p >= text.size() || isBlank(text[p]))
        return false;
    // strtof_l needs a terminated text; style values are short.
    const std::string rest(text.substr(p));
    char* end = nullptr;
    const float value = strtof_l(rest.c_str(), &end, cLocale());
    if (end == rest.c_str())
        return false;
    out = value;
    // The copy starts at p, so the length that strtof_l consumed is added to p to get the position
    // in the full text.
    pos = p + static_cast<std::size_t>(end - rest.c_str());
    return true;
}

} // namespace Sunfold::StyleScan
