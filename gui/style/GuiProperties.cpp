/*
 * Builds the process's style sheet from property files and turns its texts into numbers, points,
 * colours, fonts and bitmaps. setResourcesFolder() has to run before the first instance(), because
 * the constructor reads the folder once to load colour names, fonts and the skin's layers.
 * mergeProperties() makes layers through makeLayer() and appends them with addLayer(); an earlier
 * layer wins over a later one. A typed reader joins prefix and key, fetches the expanded text with
 * findText() and hands it to its parser, while an absent key gives the caller's default. The
 * folder paths are process-wide state outside the sheet.
 */
#include "gui/style/GuiProperties.h"

#include "framework/core/Executionner.h"
#include "gui/style/StylePaths.h"
#include "gui/style/StyleScan.h"

#include <Poco/Exception.h>

#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Sunfold {

using VSTGUI::CColor;
using VSTGUI::CPoint;
using VSTGUI::CRect;

namespace {

struct Folders {
    std::string resources; // the skin folder, ending with "/", or empty
    std::string data;      // the folder holding the skin and the assets, ending with "/"
    std::string assets;    // data + "UiAssets/"
};

Folders& folders()
{
    static Folders f;
    return f;
}

std::string fullKey(std::string_view prefix, std::string_view key)
{
    // An empty prefix still gets the separator: "" and "size" give ".size".
    std::string full;
    full.reserve(prefix.size() + 1 + key.size());
    full.append(prefix);
    full += '.';
    full.append(key);
    return full;
}

bool isRegularFile(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

// ---- Folders and the process-wide sheet ----

void GuiProperties::setResourcesFolder(const std::string& folder)
{
    Folders& f = folders();
    if (folder.empty()) {
        // All three paths are cleared together, so a sheet made afterwards starts without layers
        // and no old data or assets folder stays behind.
        f = Folders();
        return;
    }
    f.resources = StylePaths::forwardSlashes(folder);
    if (f.resources.back() != '/')
        f.resources += '/';
    // The parent of the skin folder, written without "..": it is the root that absolute image
    // names must stay inside.
    std::string parent = f.resources.substr(0, f.resources.size() - 1);
    // "/opt/skins/blue/" gives the data folder "/opt/skins/" and the assets folder
    // "/opt/skins/UiAssets/". A bare "blue/" names no parent, so the current folder "./" is used.
    const std::size_t slash = parent.rfind('/');
    parent = slash == std::string::npos ? std::string("./") : parent.substr(0, slash + 1);
    f.data = parent;
    f.assets = parent + "UiAssets/";
}

std::string GuiProperties::getResourcesFolder()
{
    return folders().resources;
}

std::string GuiProperties::getAssetsFolder()
{
    return folders().assets;
}

std::string GuiProperties::getDataFolder()
{
    return folders().data;
}

GuiProperties* GuiProperties::instance(bool onlyLook)
{
    return Executionner<GuiProperties>::instance(onlyLook);
}

GuiProperties::GuiProperties()
{
    const std::string resources = getResourcesFolder();
    if (resources.empty())
        return;
    const std::string colorsFile = resources + "colors.properties";
    // This table is kept apart for parseColor(). The merge below takes the same file as an
    // ordinary layer too, since its extension is also "properties".
    if (isRegularFile(colorsFile))
        colorNames_ = new Poco::Util::PropertyFileConfiguration(colorsFile);
    loadFontsFolder(resources);
    mergeProperties(resources, false);
}

GuiProperties::~GuiProperties()
{
    // The caches drop their references here; bitmaps and fonts that views still hold stay alive
    // until those views let go of them. The base releases the layers.
    bitmaps_.clear();
    fonts_.clear();
}

// ---- Layers ----

GuiProperties::BitmapFixupProperties::BitmapFixupProperties(const std::string& path)
    : Poco::Util::PropertyFileConfiguration(path)
{
    std::string folder = StylePaths::forwardSlashes(path);
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    // Changes are gathered first and written after the loop, so the map is not modified while it
    // is iterated. In the file "/ui/main.properties", "img/knob.png" becomes "/ui/img/knob.png".
    std::vector<std::pair<std::string, std::string>> fixed;
    for (const auto& [key, value] : *this)
        if (StylePaths::extensionOf(value) == "png")
            fixed.emplace_back(key, folder + value);
    for (const auto& [key, value] : fixed)
        setRaw(key, value);
}

GuiProperties::BitmapFixupProperties::~BitmapFixupProperties() = default;

void GuiProperties::addLayer(Poco::Util::AbstractConfiguration::Ptr layer)
{
    add(layer);
    ++layerCount_;
}

Poco::Util::AbstractConfiguration::Ptr GuiProperties::makeLayer(const std::string& path, bool fixBitmaps) const
{
    if (fixBitmaps)
        return new BitmapFixupProperties(path);
    return new Poco::Util::PropertyFileConfiguration(path);
}

void GuiProperties::mergeProperties(const std::string& path, bool fixBitmaps)
{
    const std::string normalised = StylePaths::forwardSlashes(path);
    if (!normalised.empty() && normalised.back() != '/') {
        if (StylePaths::extensionOf(normalised) != "properties")
            return;
        try {
            addLayer(makeLayer(normalised, fixBitmaps));
        } catch (...) {
            // A single file that cannot be read is skipped.
        }
        return;
    }
    // An empty path means the current folder. This branch catches nothing: if the third file
    // fails, the layers of the first two stay in the sheet and the exception goes to the caller.
    const std::string folder = normalised.empty() ? std::string("./") : normalised;
    // Byte order of the names, so that two files defining one key have the same winner on
    // every machine.
    for (const std::string& name : StylePaths::filesIn(folder))
        if (StylePaths::extensionOf(name) == "properties")
            addLayer(makeLayer(folder + name, fixBitmaps));
}

bool GuiProperties::markContentMerged(const std::string& contentKey)
{
    // insert() records the key and tells in one step whether it was new, so a second call with the
    // same text gives false.
    return mergedContents_.insert(contentKey).second;
}

// ---- Readers ----

bool GuiProperties::findText(const std::string& key, std::string& text) const
{
    std::string raw;
    if (!getRaw(key, raw))
        return false;
    // Expansion runs only when a reference is present. It looks through the whole sheet, so a skin
    // layer can redefine a key that an asset's value refers to.
    text = raw.find("${") == std::string::npos ? std::move(raw) : expand(raw);
    return true;
}

std::string GuiProperties::getString(std::string_view prefix, std::string_view key, const std::string& defaultValue) const
{
    std::string text;
    return findText(fullKey(prefix, key), text) ? text : defaultValue;
}

std::int32_t GuiProperties::readInt(const std::string& key, std::int32_t defaultValue) const
{
    std::string text;
    if (!findText(key, text) || text.empty())
        return defaultValue;
    // "0x" (lower-case x) followed by hexadecimal digits reads those digits as hexadecimal; any
    // other text, "0X1F" and "0x" alone included, reads as decimal.
    if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[2]))) {
        std::size_t digits = 2;
        std::uint32_t hex = 0;
        // The digits are taken as a bit pattern: "0x1F" gives 31 and "0xFFFFFFFF" gives -1.
        if (StyleScan::scanHex(text, digits, hex))
            return static_cast<std::int32_t>(hex);
    }
    std::size_t pos = 0;
    std::int32_t value = 0;
    // The end position is not checked, so text after the number is ignored: "12px" gives 12.
    if (StyleScan::scanInt(text, pos, value))
        return value;
    throw Poco::SyntaxException(key);
}

