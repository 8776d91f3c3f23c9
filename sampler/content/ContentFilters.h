#pragma once
// The name filters handed to FileSystem::enumerate by the content scans.
#include "framework/host/PluginDescription.h"

#include <functional>
#include <string>
#include <vector>

namespace Krv {

// Appends every name whose extension is exactly the given one (byte for byte) to a list: the
// multisample ("krvm"), preset ("krvp") and sample ("krvs") scans.
class ExtensionFilter {
public:
    ExtensionFilter(std::string extension, std::vector<std::string>& list);
    void operator()(const std::string& name) const;

private:
    std::string extension_;
    std::vector<std::string>& list_;
};

// The scan of the user folder for expansions: every packed archive but the product's own is
// offered to the project, as the data folder joined with its name, with the plug-in's VST id
// as the id the content must have.
class ExpansionFilter {
public:
    // The project's "add a content" (package path, required id).
    using AddContent = std::function<void(const std::string& path, const std::string& requiredId)>;

    static const std::string kProductArchiveName; // "Plinkette 2.krvz"

    ExpansionFilter(AddContent addContent, std::string dataFolder, const Sunfold::PluginDescription& description);
    void operator()(const std::string& name) const;

private:
    AddContent addContent_;
    std::string dataFolder_;
    const Sunfold::PluginDescription& description_;
};

// Appends every name to a list: the project's listing of user presets.
class CollectAllFilter {
public:
    explicit CollectAllFilter(std::vector<std::string>& list) : list_(list) {}
    void operator()(const std::string& name) const { list_.push_back(name); }

private:
    std::vector<std::string>& list_;
};

} // namespace Krv
