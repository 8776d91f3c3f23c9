#pragma once
// Every sample description read so far, one shared object per sample, keyed by its package and
// its path inside the package ("samples/..."; see keyFor): two packages may each hold a sample of
// the same name, and each must play its own. Descriptions are loaded on the thread that asks (the main thread
// at preload, never the audio thread), completed before they are registered, and not changed
// afterwards; the registry owns them and deletes them with itself (at framework teardown).
#include "framework/core/Registry.h"
#include "sampler/sample/SampleMetaData.h"

#include <Poco/Mutex.h>

#include <atomic>
#include <cstddef>
#include <set>
#include <string>

namespace Krv {

class KrvExpansion;

class SampleMetaDataRegistry : public Sunfold::Registry<SampleMetaData*> {
public:
    SampleMetaDataRegistry();
    ~SampleMetaDataRegistry() override;

    // The process-wide registry, created on first use.
    static SampleMetaDataRegistry& instance();

    // The key of a sample: the package's path and the description's path, apart by a NUL byte
    // (which no path holds); the path alone without a package.
    static std::string keyFor(const KrvExpansion* content, const std::string& path);

    // The description of a sample, loaded and registered on first use. Never none: a description
    // that is missing, does not parse or cannot be played is reported ("Missing sample: " and
    // the path, in a message box) and the registry's shared default description (empty data path,
    // so its data never opens) is returned unregistered. A later get tries again; it shows the box
    // again only after reportMissingAgain: a sampler resolves its samples at every edit and
    // lookup, and one missing file would otherwise show a box each time.
    const SampleMetaData* get(const KrvExpansion* content, const std::string& path);

    // Missing samples are shown again from now on (a multisample or preset is being put in place).
    void reportMissingAgain();

    // A sample description and its loops are a few kilobytes: a file larger than this is not read.
    static constexpr std::size_t kMaxDescriptionBytes = std::size_t(1) << 20;

    // Fills description from the package's file at path and its companion loops (path + "2"), and
    // registers it under the path. False when there is no file system, the text is missing,
    // empty or larger than kMaxDescriptionBytes, does not parse, or describes data that cannot be
    // played; nothing is registered then. Loops larger than kMaxDescriptionBytes are left out.
    // The key is keyFor(content, path).
    // On true the registry owns description, unless the path was registered meanwhile: then
    // description is deleted and *registered points at the existing one.
    bool load(SampleMetaData* description, const KrvExpansion* content, const std::string& path,
              const SampleMetaData** registered = nullptr);

    // Whether a data path without a folder lies in the description's own sub-folder of
    // "samples" (the plug-in description's "addPathToKrvr"). Set by whoever reads the plug-in
    // description; false until then.
    void setAddPathToData(bool on) { addPathToData_.store(on, std::memory_order_relaxed); }

    const SampleMetaData& missing() const { return missing_; }

private:
    const SampleMetaData missing_{};
    std::atomic<bool> addPathToData_{false};
    // Keys of the missing descriptions shown since the last reportMissingAgain.
    Poco::FastMutex reportedMutex_;
    std::set<std::string> reported_;
};

} // namespace Krv
