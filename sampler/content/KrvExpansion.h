#pragma once
// One content package (the product's own content, an expansion, or a folder): its identity from
// its "contentDescription.json", the file system that reads it, and the multisamples, presets
// and samples found in its folders "multisamples", "presets" and "samples".
#include "framework/json/Serializable.h"
#include "framework/ui/IAbstractDataSource.h"
#include "framework/ui/IAbstractTextDataSource.h"
#include "sampler/fs/FileSystem.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct duk_hthread; // a script context (duk_context)

namespace Krv {

class KrvProject;

// The content description. KrvExpansion::ContentDescription names the same class.
class KrvExpansion : public Sunfold::Serializable {
public:
    using ContentDescription = KrvExpansion;
    class IProjectDataSource;
    class SamplesDataSource;
    class MultiSamplesDataSource;

    // Content folders.
    static const std::string kMultisamplesFolder; // "multisamples"
    static const std::string kPresetsFolder; // "presets"
    static const std::string kSamplesFolder; // "samples"
    static const std::string kDescriptionFile; // "contentDescription.json"
    // A description is a few hundred bytes: a larger file than this is not read.
    static constexpr std::size_t kMaxDescriptionBytes = std::size_t(1) << 20;

    // Opens the package at path (a packed archive, a zip file or a folder), scans it and reads its
    // description: from the package, else from a "contentDescription.json" beside it, else the
    // defaults. A path that is none of these gives a description without a file system. A package
    // that is there but cannot be opened (an archive cut short before its first entry, a zip file
    // that does not read) is not mounted: no file system, empty lists, one message through the
    // message sink. So is one whose "contentDescription.json" is there but cannot be read (a
    // damaged zip entry) or is larger than kMaxDescriptionBytes, which also keeps an empty
    // identity (a description beside it that large is passed over). A packed archive of which a part
    // cannot be read (cut short, or damaged past an entry) is mounted with what reads, and one
    // message names the package and what cannot be read.
    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    KrvExpansion(KrvProject* project, const std::string& path);
    ~KrvExpansion() override;
    KrvExpansion(const KrvExpansion&) = delete;
    KrvExpansion& operator=(const KrvExpansion&) = delete;

    // (Re)opens the file system and refills the lists; tells both list models. A damaged package
    // stays unmounted.
    void scanContent();
    // True when the package was not mounted: its archive cannot be opened, or its description
    // cannot be read or is too large.
    bool isDamaged() const { return damaged_; }
    // Tells the user, once per file, that a file of the package cannot be read (a multisample
    // that is not JSON), naming the package, the file and the reason.
    void reportDamagedFile(const std::string& file, const std::string& reason) const;

    // "name", "vendor", "vstid", "expansionID"; a value that is no object gives every default.
    // Always true.
    bool read(const picojson::value& v) override;
    void write(picojson::value& v) override;
    // Keeps the reader's error text (its first bytes) for the constructor's descriptionFault().
    bool jonParseError(const std::string& message) override;
    // The JSON reader's error text with the rest of the line it quotes cut to its first bytes:
    // "syntax error at line 3 near: ..." (a message quotes it so).
    static std::string shortParseError(const std::string& message);
    // Why the description read at construction gave the package no identity of its own: which file
    // it was (the package's own, or the one beside it, by its path) and where the JSON reader stopped
    // ("its contentDescription.json is not JSON (syntax error at line 3 near: })"), or that it held
    // no object; empty when it read, or when there was none.
    const std::string& descriptionFault() const { return descriptionFault_; }

    FileSystem* getFileSystem() const { return fileSystem_.get(); }
    KrvProject* getProject() const { return project_; }
    const std::string& getPath() const { return path_; }
    // The package as messages name it: its name and its file ("\"Hostile\" (Hostile.krvz)"), the
    // file alone when it has no name.
    std::string describe() const;
    const std::string& getExpansionId() const { return expansionId_; }
    const std::string& getName() const { return name_; }
    const std::string& getVendor() const { return vendor_; }
    const std::string& getVstId() const { return vstId_; }

    const std::vector<std::string>& getPresets() const { return presets_; }
    const std::vector<std::string>& getMultiSamples() const { return multiSamples_; }
    const std::vector<std::string>& getSamples() const { return samples_; }
    // The entry at index, or none for an index outside the list.
    const std::string* getPreset(int index) const;
    const std::string* getMultiSample(int index) const;
    const std::string* getSample(int index) const;

    SamplesDataSource& getSamplesDataSource() const { return *samplesModel_; }
    MultiSamplesDataSource& getMultiSamplesDataSource() const { return *multiSamplesModel_; }

private:
    void scan(bool notify);
    // No file system, no lists, one message giving the reason (and saying the package is damaged
    // when it is).
    void unmountDamaged(const std::string& reason, bool damaged = true);

    std::string expansionId_;
    std::string name_;
    std::string vendor_;
    std::string vstId_;
    std::string path_;
    KrvProject* project_;
    std::unique_ptr<FileSystem> fileSystem_;
    std::unique_ptr<SamplesDataSource> samplesModel_;
    std::unique_ptr<MultiSamplesDataSource> multiSamplesModel_;
    std::vector<std::string> presets_;
    std::vector<std::string> multiSamples_;
    std::vector<std::string> samples_;
    bool damaged_ = false;
    // The files reported damaged (main thread).
    mutable std::set<std::string> reportedFiles_;
    // What of its archive could not be read at the last scan (told to the user once).
    std::string reportedPartDamage_;
    std::string descriptionFault_;
    // The last description read was a JSON object.
    bool readObject_ = true;
    // The reader's error text while a description is read.
    std::string parseError_;

    static const char* const kMessageCaption; // "Korvu Engine"
};

// A list model over one list of a content description.
class KrvExpansion::IProjectDataSource : public Sunfold::IAbstractTextDataSource, public Sunfold::IAbstractDataSource {
public:
    explicit IProjectDataSource(KrvExpansion& description) : description_(description) {}

protected:
    KrvExpansion& description_;
};

class KrvExpansion::SamplesDataSource : public KrvExpansion::IProjectDataSource {
public:
    using IProjectDataSource::IProjectDataSource;
    int getNumRows() override;
    // Throws std::out_of_range for a row outside the list.
    std::string getRowText(int row) override;
};

class KrvExpansion::MultiSamplesDataSource : public KrvExpansion::IProjectDataSource {
public:
    using IProjectDataSource::IProjectDataSource;
    int getNumRows() override;
    // Throws std::out_of_range for a row outside the list.
    std::string getRowText(int row) override;
};

} // namespace Krv
