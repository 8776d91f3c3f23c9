// The "text/uri-list" of a drop from another X client: any text gives absolute paths only, none
// holding a zero byte, no more paths than lines, and the same paths when read again; a path written
// back as a file URI (every byte escaped) reads back as itself.
#include "FuzzSupport.h"

#include "gui/view/X11DropTarget.h"

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto paths = VSTGUI::X11DropTarget::filePathsFromUriList(text);
    std::size_t lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    KRV_FUZZ_CHECK(paths.size() <= lines, "at most one path a line");
    for (const std::string& path : paths) {
        KRV_FUZZ_CHECK(!path.empty() && path[0] == '/', "paths are absolute");
        KRV_FUZZ_CHECK(path.find('\0') == std::string::npos, "no zero byte in a path");
        std::string uri = "file://";
        for (unsigned char c : path) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += c == '/' ? std::string("/") : std::string(escaped);
        }
        const auto again = VSTGUI::X11DropTarget::filePathsFromUriList(uri + "\r\n");
        KRV_FUZZ_CHECK(again.size() == 1 && again[0] == path, "an escaped path reads back as itself");
    }
    KRV_FUZZ_CHECK(VSTGUI::X11DropTarget::filePathsFromUriList(text) == paths, "the same paths again");
    return 0;
}
