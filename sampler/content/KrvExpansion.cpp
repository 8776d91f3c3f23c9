#include "sampler/content/KrvExpansion.h"

#include "framework/platform/MessageBox.h"
#include "sampler/content/ContentFilters.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/VirtualFileSystem.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <filesystem>

namespace Krv {
namespace {

const std::string* entryAt(const std::vector<std::string>& list, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)]
                                                                       : nullptr;
}

// The file system of a package path, or none; why an archive that is there cannot be read goes
// to damage, and what of an archive that is read in part cannot be read to partDamage.
std::unique_ptr<FileSystem> openPackage(Poco::Path path, std::string& damage, std::string& partDamage)
{
    try {
        std::unique_ptr<FileSystem> fileSystem = FileSystem::create(path);
        // A packed archive of which nothing can be read (cut short inside its first entry, or no
        // archive at all) is no package; one that lost a part serves what it holds.
        if (const auto* archive = dynamic_cast<const VirtualFileSystem*>(fileSystem.get())) {
            if (!archive->damage().empty() && archive->directory().empty()) {
                damage = archive->damage();
                return nullptr;
            }
            partDamage = archive->damage();
        }
        return fileSystem;
    } catch (const std::exception& e) {
        // A damaged zip file is no readable package either.
        const auto* poco = dynamic_cast<const Poco::Exception*>(&e);
        damage = "it cannot be opened (" + (poco ? poco->displayText() : std::string(e.what())) + ")";
        return nullptr;
    }
}

} // namespace

const std::string KrvExpansion::kMultisamplesFolder = "multisamples";
const std::string KrvExpansion::kPresetsFolder = "presets";
const std::string KrvExpansion::kSamplesFolder = "samples";
const std::string KrvExpansion::kDescriptionFile = "contentDescription.json";
const char* const KrvExpansion::kMessageCaption = "Korvu Engine";

KrvExpansion::KrvExpansion(KrvProject* project, const std::string& path)
    : path_(path), project_(project), samplesModel_(std::make_unique<SamplesDataSource>(*this)),
      multiSamplesModel_(std::make_unique<MultiSamplesDataSource>(*this))
{
    // Nothing can listen to the list models yet: no size notification, which off the main thread
    // would be posted and could outlive a description that is deleted at once.
    scan(false);
    std::string text;
    if (fileSystem_) {
        std::string damage;
        FileSystem::BoundedRead read = FileSystem::BoundedRead::damaged;
        try {
            read = fileSystem_->loadFileUpTo(kDescriptionFile, kMaxDescriptionBytes, text, &damage);
        } catch (const std::exception& e) {
            damage = e.what();
        }
        // A package whose description is damaged (or far larger than any description) is not
        // taken with the default identity: it is not mounted at all, and the user learns why.
        if (read == FileSystem::BoundedRead::damaged) {
            unmountDamaged("its " + kDescriptionFile + " cannot be read (" + damage + ")");
            return;
        }
        // Not damaged: a description is a few hundred bytes, and one this large is not read.
        if (read == FileSystem::BoundedRead::tooLarge) {
            unmountDamaged("its " + kDescriptionFile + " is larger than " + std::to_string(kMaxDescriptionBytes >> 20) +
                               " MiB",
                           false);
            return;
        }
    }
    // The description read, as a message names it.
    std::string read = "its " + kDescriptionFile;
    if (text.empty()) {
        // A packed archive may be described by a file beside it.
        Poco::Path beside(path_);
        beside.makeFile();
        const std::string folder = beside.parent().toString();
        PhysicalFileSystem(folder).loadFileUpTo(kDescriptionFile, kMaxDescriptionBytes, text);
        read = "the " + kDescriptionFile + " beside it (" + folder + kDescriptionFile + ")";
    }
    if (text.empty())
        text = "{}";
    // A text that does not parse is not read: the identity stays empty, and the error hook keeps
    // where the reader stopped. One that parses to something other than an object (a list of
    // descriptions, a bare string) reads as no keys: the defaults, and said.
    if (!fromString(text)) {
        if (!parseError_.empty())
            descriptionFault_ = read + " is not JSON (" + parseError_ + ")";
    } else if (!readObject_) {
        descriptionFault_ = read + " is not a JSON object (\"{...}\")";
    }
    parseError_.clear();
}

KrvExpansion::~KrvExpansion() = default;

void KrvExpansion::scanContent()
{
    scan(true);
}

void KrvExpansion::unmountDamaged(const std::string& reason, bool damaged)
{
    damaged_ = true;
    multiSamples_.clear();
    presets_.clear();
    samples_.clear();
    fileSystem_.reset();
    Sunfold::messageBox(kMessageCaption,
                        "The content package " + path_ +
                            (damaged ? " is damaged and was not loaded: " : " was not loaded: ") + reason + ".",
                        true);
}

