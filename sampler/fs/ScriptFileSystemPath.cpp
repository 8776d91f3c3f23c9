/*
 * Turns a script's path into one candidate native path, then accepts it on one of two grounds: a
 * path the user handed over, asked before any link is followed here, or a root that holds the
 * candidate both as written and with links followed. A refusal is the empty string, and an
 * accepted path comes back as written, not in its link-free form.
 */
#include "sampler/fs/ScriptFileSystemPath.h"

#include "sampler/fs/ContentPath.h"
#include "sampler/fs/ResolvedPath.h"
#include "sampler/fs/UserHandedPaths.h"

#include <filesystem>

namespace Krv::ScriptFileSystemPath {

namespace {

std::string withoutTrailingSeparators(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The path made lexically normal; "" for a relative one.
std::string normalAbsolute(const std::string& path)
{
    const std::filesystem::path p(path);
    if (!p.is_absolute())
        return {};
    return withoutTrailingSeparators(p.lexically_normal().string());
}

std::string followed(const std::string& path)
{
    return ResolvedPath::of(path);
}

using ResolvedPath::isWithin;

} // namespace

std::string resolve(const std::string& path, const std::string& dataFolder, const std::vector<std::string>& places)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    const std::string data = normalAbsolute(dataFolder);
    std::string candidate;
    if (std::filesystem::path(path).is_absolute()) {
        candidate = normalAbsolute(path);
    } else {
        const auto relative = ContentPath::normalize(path);
        if (!relative || data.empty())
            return {};
        // An empty normalized path stands for the data folder itself; joining it would leave a
        // trailing slash.
        candidate = relative->empty() ? data : data + "/" + *relative;
    }
    if (candidate.empty())
        return {};
    if (UserHandedPaths::allows(candidate))
        return candidate;
    std::vector<std::string> roots;
    if (!data.empty())
        roots.push_back(data);
    for (const std::string& place : places)
        if (std::string root = normalAbsolute(place); !root.empty())
            roots.push_back(std::move(root));
    const std::string real = followed(candidate);
    // Both tests must hold for the same root: a link in the data folder that points to /etc passes
    // the first and fails the second. The root is followed too, so a data folder reached through a
    // link still matches.
    for (const std::string& root : roots)
        if (isWithin(candidate, root) && isWithin(real, followed(root)))
            return candidate;
    return {};
}

} // namespace Krv::ScriptFileSystemPath
