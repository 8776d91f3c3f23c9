/*
 * Hands out shared sample descriptions, reading each from its package when it is first asked for.
 * A lookup tries the registered entries, then load, and falls back to one default object when both
 * fail. File reading and parsing take no lock here, so two threads may load the same sample at
 * once; the result of add decides whose copy stays. The entries and the set of reported keys have
 * separate mutexes.
 */
#include "sampler/sample/SampleMetaDataRegistry.h"

#include "framework/core/Executionner.h"
#include "framework/platform/MessageBox.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/FileSystem.h"

#include <memory>

namespace Krv {

SampleMetaDataRegistry::SampleMetaDataRegistry() = default;

// The map holds raw pointers, so the entries are deleted by hand; pointers obtained from get must
// not be used after this.
SampleMetaDataRegistry::~SampleMetaDataRegistry()
{
    Poco::FastMutex::ScopedLock lock(mutex());
    for (auto& entry : map())
        delete entry.second;
    map().clear();
}

SampleMetaDataRegistry& SampleMetaDataRegistry::instance()
{
    return *Executionner<SampleMetaDataRegistry>::instance(false);
}

std::string SampleMetaDataRegistry::keyFor(const KrvExpansion* content, const std::string& path)
{
    // The NUL is built by count because a "\0" literal would append nothing. It keeps package "a"
    // with path "bc" apart from package "ab" with path "c".
    return content ? content->getPath() + std::string(1, '\0') + path : path;
}

const SampleMetaData* SampleMetaDataRegistry::get(const KrvExpansion* content, const std::string& path)
{
    if (const SampleMetaData* found = find(keyFor(content, path)))
        return found;
    const SampleMetaData* registered = nullptr;
    if (load(new SampleMetaData(), content, path, &registered))
        return registered;
    // Only the first insertion of a key reports true. The inner scope releases the mutex before
    // the message box is called.
    bool first;
    {
        Poco::FastMutex::ScopedLock lock(reportedMutex_);
        first = reported_.insert(keyFor(content, path)).second;
    }
    if (first)
        Sunfold::messageBox("Error",
                            "Missing sample: " + path +
                                (content ? " in the content package " + content->describe() : std::string()),
                            true);
    return &missing_;
}

void SampleMetaDataRegistry::reportMissingAgain()
{
    Poco::FastMutex::ScopedLock lock(reportedMutex_);
    reported_.clear();
}

bool SampleMetaDataRegistry::load(SampleMetaData* description, const KrvExpansion* content, const std::string& path,
                                  const SampleMetaData** registered)
{
    // Ownership is taken at once, so each failing return below deletes the description.
    std::unique_ptr<SampleMetaData> owned(description);
    FileSystem* fileSystem = content ? content->getFileSystem() : nullptr;
    if (!fileSystem || !description)
        return false;
    std::string text;
    if (fileSystem->loadFileUpTo(path, kMaxDescriptionBytes, text) != FileSystem::BoundedRead::read || text.empty() ||
        !description->fromString(text) || !description->isPlayable())
        return false;

    // The data path and the companion loops are applied before the description is registered,
    // so that no other thread sees it half done.
    if (addPathToData_.load(std::memory_order_relaxed) && description->dataPath.find('/') == std::string::npos) {
        // For "samples/drums/kick.krvs" the part between the first and last slash, "drums/", goes
        // before the data path. A path with a single slash has no sub-folder and changes nothing.
        const std::size_t firstSlash = path.find('/');
        const std::size_t lastSlash = path.rfind('/');
        if (firstSlash != std::string::npos && lastSlash > firstSlash)
            description->dataPath = path.substr(firstSlash + 1, lastSlash - firstSlash) + description->dataPath;
    }
    std::string companion;
    // The companion is optional: without it, or when it does not parse, the description keeps its
    // own loops and loading still succeeds. One that parses replaces both loop lists.
    if (fileSystem->loadFileUpTo(path + "2", kMaxDescriptionBytes, companion) == FileSystem::BoundedRead::read &&
        !companion.empty()) {
        picojson::value loops;
        const std::string error = picojson::parse(loops, companion);
        if (error.empty())
            description->readLoops(loops);
        else
            description->jonParseError(error);
    }

    const std::string key = keyFor(content, path);
    if (add(key, description)) {
        if (registered)
            *registered = owned.release();
        else
            owned.release();
        return true;
    }
    // Another thread registered the key first; the existing entry is handed out, and owned deletes
    // this copy on return.
    if (registered)
        *registered = find(key);
    return true;
}

} // namespace Krv