bool KrvExpansion::jonParseError(const std::string& message)
{
    parseError_ = shortParseError(message);
    return false;
}

std::string KrvExpansion::shortParseError(const std::string& message)
{
    // The reader quotes the rest of the line where it stopped, which may be the whole file: a
    // message keeps its first bytes, cut at a character's start.
    constexpr std::size_t kQuoted = 40;
    static const std::string kNear = " near: ";
    const std::size_t near = message.find(kNear);
    if (near != std::string::npos && message.size() - near - kNear.size() > kQuoted) {
        std::size_t end = near + kNear.size() + kQuoted;
        while (end > near + kNear.size() && (static_cast<unsigned char>(message[end]) & 0xC0) == 0x80)
            --end;
        return message.substr(0, end) + "...";
    }
    return message;
}

std::string KrvExpansion::describe() const
{
    std::filesystem::path place(path_);
    // A folder's path may end with its separator.
    if (!place.has_filename())
        place = place.parent_path();
    const std::string file = place.filename().string();
    return name_.empty() ? file : "\"" + name_ + "\" (" + file + ")";
}

void KrvExpansion::reportDamagedFile(const std::string& file, const std::string& reason) const
{
    if (!reportedFiles_.insert(file).second)
        return;
    Sunfold::messageBox(kMessageCaption,
                        "The content package " + path_ + " is damaged: its " + file + " cannot be read (" + reason +
                            ").",
                        true);
}

void KrvExpansion::scan(bool notify)
{
    multiSamples_.clear();
    presets_.clear();
    samples_.clear();
    fileSystem_.reset();
    if (damaged_)
        return;

    Poco::Path path(path_);
    std::string damage;
    std::string partDamage;
    fileSystem_ = openPackage(path.makeFile(), damage, partDamage);
    if (!fileSystem_ && damage.empty())
        fileSystem_ = openPackage(path.makeDirectory(), damage, partDamage);
    if (!damage.empty())
        unmountDamaged(damage);
    // What reads stays mounted, so that states using it play what they can; the user hears once
    // what is lost (again only when a rescan finds other damage).
    if (!partDamage.empty() && partDamage != reportedPartDamage_)
        Sunfold::messageBox(kMessageCaption,
                            "The content package " + path_ + " is damaged: " + partDamage +
                                ". What can be read of it is loaded.",
                            true);
    reportedPartDamage_ = partDamage;
    if (fileSystem_) {
        fileSystem_->enumerate(ExtensionFilter("krvm", multiSamples_), kMultisamplesFolder, 0);
        fileSystem_->enumerate(ExtensionFilter("krvp", presets_), kPresetsFolder, -1);
        fileSystem_->enumerate(ExtensionFilter("krvs", samples_), kSamplesFolder, -1);
    }
    if (notify) {
        samplesModel_->notifySizeChanged();
        multiSamplesModel_->notifySizeChanged();
    }
}

bool KrvExpansion::read(const picojson::value& v)
{
    // Any JSON reads, each key that is not there taking its default; the constructor says when the
    // description was not an object.
    readObject_ = v.is<picojson::object>();
    auto text = [&v](const char* key, const std::string& fallback) {
        const picojson::value& member = v.get(key);
        return member.is<std::string>() ? member.get<std::string>() : fallback;
    };
    name_ = text("name", "Factory");
    vendor_ = text("vendor", "");
    vstId_ = text("vstid", "");
    expansionId_ = text("expansionID", vstId_);
    return true;
}

void KrvExpansion::write(picojson::value& v)
{
    auto& object = v.get<picojson::object>();
    object["name"] = picojson::value(name_);
    object["vendor"] = picojson::value(vendor_);
    object["vstid"] = picojson::value(vstId_);
    object["expansionID"] = picojson::value(expansionId_);
}

const std::string* KrvExpansion::getPreset(int index) const
{
    return entryAt(presets_, index);
}
const std::string* KrvExpansion::getMultiSample(int index) const
{
    return entryAt(multiSamples_, index);
}
const std::string* KrvExpansion::getSample(int index) const
{
    return entryAt(samples_, index);
}

int KrvExpansion::SamplesDataSource::getNumRows()
{
    return static_cast<int>(description_.getSamples().size());
}

std::string KrvExpansion::SamplesDataSource::getRowText(int row)
{
    return description_.getSamples().at(static_cast<std::size_t>(row));
}

int KrvExpansion::MultiSamplesDataSource::getNumRows()
{
    return static_cast<int>(description_.getMultiSamples().size());
}

std::string KrvExpansion::MultiSamplesDataSource::getRowText(int row)
{
    return description_.getMultiSamples().at(static_cast<std::size_t>(row));
}

} // namespace Krv
