/*
 * Brings content paths into one slash-separated form and takes such names apart. normalize is the
 * gate that works on raw text; the other functions expect its output, since they look for "/"
 * alone. Nothing here asks the disk, so a result does not say whether the file exists.
 */
#include "sampler/fs/ContentPath.h"

#include <algorithm>
#include <cctype>

namespace Krv::ContentPath {

std::optional<std::string> normalize(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\'))
        return std::nullopt;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::nullopt;

    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    // The "<=" gives a path ending in a separator one more round with an empty part, which is
    // dropped: "a//b/" becomes "a/b".
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

std::optional<std::string> relativeTo(const std::string& name, const std::string& folder, int maxDepth)
{
    std::string rest;
    if (folder.empty()) {
        rest = name;
    } else {
        // The test for the separator keeps folder "a/b" from matching "a/bc/d".
        if (name.size() <= folder.size() + 1 || name.compare(0, folder.size(), folder) != 0
            || name[folder.size()] != '/')
            return std::nullopt;
        rest = name.substr(folder.size() + 1);
    }
    if (rest.empty())
        return std::nullopt;
    // Separators left over count the folder levels: "x/y.wav" has one, so maxDepth 0 refuses it.
    if (maxDepth >= 0 && std::count(rest.begin(), rest.end(), '/') > maxDepth)
        return std::nullopt;
    return rest;
}

std::string fileName(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string extension(const std::string& name)
{
    const std::string file = fileName(name);
    const auto dot = file.find_last_of('.');
    return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

} // namespace Krv::ContentPath
