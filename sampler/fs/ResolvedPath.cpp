/*
 * Follows symbolic links through an error code instead of an exception and compares paths as plain
 * text, so both arguments of the folder test need the same form beforehand.
 */
#include "sampler/fs/ResolvedPath.h"

#include <filesystem>
#include <system_error>

namespace Krv::ResolvedPath {

std::string of(const std::string& path)
{
    std::error_code error;
    std::string text = std::filesystem::weakly_canonical(path, error).string();
    if (error)
        return {};
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isWithin(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.empty())
        return false;
    if (path == folder)
        return true;
    // The added slash keeps /a/bc out of /a/b; the root already ends in one.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

} // namespace Krv::ResolvedPath