std::int32_t GuiProperties::getInt(std::string_view prefix, std::string_view key, std::int32_t defaultValue) const
{
    return readInt(fullKey(prefix, key), defaultValue);
}

float GuiProperties::getFloat(std::string_view prefix, std::string_view key, float defaultValue) const
{
    const std::string full = fullKey(prefix, key);
    std::string text;
    if (!findText(full, text) || text.empty())
        return defaultValue;
    std::size_t pos = 0;
    float value = 0.0f;
    if (StyleScan::scanFloat(text, pos, value))
        return value;
    throw Poco::SyntaxException(full);
}

bool GuiProperties::getBool(std::string_view prefix, std::string_view key, bool defaultValue) const
{
    return readBool(fullKey(prefix, key), defaultValue);
}

bool GuiProperties::readBool(const std::string& key, bool defaultValue) const
{
    std::string text;
    if (!findText(key, text))
        return defaultValue;
    // An empty text is not replaced by the default here, unlike in the number readers: parseBool()
    // receives it and raises Poco::SyntaxException, as for any word it does not know.
    return parseBool(text);
}

CPoint GuiProperties::readPoint(const std::string& key, const CPoint& defaultValue) const
{
    std::string text;
    if (!findText(key, text) || text.empty())
        return defaultValue;
    using namespace StyleScan;
    // Shared by all three forms: one that fails halfway may leave a number here, but the one that
    // succeeds writes both before they are used.
    std::int32_t x = 0;
    std::int32_t y = 0;
    // "40x20": no blanks around the separator.
    std::size_t pos = 0;
    if (scanInt(text, pos, x) && scanLiteral(text, pos, 'x') && scanInt(text, pos, y))
        return CPoint(x, y);
    // "(40, 20)": the blank matches any run of blanks, also none.
    pos = 0;
    if (scanLiteral(text, pos, '(') && scanInt(text, pos, x) && scanLiteral(text, pos, ',')) {
        skipBlanks(text, pos);
        if (scanInt(text, pos, y))
            return CPoint(x, y);
    }
    // "40*20".
    pos = 0;
    if (scanInt(text, pos, x) && scanLiteral(text, pos, '*') && scanInt(text, pos, y))
        return CPoint(x, y);
    throw Poco::SyntaxException(key);
}

