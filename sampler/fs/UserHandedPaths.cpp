/*
 * Keeps one process-wide set of normalized paths behind one mutex. Recording and asking bring
 * their argument to the same normal form before they take the lock, so matching is a plain text
 * comparison under it.
 */
#include "sampler/fs/UserHandedPaths.h"

#include <filesystem>
#include <mutex>
#include <set>

namespace Krv::UserHandedPaths {
namespace {

// A function-local static is built on first use, so a call made during another file's static
// initialization finds it ready.
std::mutex& lock()
{
    static std::mutex mutex;
    return mutex;
}

// Callers hold lock() for as long as they use the returned reference.
std::set<std::string>& paths()
{
    static std::set<std::string> recorded;
    return recorded;
}

// The absolute, lexically normal form without a trailing separator; "" when the path is not
// absolute or holds a NUL byte.
std::string normalForm(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return {};
    const std::filesystem::path p(path);
    if (!p.is_absolute())
        return {};
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool isInside(const std::string& path, const std::string& folder)
{
    if (path == folder)
        return true;
    if (folder == "/")
        return true;
    // For /a/b/c in /a/b the first 4 characters match and the one at index 4 is the slash; /a/bc
    // has a c there and fails.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

} // namespace

void add(const std::string& path)
{
    const std::string normal = normalForm(path);
    if (normal.empty())
        return;
    std::lock_guard<std::mutex> guard(lock());
    paths().insert(normal);
}

bool allows(const std::string& path)
{
    const std::string normal = normalForm(path);
    if (normal.empty())
        return false;
    std::lock_guard<std::mutex> guard(lock());
    for (const auto& folder : paths()) {
        if (isInside(normal, folder))
            return true;
    }
    return false;
}

void clear()
{
    std::lock_guard<std::mutex> guard(lock());
    paths().clear();
}

} // namespace Krv::UserHandedPaths
