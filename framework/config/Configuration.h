#pragma once
// The plug-in's settings file, "config.properties" in its data folder, in POCO's property-file
// syntax. One configuration per file is shared by every plug-in instance of the process; changes
// reach the disk once, when the process-wide services are torn down (the last instance goes).
#include "framework/core/Registry.h"

#include <Poco/Mutex.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <map>
#include <string>

namespace Sunfold {

class Configuration : public Poco::Util::PropertyFileConfiguration {
public:
    static constexpr const char* kFileName = "config.properties";

    // The shared configuration of the folder's "config.properties", loading it on first use.
    // Null when the file does not exist (even when a configuration of that path is registered)
    // or cannot be read.
    static Configuration* openInFolder(const std::string& folder);
    // The path of the folder's settings file.
    static std::string pathInFolder(const std::string& folder);

    // Loads the file, keeps the path and registers itself under it (a path already registered
    // keeps its earlier configuration).
    explicit Configuration(const std::string& path);
    // Saves to the path (when not empty); a failed save is reported through the message sink.
    ~Configuration() override;

    const std::string& getPath() const { return path_; }

    void set(const std::string& key, const std::string& value) { setString(key, value); }

    // Writes the keys to the path now; throws a POCO exception on failure.
    void saveNow() const;

private:
    friend class ConfigurationRegistry;
    std::string path_;
};

// The process-wide table of open configurations by path. It owns them: its destruction (the
// teardown of the process-wide services) deletes, and so saves, every configuration.
class ConfigurationRegistry
    : public Registry<Configuration*, std::string, std::map<std::string, Configuration*>, Poco::NullMutex> {
public:
    ~ConfigurationRegistry() override;

    static ConfigurationRegistry* instance(bool onlyLook = false);
};

} // namespace Sunfold
