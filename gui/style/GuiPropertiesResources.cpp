// The style sheet's bitmaps and fonts: the caches, the path rule of image names and the
// registered font files.
#include "gui/style/GuiProperties.h"

#include "gui/style/StylePaths.h"
#include "gui/view/FontFileSet.h"

#include <Poco/Exception.h>

namespace Sunfold {

namespace {

std::string lowerCase(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

std::string GuiProperties::bitmapPath(const std::string& name) const
{
    const std::string path = StylePaths::forwardSlashes(name);
    if (path.find('\0') != std::string::npos || StylePaths::hasParentStep(path))
        return {};
    if (path.size() >= 2 && path[1] == ':')
        return {};
    if (path[0] == '/') {
        // Absolute names come from the layers of UI assets, which the sheet points into the
        // data folder or into folders it unpacked itself; nothing else is opened.
        if (StylePaths::isInside(path, getDataFolder()) || StylePaths::isInsideUnpackedFolder(path))
            return path;
        return {};
    }
    const std::string resources = getResourcesFolder();
    if (resources.empty())
        return {};
    // The file keeps the case it was asked with; only the cache key is lower-cased.
    return resources + path;
}

VSTGUI::CBitmap* GuiProperties::cacheBitmap(const std::string& key, VSTGUI::CBitmap* bitmap)
{
    if (bitmap && !bitmap->isLoaded()) {
        bitmap->forget();
        bitmap = nullptr;
    }
    // A failed load is cached as none and tried again at the next request.
    bitmaps_[key] = BitmapRef(bitmap, true);
    return bitmap;
}

VSTGUI::CBitmap* GuiProperties::loadBitmap(const std::string& name)
{
    const std::string key = lowerCase(name);
    if (key.empty() || key == "none")
        return nullptr;
    const auto found = bitmaps_.find(key);
    if (found != bitmaps_.end() && found->second)
        return found->second.get();
    const std::string path = bitmapPath(name);
    if (path.empty())
        return nullptr;
    VSTGUI::CBitmap* bitmap = nullptr;
    try {
        bitmap = new VSTGUI::CBitmap(path);
    } catch (...) {
        bitmap = nullptr;
    }
    return cacheBitmap(key, bitmap);
}

VSTGUI::CBitmap* GuiProperties::loadBitmapFromMemory(const std::string& name, const void* bytes, std::size_t byteCount)
{
    const std::string key = lowerCase(name);
    if (key == "none")
        return nullptr;
    const auto found = bitmaps_.find(key);
    if (found != bitmaps_.end() && found->second)
        return found->second.get();
    VSTGUI::CBitmap* bitmap = nullptr;
    try {
        bitmap = new VSTGUI::CBitmap(bytes, byteCount);
    } catch (...) {
        bitmap = nullptr;
    }
    return cacheBitmap(key, bitmap);
}

VSTGUI::CFontDesc* GuiProperties::makeFont(const std::string& key, const std::string& fontText)
{
    FontRef& entry = fonts_[fontText];
    if (!entry) {
        try {
            const FontParts parts = parseFontText(fontText);
            FontRef made(new VSTGUI::CFontDesc(parts.face, parts.size, parts.style), true);
            if (!made->getPlatformFont())
                throw Poco::SyntaxException(key);
            entry = made;
        } catch (...) {
            // The empty entry goes, so that a later request (after more font files were
            // registered, say) tries again.
            fonts_.erase(fontText);
            throw;
        }
    }
    entry->remember();
    return entry.get();
}

FontRef GuiProperties::getDefaultFont()
{
    return FontRef(makeFont("default", "arial-12"), true);
}

bool GuiProperties::registerFontFile(const std::string& path)
{
    return VSTGUI::FontFileSet::instance().addFile(path);
}

bool GuiProperties::registerFontData(const std::string& /*name*/, const void* bytes, std::size_t byteCount)
{
    return VSTGUI::FontFileSet::instance().addData(bytes, byteCount);
}

void GuiProperties::loadFontsFolder(const std::string& folder)
{
    std::string fonts = StylePaths::forwardSlashes(folder);
    if (!fonts.empty() && fonts.back() != '/')
        fonts += '/';
    fonts += "fonts/";
    try {
        for (const std::string& name : StylePaths::filesIn(fonts))
            if (StylePaths::extensionOf(name) == "ttf")
                registerFontFile(fonts + name);
    } catch (...) {
        // A font that cannot be registered is left out; the others stay.
    }
}

} // namespace Sunfold
