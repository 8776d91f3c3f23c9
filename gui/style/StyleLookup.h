#pragma once
// The lookup rules shared by the class getters (NamedObject) and the per-name getters (Named):
// the typed reader of each value type, the one-level template rule and the two variant forms.
//
// Template rule for (class P, key K, default D): T = the text at P.template; when T is not
// empty, D' = the value at T.K with default D, else D' = D; the result is the value at P.K with
// default D'. T.template is never read.
// Form A (the caller gives D): the template rule on the variant key: P.K.v, T.K.v, D.
// Form B (fixed default F of the type): P.K.v, T.K.v, P.K, T.K, F; for the plain variant
// P.K, T.K, F.
//
// GUI thread only. Readers raise Poco::SyntaxException on text they cannot read; nothing here
// catches it.
#include "gui/style/GuiProperties.h"
#include "gui/style/StyleNames.h"

#include <string>
#include <string_view>

namespace Sunfold {

// The typed reader and the fixed default (the start of a form B read) of each value type.
template <class T>
struct StyleValue;

template <>
struct StyleValue<VSTGUI::CColor> {
    static VSTGUI::CColor read(GuiProperties& s, std::string_view p, std::string_view k, const VSTGUI::CColor& d)
    {
        return s.getColor(p, k, d);
    }
    static VSTGUI::CColor fixedDefault(GuiProperties&) { return VSTGUI::kMagentaCColor; }
};

template <>
struct StyleValue<VSTGUI::CBitmap*> {
    static VSTGUI::CBitmap* read(GuiProperties& s, std::string_view p, std::string_view k, VSTGUI::CBitmap* d)
    {
        return s.getBitmap(p, k, d);
    }
    static VSTGUI::CBitmap* fixedDefault(GuiProperties&) { return nullptr; }
};

template <>
struct StyleValue<FontRef> {
    static FontRef read(GuiProperties& s, std::string_view p, std::string_view k, const FontRef& d)
    {
        return s.getFont(p, k, d);
    }
    static FontRef fixedDefault(GuiProperties& s) { return s.getDefaultFont(); }
};

template <>
struct StyleValue<float> {
    static float read(GuiProperties& s, std::string_view p, std::string_view k, float d) { return s.getFloat(p, k, d); }
};

template <>
struct StyleValue<std::int32_t> {
    static std::int32_t read(GuiProperties& s, std::string_view p, std::string_view k, std::int32_t d)
    {
        return s.getInt(p, k, d);
    }
    static std::int32_t fixedDefault(GuiProperties&) { return 0; }
};

template <>
struct StyleValue<bool> {
    static bool read(GuiProperties& s, std::string_view p, std::string_view k, bool d) { return s.getBool(p, k, d); }
};

template <>
struct StyleValue<VSTGUI::CPoint> {
    static VSTGUI::CPoint read(GuiProperties& s, std::string_view p, std::string_view k, const VSTGUI::CPoint& d)
    {
        return s.getPoint(p, k, d);
    }
    static VSTGUI::CPoint fixedDefault(GuiProperties&) { return VSTGUI::CPoint(0, 0); }
};

template <>
struct StyleValue<VSTGUI::CRect> {
    static VSTGUI::CRect read(GuiProperties& s, std::string_view p, std::string_view k, const VSTGUI::CRect& d)
    {
        return s.getRect(p, k, d);
    }
};

template <>
struct StyleValue<std::string> {
    static std::string read(GuiProperties& s, std::string_view p, std::string_view k, const std::string& d)
    {
        return s.getString(p, k, d);
    }
};

template <>
struct StyleValue<VSTGUI::CHoriTxtAlign> {
    static VSTGUI::CHoriTxtAlign read(GuiProperties& s, std::string_view p, std::string_view k,
                                      VSTGUI::CHoriTxtAlign d)
    {
        return s.getTextAlign(p, k, d);
    }
};

namespace StyleLookup {

// The template rule for the value of prefix.key.
template <class T>
T templateRead(GuiProperties& sheet, std::string_view prefix, std::string_view key, const T& defaultValue)
{
    const std::string templateName = sheet.getString(prefix, "template", std::string());
    if (templateName.empty())
        return StyleValue<T>::read(sheet, prefix, key, defaultValue);
    const T fromTemplate = StyleValue<T>::read(sheet, templateName, key, defaultValue);
    return StyleValue<T>::read(sheet, prefix, key, fromTemplate);
}

// Form A: the template rule on the variant key with the caller's default.
template <class T>
T formA(GuiProperties& sheet, std::string_view prefix, std::string_view key, std::string_view variant,
        const T& defaultValue)
{
    if (isPlainVariant(variant))
        return templateRead<T>(sheet, prefix, key, defaultValue);
    return templateRead<T>(sheet, prefix, variantKey(key, variant), defaultValue);
}

// Form B: a state falls back on the plain key, then on the type's fixed default.
template <class T>
T formB(GuiProperties& sheet, std::string_view prefix, std::string_view key, std::string_view variant)
{
    T start = StyleValue<T>::fixedDefault(sheet);
    if (isPlainVariant(variant))
        return templateRead<T>(sheet, prefix, key, start);
    const T plain = templateRead<T>(sheet, prefix, key, start);
    return templateRead<T>(sheet, prefix, variantKey(key, variant), plain);
}

// Reads of one prefix (a style class or an item's name) in one variant: what a style set's
// constructor uses, so that class sets and per-name sets share their reading code.
class StyleReader {
public:
    StyleReader(std::string_view prefix, std::string_view variant)
        : sheet_(*GuiProperties::instance()), prefix_(prefix), variant_(variant)
    {
    }

    GuiProperties& sheet() const { return sheet_; }
    std::string_view prefix() const { return prefix_; }
    std::string_view variant() const { return variant_; }

    // The plain key whatever the variant (template rule).
    template <class T>
    T plain(const std::string& key, const T& defaultValue) const
    {
        return templateRead<T>(sheet_, prefix_, key, defaultValue);
    }
    template <class T>
    T formA(const std::string& key, const T& defaultValue) const
    {
        return StyleLookup::formA<T>(sheet_, prefix_, key, variant_, defaultValue);
    }
    template <class T>
    T formB(const std::string& key) const
    {
        return StyleLookup::formB<T>(sheet_, prefix_, key, variant_);
    }
    // A bitmap for a record: the record keeps its own reference.
    BitmapRef bitmapA(const std::string& key) const { return BitmapRef(formA<VSTGUI::CBitmap*>(key, nullptr)); }

private:
    GuiProperties& sheet_;
    std::string_view prefix_;
    std::string_view variant_;
};

// The rectangle of a style class or item: prefix.position and prefix.size, each falling back
// on the template's and then on (0, 0, 1, 1), the mark of an unsized widget.
VSTGUI::CRect classRect(GuiProperties& sheet, std::string_view prefix);

} // namespace StyleLookup

} // namespace Sunfold