CPoint GuiProperties::getPoint(std::string_view prefix, std::string_view key, const CPoint& defaultValue) const
{
    return readPoint(fullKey(prefix, key), defaultValue);
}

CRect GuiProperties::readRect(const std::string& key, const CRect& defaultValue) const
{
    // Position and size are separate keys, so a layer may set just one. With a default of (5, 5,
    // 25, 15) and only a size of "40x30", the result is (5, 5, 45, 35): the corner stays and the
    // far edges are computed again.
    const CPoint position = readPoint(key + ".position", CPoint(defaultValue.left, defaultValue.top));
    const CPoint size = readPoint(key + ".size", CPoint(defaultValue.getWidth(), defaultValue.getHeight()));
    return CRect(position.x, position.y, position.x + size.x, position.y + size.y);
}

CRect GuiProperties::getRect(std::string_view prefix, std::string_view key, const CRect& defaultValue) const
{
    return readRect(fullKey(prefix, key), defaultValue);
}

VSTGUI::CHoriTxtAlign GuiProperties::getTextAlign(std::string_view prefix, std::string_view key,
                                                   VSTGUI::CHoriTxtAlign defaultValue) const
{
    const std::string full = fullKey(prefix, key);
    std::string text;
    if (!findText(full, text) || text.empty())
        return defaultValue;
    if (text == "left")
        return VSTGUI::kLeftText;
    if (text == "center")
        return VSTGUI::kCenterText;
    if (text == "right")
        return VSTGUI::kRightText;
    // The words are compared exactly, so "Left" ends here too.
    throw Poco::SyntaxException(full);
}

