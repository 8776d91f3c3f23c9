#include "framework/platform/DataFolder.h"

#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Sunfold::Platform {

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string homeFolder()
{
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::string withoutTrailingSlashes(std::string path)
{
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string dataRoot()
{
    std::string root = env("KRV_DATA_ROOT");
    if (root.empty()) {
        root = env("XDG_DATA_HOME");
        if (root.empty() || root.front() != '/')
            root = withoutTrailingSlashes(homeFolder()) + "/.local/share";
    }
    return withoutTrailingSlashes(root);
}

std::string allUsersFolder() { return dataRoot() + "/"; }

namespace {

std::string folderOf(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// The path the loader opened the library by: a link's own path when it was reached through one.
std::string loadedLibraryPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&folderOf), &info) == 0 || info.dli_fname == nullptr)
        return std::string();
    return info.dli_fname;
}

} // namespace

std::string ownLibraryFolder()
{
    // A plug-in installed as a link into a host's folder keeps its archive beside the file the
    // link names, not beside the link.
    const std::string loaded = loadedLibraryPath();
    if (loaded.empty())
        return std::string();
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(loaded.c_str(), nullptr), &std::free);
    return folderOf(real ? std::string(real.get()) : loaded);
}

std::vector<std::string> libraryFolders()
{
    // Beside the library's own file first, then beside the link it was loaded through (where a
    // user may have copied the archive).
    std::vector<std::string> folders;
    if (std::string own = ownLibraryFolder(); !own.empty())
        folders.push_back(std::move(own));
    // The link's own folder, whole (a host may load it by a relative path).
    const std::string linkFolder = folderOf(loadedLibraryPath());
    std::unique_ptr<char, decltype(&std::free)> real(
        linkFolder.empty() ? nullptr : ::realpath(linkFolder.c_str(), nullptr), &std::free);
    const std::string whole = real ? std::string(real.get()) + "/" : linkFolder;
    if (!whole.empty() && (folders.empty() || folders.front() != whole))
        folders.push_back(whole);
    return folders;
}

std::string fileInFolderOrBesideLibrary(const std::string& folder, const std::string& name)
{
    struct stat info{};
    const std::string inFolder = folder + name;
    if (::stat(inFolder.c_str(), &info) == 0)
        return inFolder;
    for (const std::string& library : libraryFolders())
        if (::stat((library + name).c_str(), &info) == 0)
            return library + name;
    return inFolder;
}

} // namespace Sunfold::Platform
