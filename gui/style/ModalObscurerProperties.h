#pragma once
// The colour of the overlay laid over the editor while a modal panel is shown.
#include "framework/core/Executionner.h"
#include "gui/style/NamedObject.h"

namespace Sunfold {

// ModalObscurer::Properties: "ModalBackground".color, template first, default magenta.
class ModalObscurerProperties {
public:
    static const ModalObscurerProperties* instance() { return Executionner<ModalObscurerProperties>::instance(false); }

    ModalObscurerProperties()
        : color(NamedObject<&ModalObscurerClassName>::getProperty<VSTGUI::CColor>("color", VSTGUI::kMagentaCColor))
    {
    }

    VSTGUI::CColor color;
};

} // namespace Sunfold
