#pragma once
// The style sheet: one process-wide, read-only stack of property-file layers from which every
// widget takes its look, with the typed readers of its values and the caches of the bitmaps and
// fonts those values name.
//
// A key is looked up layer by layer in the order the layers were added; the first layer that
// holds it answers ("${other.key}" references are expanded across all layers). Layers come from
// the skin folder (when the sheet is made), from each content's "ui" folder (UiFolderLoader.h)
// and from UI assets (loadAsset), so the skin overrides the content and the content the assets.
//
// GUI thread only: nothing here is locked. The sheet lives from its first request until the
// process-wide teardown list is destroyed (framework/core/Executionner.h).
#include "gui/view/CBitmap.h"
#include "gui/view/CColor.h"
#include "gui/view/CFontDesc.h"
#include "gui/view/CRect.h"
#include "gui/view/ViewTypes.h"

#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Sunfold {

using CBitmapEx = VSTGUI::CBitmap;
using CFontDescEx = VSTGUI::CFontDesc;
// A font that holds one reference for its owner.
using FontRef = VSTGUI::SharedPointer<VSTGUI::CFontDesc>;
using BitmapRef = VSTGUI::SharedPointer<VSTGUI::CBitmap>;

// The parts of a font text such as "arial-12" or "@MyFace-10-italic-underline".
struct FontParts {
    std::string face;
    double size = 12.0;
    std::int32_t style = VSTGUI::kNormalFace;
};

class GuiProperties : public Poco::Util::LayeredConfiguration {
public:
    // Asked before a properties file of a content's "ui" folder becomes a layer.
    class PropertiesMergeChecker {
    public:
        virtual ~PropertiesMergeChecker() = default;
        // The file's base name, without folder and extension.
        virtual bool acceptPropertiesFile(const std::string& baseName) = 0;
    };

    // A layer read from a file whose "png" values name images beside that file: after loading,
    // each value whose extension is exactly "png" becomes the file's folder joined with it.
    class BitmapFixupProperties : public Poco::Util::PropertyFileConfiguration {
    public:
        explicit BitmapFixupProperties(const std::string& path);

    protected:
        ~BitmapFixupProperties() override;
    };

    // The skin folder (a final "/" is added). The UI assets folder is "UiAssets" beside it, and
    // the folder holding both is the data folder. An empty text means no skin folder. Set once,
    // before the first style request: a sheet made earlier never gets the skin's layers.
    static void setResourcesFolder(const std::string& folder);
    static std::string getResourcesFolder();
    static std::string getAssetsFolder();
    static std::string getDataFolder();

    // The process-wide sheet, made at the first request unless onlyLook (then it may be null).
    // A sheet whose making fails (an unreadable "colors.properties" or skin file) is not kept:
    // the exception leaves the call and the next request starts over.
    static GuiProperties* instance(bool onlyLook = false);

    // Made by instance(); public so that its teardown holder can delete it.
    GuiProperties();
    ~GuiProperties() override;
    GuiProperties(const GuiProperties&) = delete;
    GuiProperties& operator=(const GuiProperties&) = delete;

    // ---- Layers ----

    // Appends a read-only layer behind all existing ones; the sheet shares its ownership.
    void addLayer(Poco::Util::AbstractConfiguration::Ptr layer);
    std::size_t layerCount() const { return layerCount_; }

    // One properties file, or (for a path ending with "/") every properties file directly in a
    // folder, in byte order of their names, as new layers; fixBitmaps makes them
    // BitmapFixupProperties. Only the extension "properties" exactly is taken. A single file that
    // cannot be read is skipped silently; in a folder, the failure leaves the call.
    void mergeProperties(const std::string& path, bool fixBitmaps);

    // Remembers that a content's "ui" folder was merged into this sheet; false when it already was.
    bool markContentMerged(const std::string& contentKey);

    // ---- Readers ----
    // Every reader takes the text at its full key (prefix "." key). For all types but text and
    // boolean an absent key or an empty text gives the default; text that does not parse raises
    // Poco::SyntaxException with the full key as its message (colours and bitmaps never raise).

    // The expanded text of a full key; false when no layer holds it.
    bool findText(const std::string& fullKey, std::string& text) const;

