#pragma once
// The class-keyed style getters: every widget whose style class is fixed when it is compiled
// derives from NamedObject over the address of its class constant (NamedObject<&CustomClassName>)
// and reads each value through these static getters. They keep nothing and cache nothing: the
// style sets built from them are cached (the *Properties families of this folder).
//
// GUI thread only. A text that its reader cannot read raises Poco::SyntaxException out of the
// getter; the style set or widget that asked fails as a whole.
#include "gui/style/StyleLookup.h"

#include <string>

namespace Sunfold {

template <const char* const* ClassName>
class NamedObject {
public:
    static const char* className() { return *ClassName; }

    // The class read of key (template first) with the caller's default.
    template <class T>
    static T getProperty(const std::string& key, const T& defaultValue)
    {
        return StyleLookup::templateRead<T>(*GuiProperties::instance(), *ClassName, key, defaultValue);
    }

    // Form A: the variant key only, then the caller's default (never the plain key of a state).
    template <class T, const char* const* Variant>
    static T getVariantProperty(const std::string& key, const T& defaultValue)
    {
        return StyleLookup::formA<T>(*GuiProperties::instance(), *ClassName, key, *Variant, defaultValue);
    }

    // Form B: the variant key, the plain key, then the type's fixed default (magenta, none, the
    // default font, 0, (0, 0)).
    template <class T, const char* const* Variant>
    static T getVariantProperty(const std::string& key)
    {
        return StyleLookup::formB<T>(*GuiProperties::instance(), *ClassName, key, *Variant);
    }

    // The class's rectangle from "position" and "size", template first, default (0, 0, 1, 1).
    static VSTGUI::CRect getRect() { return StyleLookup::classRect(*GuiProperties::instance(), *ClassName); }
};

} // namespace Sunfold
