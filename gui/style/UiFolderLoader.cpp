/*
 * Merges a content's style folder into the sheet: each accepted properties file is parsed into a
 * layer, its images are decoded into the bitmap cache, and then the fonts are registered. All
 * bytes come through the file source passed in, and the sheet's record of merged contents makes a
 * second call return early.
 */
#include "gui/style/UiFolderLoader.h"

#include "gui/style/StylePaths.h"

#include <sstream>
#include <utility>

namespace Sunfold {

FileSystemBitmapFixupProperties::FileSystemBitmapFixupProperties(const std::string& bytes)
{
    std::istringstream in(bytes);
    load(in);
}

FileSystemBitmapFixupProperties::~FileSystemBitmapFixupProperties() = default;

void FileSystemBitmapFixupProperties::preloadBitmaps(GuiProperties& sheet, UiFileSource& files,
                                                     const std::string& folder) const
{
    for (const auto& [key, value] : *this) {
        // The value, not the key, decides: "knob.png" is loaded, while "knob.PNG" is passed over
        // because the comparison respects case.
        if (StylePaths::extensionOf(value) != "png")
            continue;
        const std::string bytes = files.loadFileIn(folder, value);
        // A missing or undecodable image leaves none in the cache; a later request looks for
        // the name in the skin folder.
        sheet.loadBitmapFromMemory(value, bytes.data(), bytes.size());
    }
}

void mergeFileSystemProperties(GuiProperties& sheet, UiFileSource& files, const std::string& folder,
                               const std::string& name, GuiProperties::PropertiesMergeChecker& checker)
{
    if (StylePaths::extensionOf(name) != "properties")
        return;
    if (!checker.acceptPropertiesFile(StylePaths::baseNameOf(name)))
        return;
    // The layer is reference counted and its destructor is protected, so it must live on the heap;
    // the AutoPtr takes over the initial reference and releases it on return.
    Poco::AutoPtr<FileSystemBitmapFixupProperties> layer(new FileSystemBitmapFixupProperties(files.loadFileIn(folder, name)));
    layer->preloadBitmaps(sheet, files, folder);
    sheet.addLayer(layer);
}

void registerFileSystemFont(UiFileSource& files, const std::string& folder, const std::string& name)
{
    if (StylePaths::extensionOf(name) != "ttf")
        return;
    // The font is registered under its file name without the extension, so "Title.ttf" becomes
    // "Title".
    const std::string bytes = files.loadFileIn(folder + "/fonts", name);
    GuiProperties::registerFontData(StylePaths::baseNameOf(name), bytes.data(), bytes.size());
}

bool loadFromFileSystem(GuiProperties& sheet, UiFileSource& files, const std::string& contentKey,
                        GuiProperties::PropertiesMergeChecker& checker, const std::string& folder)
{
    if (!sheet.markContentMerged(contentKey))
        return false;
    // Names arrive in byte order and each new layer goes behind the earlier ones, so for a key in
    // both, "a.properties" wins over "b.properties".
    for (const std::string& name : files.listFiles(folder))
        mergeFileSystemProperties(sheet, files, folder, name, checker);
    for (const std::string& name : files.listFiles(folder + "/fonts"))
        registerFileSystemFont(files, folder, name);
    return true;
}

} // namespace Sunfold