    std::string getString(std::string_view prefix, std::string_view key, const std::string& defaultValue) const;
    std::int32_t readInt(const std::string& fullKey, std::int32_t defaultValue) const;
    std::int32_t getInt(std::string_view prefix, std::string_view key, std::int32_t defaultValue) const;
    float getFloat(std::string_view prefix, std::string_view key, float defaultValue) const;
    // A present text, even an empty one, goes through the configuration library's conversion.
    bool getBool(std::string_view prefix, std::string_view key, bool defaultValue) const;
    bool readBool(const std::string& fullKey, bool defaultValue) const;
    VSTGUI::CPoint readPoint(const std::string& fullKey, const VSTGUI::CPoint& defaultValue) const;
    VSTGUI::CPoint getPoint(std::string_view prefix, std::string_view key, const VSTGUI::CPoint& defaultValue) const;
    // The rectangle at fullKey.position and fullKey.size, each falling back on the default's.
    VSTGUI::CRect readRect(const std::string& fullKey, const VSTGUI::CRect& defaultValue) const;
    VSTGUI::CRect getRect(std::string_view prefix, std::string_view key, const VSTGUI::CRect& defaultValue) const;
    VSTGUI::CHoriTxtAlign getTextAlign(std::string_view prefix, std::string_view key,
                                        VSTGUI::CHoriTxtAlign defaultValue) const;
    VSTGUI::CColor readColor(const std::string& fullKey, const VSTGUI::CColor& defaultValue) const;
    VSTGUI::CColor getColor(std::string_view prefix, std::string_view key, const VSTGUI::CColor& defaultValue) const;
    // "#RRGGBB", "#RRGGBBAA", "none" or an upper-case name of the colour-name table; magenta for
    // anything else. Never raises.
    VSTGUI::CColor parseColor(const std::string& text) const;
    // A text beginning with "#"; raises when it does not or no hexadecimal digit follows.
    static VSTGUI::CColor parseHexColor(const std::string& text);
    FontRef getFont(std::string_view prefix, std::string_view key, const FontRef& defaultValue);
    // The bitmap named at the key (borrowed: the cache keeps it); the default only when the key
    // is absent or empty; "none" or a bitmap that cannot be loaded give null.
    VSTGUI::CBitmap* getBitmap(std::string_view prefix, std::string_view key, VSTGUI::CBitmap* defaultValue);

    // Splits a font text; a word that is not recognised raises with that word.
    static FontParts parseFontText(const std::string& fontText);

    // ---- Bitmaps and fonts ----

    // The bitmap of a name, cached under the lower-cased name (borrowed). A relative name is a
    // file of the skin folder; a name beginning with "/" opens only inside the data folder or a
    // folder this process unpacked an asset into; ".." and drive names give null. A name that
    // cannot be loaded gives null and is looked for again at the next request.
    VSTGUI::CBitmap* loadBitmap(const std::string& name);
    // The same from PNG bytes; a name already cached keeps its bitmap and the bytes are ignored.
    VSTGUI::CBitmap* loadBitmapFromMemory(const std::string& name, const void* bytes, std::size_t byteCount);
    // The cached description of a font text, made and realised once; each call adds one
    // reference that belongs to the caller. Raises Poco::SyntaxException (message: the key) when
    // no platform font can be made; then nothing is cached and a later call tries again.
    VSTGUI::CFontDesc* makeFont(const std::string& key, const std::string& fontText);
    // "arial-12" under the key "default".
    FontRef getDefaultFont();

    // Font files that are not installed: one cumulative set, deduplicated by content, whose faces
    // "@Family" font texts reach. The bytes are kept in memory; no file is written.
    static bool registerFontFile(const std::string& path);
    static bool registerFontData(const std::string& name, const void* bytes, std::size_t byteCount);
    // Every "ttf" file of folder's subfolder "fonts", in byte order; failures are dropped.
    static void loadFontsFolder(const std::string& folder);

    // ---- UI assets ----

    // Merges the asset of that name (a folder, a properties file or a zip file in the assets
    // folder, or the name followed by ".zip") once per sheet, behind all existing layers, its
    // "png" values resolved beside their files. A name that escapes the assets folder is
    // refused; a missing asset is looked for again at the next call.
    void loadAsset(const std::string& name);
    // What an asset path stands for: a folder (in folder form, ending with "/"), a file, or the
    // temporary folder a zip file was unpacked into; empty when there is nothing.
    std::string resolveAssetPath(const std::string& path);

private:
    // A layer made from one file.
    Poco::Util::AbstractConfiguration::Ptr makeLayer(const std::string& path, bool fixBitmaps) const;
    // The file a bitmap name opens; empty when the name may not be opened.
    std::string bitmapPath(const std::string& name) const;
    VSTGUI::CBitmap* cacheBitmap(const std::string& key, VSTGUI::CBitmap* bitmap);

    std::size_t layerCount_ = 0;
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> colorNames_;
    // The caches hold one reference of each object: teardown drops it, and a view that took its
    // own reference keeps its bitmap or font alive.
    std::unordered_map<std::string, BitmapRef> bitmaps_;
    std::unordered_map<std::string, FontRef> fonts_;
    std::set<std::string> mergedAssets_;
    std::set<std::string> mergedContents_;
};

} // namespace Sunfold
