// The plug-in factory of the product library: every host door (VSTPluginMain, main, MAIN and the
// AAX adapter) makes its effect here, once per plug-in instance.

#include "gui/editor/FrontEndEditor.h"
#include "gui/ioconfig/IoPopupButton.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"

namespace {

// The product's front end shows the I/O popup button under the mini host.
VSTGUI::CView* addIoButton(VSTGUI::CViewContainer& frontEnd, AudioEffectX& plugin)
{
    return Krv::addIoPopupButton(frontEnd, plugin);
}

} // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    // At every call: the factory keeps the first registration of the id.
    Krv::PlinkettePanel::registerClass();
    Krv::FrontEndEditor::setIoButtonMaker(&addIoButton);
    return new Krv::Plinkette(audioMaster);
}
