#include "framework/config/Configuration.h"

#include "framework/core/Executionner.h"
#include "framework/platform/MessageBox.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>

#include <memory>
#include <vector>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace Sunfold {

std::string Configuration::pathInFolder(const std::string& folder)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + kFileName;
    return folder + "/" + kFileName;
}

Configuration* Configuration::openInFolder(const std::string& folder)
{
    try {
        const std::string path = pathInFolder(folder);
        ConfigurationRegistry* registry = ConfigurationRegistry::instance();
        Configuration* known = registry->find(path);
        Poco::File file(path);
        if (!file.exists())
            return nullptr;
        if (known)
            return known;
        auto created = std::make_unique<Configuration>(path);
        Configuration* registered = registry->find(path);
        if (registered != created.get()) {
            created->path_.clear(); // not ours to save
            return registered;
        }
        return created.release();
    } catch (...) {
        return nullptr;
    }
}

Configuration::Configuration(const std::string& path)
{
    // Only a regular file: POCO's reader never finishes on a folder opened as a stream.
    Poco::File file(path);
    if (!file.exists() || !file.isFile())
        throw Poco::FileNotFoundException(path);
    load(path);
    path_ = path;
    ConfigurationRegistry::instance()->add(path_, this);
}

Configuration::~Configuration()
{
    if (ConfigurationRegistry* registry = ConfigurationRegistry::instance(true))
        registry->remove(path_, this);
    if (path_.empty())
        return;
    try {
        saveNow();
    } catch (...) {
        messageBox("Korvu Engine", "Unable to save configuration " + path_ + "!");
    }
}

void Configuration::saveNow() const
{
    // A file the user made read-only (no write permission at all, or none for us) stays as it
    // is; the rename below would otherwise replace it regardless.
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path_.c_str(), W_OK) != 0))
        throw Poco::FileReadOnlyException(path_);

    // Written beside the file and renamed over it, so a failed write never leaves a cut file. The
    // temporary file is this save's own: instances in other processes may save the same file at
    // the same moment, and the last rename wins whole.
    std::string temporary = path_ + ".saving.XXXXXX";
    const int descriptor = ::mkstemp(temporary.data());
    if (descriptor < 0)
        throw Poco::CreateFileException(temporary);
    // mkstemp makes it private to us; the file keeps the permissions it had.
    const mode_t mode = ::stat(path_.c_str(), &info) == 0 ? (info.st_mode & 07777) : mode_t(0644);
    const bool modeSet = ::fchmod(descriptor, mode) == 0;
    ::close(descriptor);
    try {
        if (!modeSet)
            throw Poco::WriteFileException(temporary);
        {
            Poco::FileOutputStream out(temporary);
            save(out);
            out.close();
            if (!out.good())
                throw Poco::WriteFileException(temporary);
        }
        Poco::File(temporary).renameTo(path_);
    } catch (...) {
        try {
            Poco::File leftover(temporary);
            if (leftover.exists() && leftover.isFile())
                leftover.remove();
        } catch (...) {
        }
        throw;
    }
}

ConfigurationRegistry::~ConfigurationRegistry()
{
    std::vector<Configuration*> owned;
    forEach([&](const std::string&, Configuration* configuration) { owned.push_back(configuration); });
    map().clear();
    for (Configuration* configuration : owned)
        delete configuration;
}

ConfigurationRegistry* ConfigurationRegistry::instance(bool onlyLook)
{
    return Executionner<ConfigurationRegistry>::instance(onlyLook);
}

} // namespace Sunfold
