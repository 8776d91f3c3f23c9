#pragma once
// A fresh style sheet per test: a data folder with a skin folder in a temporary place, files
// written into it, and every process-wide singleton torn down before and after.
#include "framework/core/Executionner.h"
#include "gui/style/GuiProperties.h"
#include "gui/view/CBitmap.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace KrvTest {

inline void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A w x h PNG filled with one colour.
inline void writePng(const std::string& path, int w, int h, const VSTGUI::CColor& color = VSTGUI::kRedCColor)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    VSTGUI::CBitmap image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, color);
    ASSERT_TRUE(image.writePng(path));
}

inline std::string pngBytes(int w, int h, const VSTGUI::CColor& color = VSTGUI::kRedCColor)
{
    VSTGUI::CBitmap image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, color);
    const auto bytes = image.encodePng();
    return std::string(bytes.begin(), bytes.end());
}

class StyleTest : public ::testing::Test {
protected:
    StyleTest() : data_("krv-style")
    {
        destroyExecutionners();
        skin_ = data_.path() + "/skin/";
        std::filesystem::create_directories(skin_);
        Sunfold::GuiProperties::setResourcesFolder(data_.path() + "/skin");
    }
    ~StyleTest() override
    {
        destroyExecutionners();
        Sunfold::GuiProperties::setResourcesFolder("");
    }

    // Writes a style file of the skin folder (before the sheet is made).
    void skinFile(const std::string& name, const std::string& text) { writeText(skin_ + name, text); }

    // The sheet, made at this call from what the skin folder holds.
    Sunfold::GuiProperties& sheet() { return *Sunfold::GuiProperties::instance(); }

    // Appends a layer parsed from text.
    void addLayer(const std::string& text)
    {
        const std::string path = data_.path() + "/layer" + std::to_string(layerFiles_++) + ".properties";
        writeText(path, text);
        sheet().mergeProperties(path, false);
    }

    const std::string& dataFolder() const { return data_.path(); }
    const std::string& skinFolder() const { return skin_; }

    TempDir data_;
    std::string skin_;
    int layerFiles_ = 0;
};

} // namespace KrvTest
