/*
 * Bounds text going into host buffers by size and text read from them by maxChars.
 */
#include "plugin/vst/HostText.h"

#include <cstring>

void copyHostText(char* dst, std::string_view text, std::size_t size) noexcept
{
    if (dst == nullptr || size == 0)
        return;
    // Size 8 and ten characters give n = 7, leaving dst[7] for the terminator.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n > 0)
        std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

std::string_view readHostText(const char* src, std::size_t maxChars) noexcept
{
    if (src == nullptr)
        return {};
    return std::string_view(src, strnlen(src, maxChars));
}
