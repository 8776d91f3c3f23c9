#include "framework/platform/DataFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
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

} // namespace Sunfold::Platform
