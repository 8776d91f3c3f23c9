/*
 * Looks up one colour text in the shared style sheet and packs its channels into a plain integer.
 * Both failure exits come before the write to rgb.
 */
#include "gui/style/StyleColour.h"

#include "gui/style/GuiProperties.h"

#include <Poco/Exception.h>

namespace Sunfold {

bool readStyleColourRgb(const std::string& fullKey, std::uint32_t& rgb)
{
    GuiProperties* sheet = nullptr;
    try {
        sheet = GuiProperties::instance();
    } catch (const Poco::Exception&) {
        return false; // a skin that cannot be read
    }
    std::string text;
    if (!sheet->findText(fullKey, text) || text.empty())
        return false;
    const VSTGUI::CColor colour = sheet->parseColor(text);
    // Red 0x12, green 0x34 and blue 0x56 give 0x123456.
    rgb = (static_cast<std::uint32_t>(colour.red) << 16) | (static_cast<std::uint32_t>(colour.green) << 8) |
          colour.blue;
    return true;
}

} // namespace Sunfold
