#pragma once
// The one rule for content-relative paths, applied wherever such a path meets a root:
// "/" and "\" both separate folder levels; empty and "." levels are dropped; "..", absolute
// and drive paths and names holding a NUL byte are refused, so no path taken from content,
// presets, scripts or archives can reach outside the root it is joined to.
#include <functional>
#include <optional>
#include <string>

namespace Krv::ContentPath {

// The path in its normal form ("a/b/c", no leading or trailing separator; "" for the root
// itself), or nothing when the path is refused.
std::optional<std::string> normalize(const std::string& path);

// The part of a normalized name below a normalized folder, when the name lies in that folder
// (matched as a whole folder, "" being the root) at most maxDepth folder levels down
// (negative: any depth; 0: only files directly in it).
std::optional<std::string> relativeTo(const std::string& name, const std::string& folder, int maxDepth);

// Lists the names of a directory (a map keyed by normalized names, in byte order) that lie in
// the folder prefix, relative to it: the listing of the archive back ends.
template <typename Directory, typename Callback>
void listDirectory(const Directory& directory, const Callback& callback, const std::string& prefix, int maxDepth)
{
    const auto folder = normalize(prefix);
    if (!folder)
        return;
    for (const auto& item : directory) {
        if (auto rest = relativeTo(item.first, *folder, maxDepth))
            callback(*rest);
    }
}

// True when the directory holds the path.
template <typename Directory> bool contains(const Directory& directory, const std::string& path)
{
    const auto name = normalize(path);
    return name && directory.count(*name) != 0;
}

// The text after the last "." of the file-name part of a name ("" when it has none).
std::string extension(const std::string& name);

// The file-name part of a name (after its last "/").
std::string fileName(const std::string& name);

} // namespace Krv::ContentPath
