#pragma once
// The control that covers the whole editor frame under a modal view: one rectangle of the
// "ModalBackground" colour (magenta unless the style says otherwise; an alpha below 255 lets
// the covered UI show through). GUI thread only.
#include "gui/style/ModalObscurerProperties.h"
#include "gui/view/CControl.h"

namespace Sunfold {

class ModalObscurer : public VSTGUI::CControl, public NamedObject<&ModalObscurerClassName> {
public:
    using Properties = ModalObscurerProperties;

    explicit ModalObscurer(const VSTGUI::CRect& rect) : CControl(rect, nullptr, 0, nullptr) {}
    ModalObscurer(const ModalObscurer& other) = default;

    VSTGUI_CLASS_METHODS(ModalObscurer, CControl)

    void draw(VSTGUI::CDrawContext* context) override;
};

} // namespace Sunfold