CColor GuiProperties::parseHexColor(const std::string& text)
{
    if (text.empty() || text[0] != '#')
        throw Poco::SyntaxException(text);
    std::size_t pos = 1;
    std::uint32_t value = 0;
    if (!StyleScan::scanHex(text, pos, value))
        throw Poco::SyntaxException(text);
    // The layout follows the length of everything after "#", digits or not; short forms are not
    // expanded ("#FFF" is 0x000FFF).
    if (text.size() - 1 <= 6)
        return CColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF, 255);
    // Seven or more characters take the layout with alpha: "#FF800080" gives 255, 128, 0 and alpha
    // 128. Seven digits are not padded on the right, so "#1234567" has red 0x01 and alpha 0x67.
    return CColor((value >> 24) & 0xFF, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

CColor GuiProperties::parseColor(const std::string& text) const
{
    try {
        if (!text.empty() && text[0] == '#')
            return parseHexColor(text);
        std::string upper = text;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (upper == "NONE")
            return VSTGUI::kTransparentCColor;
        if (colorNames_) {
            // The table's text is taken raw, without expanding references, and must itself be a
            // "#" colour: a name that points to another name ends up magenta.
            const std::string value = colorNames_->getRawString(upper, std::string());
            if (!value.empty() && value[0] == '#')
                return parseHexColor(value);
        }
    } catch (const Poco::SyntaxException&) {
        // An unreadable colour shows as magenta.
    }
    return VSTGUI::kMagentaCColor;
}

CColor GuiProperties::readColor(const std::string& key, const CColor& defaultValue) const
{
    std::string text;
    if (!findText(key, text) || text.empty())
        return defaultValue;
    // A present text that cannot be read gives magenta, not the default, which applies only to an
    // absent or empty one.
    return parseColor(text);
}

CColor GuiProperties::getColor(std::string_view prefix, std::string_view key, const CColor& defaultValue) const
{
    return readColor(fullKey(prefix, key), defaultValue);
}

FontParts GuiProperties::parseFontText(const std::string& fontText)
{
    FontParts result;
    // The first character always belongs to the face, so "-x" is a face named "-x".
    std::size_t start = 0;
    // A later "-" ends the face, so a face name cannot contain one after its first character:
    // "Foo-Bar-12" raises on "Bar".
    std::size_t end = fontText.empty() ? std::string::npos : fontText.find('-', 1);
    result.face = fontText.substr(0, end);
    // For "@MyFace-10-italic-underline" the loop sees "10", "italic" and "underline", giving size
    // 10 and both style bits. A face alone skips the loop and keeps size 12 and the normal style.
    while (end != std::string::npos) {
        start = end + 1;
        end = fontText.find('-', start);
        const std::string part = fontText.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t pos = 0;
        std::int32_t size = 0;
        // A number is tried before the words; with several numbers the last one becomes the size.
        if (StyleScan::scanInt(part, pos, size))
            result.size = size;
        else if (part == "bold")
            result.style += VSTGUI::kBoldFace;
        else if (part == "italic")
            result.style += VSTGUI::kItalicFace;
        else if (part == "underline")
            result.style += VSTGUI::kUnderlineFace;
        else if (part == "strikeout")
            result.style += VSTGUI::kStrikethroughFace;
        else
            throw Poco::SyntaxException(part);
    }
    return result;
}

FontRef GuiProperties::getFont(std::string_view prefix, std::string_view key, const FontRef& defaultValue)
{
    const std::string full = fullKey(prefix, key);
    std::string text;
    if (!findText(full, text) || text.empty())
        return defaultValue;
    return FontRef(makeFont(full, text), true);
}

VSTGUI::CBitmap* GuiProperties::getBitmap(std::string_view prefix, std::string_view key, VSTGUI::CBitmap* defaultValue)
{
    std::string text;
    if (!findText(fullKey(prefix, key), text) || text.empty())
        return defaultValue;
    // The name may be relative to the skin folder or, from a BitmapFixupProperties layer, already
    // carry its own file's folder.
    return loadBitmap(text);
}

} // namespace Sunfold
