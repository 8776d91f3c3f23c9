/*
 * Takes style file names apart, checks that they stay within a folder, and lists folders. The name
 * checks work on the text alone and never touch the disk. One process-wide list holds the unpacked
 * folders, which the last two functions fill and query.
 */
#include "gui/style/StylePaths.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace Sunfold::StylePaths {

std::string forwardSlashes(std::string_view name)
{
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace {

std::string_view lastComponent(std::string_view name)
{
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::vector<std::string>& unpackedFolders()
{
    // Never destroyed: the folders stay valid until the process exits.
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

} // namespace

std::string extensionOf(std::string_view name)
{
    const std::string_view file = lastComponent(name);
    // Searching only the last component keeps a dotted folder from counting: "v1.2/knob" has no
    // extension, and "knob.hover.png" has "png".
    const std::size_t dot = file.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(file.substr(dot + 1));
}

std::string baseNameOf(std::string_view name)
{
    const std::string_view file = lastComponent(name);
    const std::size_t dot = file.rfind('.');
    return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

bool hasParentStep(std::string_view name)
{
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        // The end of the text closes the last component, so a trailing ".." is tested too; start
        // then passes the size and ends the loop.
        if (end == std::string_view::npos)
            end = name.size();
        // Whole components are compared, so "a..b" passes and "a/../b" does not.
        if (name.substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

bool isSafeRelativeName(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    if (name.size() >= 2 && name[1] == ':')
        return false;
    return !hasParentStep(name);
}

bool isInside(std::string_view path, std::string_view folder)
{
    // The closing slash is required because a bare prefix test would place "/ui2/x" inside "/ui".
    // The folder itself does not count as inside.
    return !folder.empty() && folder.back() == '/' && path.size() > folder.size() && path.substr(0, folder.size()) == folder;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads report a failure through ec instead of throwing; an error midway
    // ends the listing with the names found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            names.push_back(it->path().filename().string());
    }
    // Directory iteration has no specified order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

void addUnpackedFolder(const std::string& folder)
{
    unpackedFolders().push_back(folder);
}

bool isInsideUnpackedFolder(std::string_view path)
{
    for (const std::string& folder : unpackedFolders())
        if (isInside(path, folder))
            return true;
    return false;
}

} // namespace Sunfold::StylePaths
