#pragma once
// The per-name set of a script-made bitmap button (GenericCustomButton::CustomProperties): the
// strip of frames it draws in one variant.
#include "gui/style/Named.h"

namespace Sunfold {

// One type per button kind (BitmapButton, BitmapKickButton, MidiKey; the kind only separates
// the sets in the Registry). "backgroundBitmap" of the item's variant, template first, default
// none: a state never falls back on the plain key.
template <class ButtonKind>
class GenericCustomButtonProperties : public Named::NamedProperties {
public:
    GenericCustomButtonProperties(const Named& item, std::string_view variant)
        : backgroundBitmap(item.getVariantProperty<VSTGUI::CBitmap*>("backgroundBitmap", nullptr, variant))
    {
    }

    BitmapRef backgroundBitmap;
};

} // namespace Sunfold
