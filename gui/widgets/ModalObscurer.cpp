#include "gui/widgets/ModalObscurer.h"

#include "gui/view/CDrawContext.h"

namespace Sunfold {

void ModalObscurer::draw(VSTGUI::CDrawContext* context)
{
    // Read once per process: a style change shows after a restart.
    const Properties* record = Properties::instance();
    context->setFillColor(record ? record->color : VSTGUI::kMagentaCColor);
    context->setDrawMode(VSTGUI::kAliasing);
    context->drawRect(getViewSize(), VSTGUI::kDrawFilled);
    setDirty(false);
}

} // namespace Sunfold
