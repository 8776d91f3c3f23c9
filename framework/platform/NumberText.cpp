/*
 * Formats and parses numbers under the "C" locale, whatever locale the process or thread has set.
 * The formatters switch the calling thread's locale for the length of one call, while parseDouble
 * hands the locale straight to strtod_l. Both parsers refuse empty text and leading blanks,
 * convert a terminated copy, and accept it only when the conversion used every character.
 */
#include "framework/platform/NumberText.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace Sunfold {

namespace {

locale_t cLocale()
{
    // newlocale of "C" hands out the library's built-in object; nothing to free.
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the "C" locale for its lifetime.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(uselocale(cLocale())) {}
    ~ScopedCLocale() { uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

bool startsWithBlank(std::string_view text)
{
    const char c = text.front();
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Calls f with a zero-terminated copy of the text (on the stack when short).
template <typename F> auto withTerminatedCopy(std::string_view text, F f)
{
    char small[64];
    // The terminator needs a place too: 63 characters still fit on the stack, 64 do not.
    if (text.size() < sizeof small) {
        text.copy(small, text.size());
        small[text.size()] = '\0';
        return f(static_cast<const char*>(small));
    }
    const std::string copy(text);
    return f(copy.c_str());
}

} // namespace

std::string formatTextV(const char* format, va_list args)
{
    ScopedCLocale c;
    char small[256];
    va_list copy;
    // The first pass uses up its list, and args is still needed for a second pass when the text is
    // long.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<std::size_t>(n) < sizeof small)
        return std::string(small, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n), '\0');
    // The size counts the terminator, which lands on the string's own closing zero. A
    // 256-character text is the shortest to get here.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    return text;
}

int formatTextInto(char* buffer, std::size_t size, const char* format, ...)
{
    ScopedCLocale c;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

bool parseInt32(std::string_view text, std::int32_t& out)
{
    if (text.empty() || startsWithBlank(text))
        return false;
    return withTerminatedCopy(text, [&](const char* s) {
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(s, &end, 10);
        // "12x" stops after 2 of 3 characters and is refused; a zero byte inside the text fails
        // the same way.
        if (end == s || static_cast<std::size_t>(end - s) != text.size())
            return false;
        // strtoll itself stops at the long long limits, so even a longer number arrives with the
        // right sign and is clamped: 3000000000 gives 2147483647.
        if (v < INT32_MIN)
            out = INT32_MIN;
        else if (v > INT32_MAX)
            out = INT32_MAX;
        else
            out = static_cast<std::int32_t>(v);
        return true;
    });
}

bool parseDouble(std::string_view text, double& out)
{
    if (text.empty() || startsWithBlank(text))
        return false;
    return withTerminatedCopy(text, [&](const char* s) {
        char* end = nullptr;
        const double v = strtod_l(s, &end, cLocale());
        if (end == s || static_cast<std::size_t>(end - s) != text.size())
            return false;
        out = v;
        return true;
    });
}

} // namespace Sunfold
