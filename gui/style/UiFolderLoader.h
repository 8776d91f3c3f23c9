#pragma once
// The look a content ships in its "ui" folder: style files merged as layers of the sheet, the
// images they name decoded into the sheet's bitmap cache, and the fonts of "ui/fonts" registered.
// Everything is read through the content's file system, seen here through UiFileSource so that
// the style sheets stand below the content layer (gui/editor/ContentUiFileSource.h adapts a
// Krv::FileSystem).
//
// GUI thread only (the front end's UI building).
#include "gui/style/GuiProperties.h"

#include <string>
#include <vector>

namespace Sunfold {

// What the loader needs of a content's file system.
class UiFileSource {
public:
    virtual ~UiFileSource() = default;
    // The files directly in the folder, by name relative to it, in byte order.
    virtual std::vector<std::string> listFiles(const std::string& folder) = 0;
    // The whole file folder "/" name; empty when it cannot be read. Names that would leave the
    // content's root are refused by the file system.
    virtual std::string loadFileIn(const std::string& folder, const std::string& name) = 0;
};

// A layer parsed from the bytes of a content's style file. Its values stay as written; its
// "png" values' images are put into the sheet's bitmap cache under those names.
class FileSystemBitmapFixupProperties : public Poco::Util::PropertyFileConfiguration {
public:
    explicit FileSystemBitmapFixupProperties(const std::string& bytes);

    // For each value (in key order, unexpanded) whose extension is exactly "png": reads that
    // image relative to the folder and caches it under the value; failures are dropped.
    void preloadBitmaps(GuiProperties& sheet, UiFileSource& files, const std::string& folder) const;

protected:
    ~FileSystemBitmapFixupProperties() override;
};

// One file of the "ui" folder: a file with the extension exactly "properties" whose base name
// the checker accepts becomes a layer behind all others, its images preloaded.
void mergeFileSystemProperties(GuiProperties& sheet, UiFileSource& files, const std::string& folder,
                               const std::string& name, GuiProperties::PropertiesMergeChecker& checker);

// One file of the folder's "fonts": a file with the extension exactly "ttf" is registered (its
// bytes stay in memory).
void registerFileSystemFont(UiFileSource& files, const std::string& folder, const std::string& name);

// The whole "ui" folder of one content: the style files directly in it, then its fonts. Runs
// once per content (contentKey) and sheet: a reopened editor adds no layers and no fonts, so
// every lookup gives the same result. False when the content was already merged.
bool loadFromFileSystem(GuiProperties& sheet, UiFileSource& files, const std::string& contentKey,
                        GuiProperties::PropertiesMergeChecker& checker, const std::string& folder = "ui");

} // namespace Sunfold
