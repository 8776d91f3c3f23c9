/*
 * Resolves a widget's rectangle by building the fallback first: the unit rectangle feeds the
 * template's read, whose result is the default for the prefix's own read.
 */
#include "gui/style/StyleLookup.h"

namespace Sunfold::StyleLookup {

VSTGUI::CRect classRect(GuiProperties& sheet, std::string_view prefix)
{
    static constexpr VSTGUI::CRect unsized(0, 0, 1, 1);
    const std::string templateName = sheet.getString(prefix, "template", std::string());
    const VSTGUI::CRect fromTemplate = templateName.empty() ? unsized : sheet.readRect(templateName, unsized);
    return sheet.readRect(std::string(prefix), fromTemplate);
}

} // namespace Sunfold::StyleLookup
