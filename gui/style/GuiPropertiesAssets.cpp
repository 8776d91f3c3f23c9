// UI assets: named bundles of style files and images in the "UiAssets" folder beside the skin
// folder, as folders or zip files, merged once per sheet behind all other layers.
#include "gui/style/GuiProperties.h"

#include "gui/style/StylePaths.h"

#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace Sunfold {

namespace {

// Unpacks every entry of the zip file whose name stays inside the folder; entries with ".." or
// absolute names are skipped. False when the archive cannot be read.
bool unpackZip(const std::string& zipPath, const std::string& folder)
{
    try {
        std::ifstream in(zipPath, std::ios::binary);
        if (!in)
            return false;
        const Poco::Zip::ZipArchive archive(in);
        for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
            const Poco::Zip::ZipLocalFileHeader& header = it->second;
            const std::string name = StylePaths::forwardSlashes(header.getFileName());
            if (!StylePaths::isSafeRelativeName(name))
                continue;
            const std::filesystem::path target = std::filesystem::path(folder) / name;
            if (header.isDirectory()) {
                std::filesystem::create_directories(target);
                continue;
            }
            std::filesystem::create_directories(target.parent_path());
            Poco::Zip::ZipInputStream entry(in, header);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            Poco::StreamCopier::copyStream(entry, out);
            out.close();
            if (!out) {
                std::error_code ec;
                std::filesystem::remove(target, ec); // no half-written files
            }
            in.clear();
        }
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::string GuiProperties::resolveAssetPath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status))
        return {};
    if (std::filesystem::is_directory(status))
        return path.back() == '/' ? path : path + "/";
    if (StylePaths::extensionOf(path) != "zip")
        return path;
    std::string folder;
    try {
        folder = Poco::TemporaryFile::tempName();
        std::filesystem::create_directories(folder);
    } catch (...) {
        return {};
    }
    // The folder (with what is unpacked into it) goes when the process exits: its images stay
    // reachable for as long as the layers that name them.
    Poco::TemporaryFile::registerForDeletion(folder);
    folder += '/';
    if (!unpackZip(path, folder))
        return {};
    StylePaths::addUnpackedFolder(folder);
    return folder;
}

void GuiProperties::loadAsset(const std::string& name)
{
    if (mergedAssets_.count(name))
        return;
    // Asset names come from content descriptions: they must stay inside the assets folder.
    const std::string relative = StylePaths::forwardSlashes(name);
    if (!StylePaths::isSafeRelativeName(relative))
        return;
    const std::string assets = getAssetsFolder();
    if (assets.empty())
        return;
    std::string path = resolveAssetPath(assets + relative);
    if (path.empty())
        path = resolveAssetPath(assets + relative + ".zip");
    if (path.empty())
        return; // looked for again at the next request
    mergeProperties(path, true);
    mergedAssets_.insert(name);
}

} // namespace Sunfold
