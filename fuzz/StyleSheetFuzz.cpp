// Style sheet text: the bytes become a layer of a fresh sheet over a small skin, once as a content's
// "ui" file (a FileSystemBitmapFixupProperties layer, its "png" values preloaded from a stand-in
// folder) and once as a style file merged from disk with its "png" values fixed up
// (mergeProperties). Every typed reader runs over every key the layer holds (and, for rectangles,
// over each key's prefix). Each reader answers or raises a POCO exception; anything else escapes and fails the
// run. The same bytes in a second fresh sheet give the same answers, reader for reader.
#include "FuzzSupport.h"

#include "gui/style/GuiProperties.h"
#include "gui/style/UiFolderLoader.h"
#include "gui/view/CBitmap.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Sunfold::GuiProperties;

std::string pngBytes(int w, int h)
{
    VSTGUI::CBitmap image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, VSTGUI::CColor(200, 40, 10, 255));
    const auto bytes = image.encodePng();
    return std::string(bytes.begin(), bytes.end());
}

// A skin folder with a colour-name table, a style file and an image, in a data root of its own.
void setUpSkin()
{
    static std::string root;
    if (!root.empty())
        return;
    std::string base = std::filesystem::temp_directory_path().string() + "/krv-fuzz-style-XXXXXX";
    if (mkdtemp(base.data()) == nullptr)
        std::abort();
    root = base;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string skin = root + "/skin/";
    std::filesystem::create_directories(skin);
    std::ofstream(skin + "colors.properties") << "RED = #FF0000\nGREEN = #00FF00\nHALF = #80808080\nBAD = blue\n";
    std::ofstream(skin + "skin.properties") << "Panel.color = RED\nPanel.background = skin.png\n";
    std::ofstream(skin + "skin.png", std::ios::binary) << pngBytes(3, 2);
    GuiProperties::setResourcesFolder(skin);
    // Fonts come from DejaVu alone (fonts-dejavu-core), as in the gui tests: the same answers on
    // every machine, and a small font cache made once in the root.
    std::ofstream(root + "/fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                           "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                                           "  <cachedir>" << root << "/fontconfig-cache</cachedir>\n"
                                           "</fontconfig>\n";
    setenv("FONTCONFIG_FILE", (root + "/fonts.conf").c_str(), 1);
}

// A content's "ui" folder that holds one image, "a.png".
class Files : public Sunfold::UiFileSource {
public:
    std::vector<std::string> listFiles(const std::string&) override { return {"a.png"}; }
    std::string loadFileIn(const std::string&, const std::string& name) override
    {
        static const std::string png = pngBytes(2, 2);
        return name == "a.png" ? png : std::string();
    }
};

// The layer, with its keys open to the harness.
class Layer : public Sunfold::FileSystemBitmapFixupProperties {
public:
    using FileSystemBitmapFixupProperties::FileSystemBitmapFixupProperties;
    std::vector<std::string> keys() const
    {
        std::vector<std::string> all;
        for (const auto& entry : *this)
            all.push_back(entry.first);
        return all;
    }
};

std::string text(const VSTGUI::CColor& c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.alpha);
}

std::string text(const VSTGUI::CPoint& p)
{
    return std::to_string(p.x) + "x" + std::to_string(p.y);
}

std::string text(const VSTGUI::CRect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Every reader's answer (or "raises") for every key, one line each; the layer from the bytes, or
// from the file when one is given.
std::string readAll(const std::string& bytes, const std::string& file)
{
    Poco::AutoPtr<GuiProperties> sheet(new GuiProperties);
    Poco::AutoPtr<Layer> layer;
    try {
        layer = new Layer(bytes);
    } catch (const Poco::Exception& e) {
        return "layer raises\n";
    }
    if (file.empty()) {
        Files files;
        layer->preloadBitmaps(*sheet, files, "ui");
        sheet->addLayer(Poco::AutoPtr<Poco::Util::AbstractConfiguration>(layer, true));
    } else {
        const std::size_t before = sheet->layerCount();
        sheet->mergeProperties(file, true);
        KRV_FUZZ_CHECK(sheet->layerCount() == before + 1, "a style file that reads from memory does not merge");
    }

    std::ostringstream out;
    auto answer = [&](const char* reader, const std::function<std::string()>& read) {
        out << reader << ": ";
        try {
            out << read();
        } catch (const Poco::Exception&) {
            out << "raises";
        }
        out << '\n';
    };
    const VSTGUI::CRect defaultRect(1, 2, 3, 4);
    for (const std::string& full : layer->keys()) {
        const std::size_t dot = full.rfind('.');
        const std::string prefix = dot == std::string::npos ? std::string() : full.substr(0, dot);
        const std::string key = dot == std::string::npos ? full : full.substr(dot + 1);
        out << "key " << full << '\n';
        std::string value;
        answer("findText", [&] { return sheet->findText(full, value) ? value : std::string("absent"); });
        answer("getString", [&] { return sheet->getString(prefix, key, "default"); });
        answer("readInt", [&] { return std::to_string(sheet->readInt(full, -99)); });
        answer("getInt", [&] { return std::to_string(sheet->getInt(prefix, key, -99)); });
        answer("getFloat", [&] { return std::to_string(sheet->getFloat(prefix, key, -0.5f)); });
        answer("getBool", [&] { return std::to_string(sheet->getBool(prefix, key, true)); });
        answer("readPoint", [&] { return text(sheet->readPoint(full, VSTGUI::CPoint(7, 8))); });
        answer("readRect", [&] { return text(sheet->readRect(full, defaultRect)); });
        answer("readRect of prefix", [&] { return text(sheet->readRect(prefix, defaultRect)); });
        answer("getTextAlign", [&] { return std::to_string(sheet->getTextAlign(prefix, key, VSTGUI::kCenterText)); });
        answer("readColor", [&] { return text(sheet->readColor(full, VSTGUI::kBlueCColor)); });
        answer("parseColor", [&] { return text(sheet->parseColor(value)); });
        answer("parseHexColor", [&] { return text(GuiProperties::parseHexColor(value)); });
        answer("parseFontText", [&] {
            const Sunfold::FontParts fontText = GuiProperties::parseFontText(value);
            return fontText.face + "/" + std::to_string(fontText.size) + "/" + std::to_string(fontText.style);
        });
        answer("getFont", [&] {
            const Sunfold::FontRef font = sheet->getFont(prefix, key, Sunfold::FontRef());
            return font ? std::string("font") : std::string("none");
        });
        answer("getBitmap", [&] {
            VSTGUI::CBitmap* bitmap = sheet->getBitmap(prefix, key, nullptr);
            return bitmap ? text(bitmap->getSize()) : std::string("none");
        });
    }
    return out.str();
}

} // namespace

// fontconfig and cairo keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0; // every key costs a font and a bitmap lookup; a few hundred keys say enough
    setUpSkin();
    KrvFuzz::quietMessages();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string first = readAll(bytes, {});
    KRV_FUZZ_CHECK(readAll(bytes, {}) == first, "the same style text read twice gives other answers");
    const std::string file = KrvFuzz::scratchFile(bytes.data(), bytes.size(), ".properties");
    const std::string fromFile = readAll(bytes, file);
    KRV_FUZZ_CHECK(readAll(bytes, file) == fromFile, "the same style file read twice gives other answers");
    return 0;
}
