/*
 * Sorts the names of a folder scan, one call per name, passing matches to a list or callback; the
 * list and description are held by reference and must outlive the filter.
 */
#include "sampler/content/ContentFilters.h"

#include "sampler/fs/ContentPath.h"

namespace Krv {

const std::string ExpansionFilter::kProductArchiveName = "Plinkette 2.krvz";

ExtensionFilter::ExtensionFilter(std::string extension, std::vector<std::string>& list)
    : extension_(std::move(extension)), list_(list)
{
}

void ExtensionFilter::operator()(const std::string& name) const
{
    if (ContentPath::extension(name) == extension_)
        list_.push_back(name);
}

ExpansionFilter::ExpansionFilter(AddContent addContent, std::string dataFolder,
                                 const Sunfold::PluginDescription& description)
    : addContent_(std::move(addContent)), dataFolder_(std::move(dataFolder)), description_(description)
{
}

void ExpansionFilter::operator()(const std::string& name) const
{
    if (ContentPath::extension(name) != "krvz" || ContentPath::fileName(name) == kProductArchiveName)
        return;
    std::string path = dataFolder_;
    // Both "/data" and "/data/" give "/data/a.krvz"; an empty folder gets no slash, which would
    // turn the name into a root path.
    if (!path.empty() && path.back() != '/')
        path += '/';
    addContent_(path + name, description_.getVstId());
}

} // namespace Krv
