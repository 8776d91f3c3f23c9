// The plug-in factory of the product library: every host door (VSTPluginMain, main, MAIN and the
// AAX adapter) makes its effect here, once per plug-in instance.

#include "gui/style/StyleColour.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "plugin/shell/VstPlugin.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    // At every call: the factory keeps the first registration of the id.
    Krv::PlinkettePanel::registerClass();
    // The product carries the style sheet: the mini host's colour-scheme question reads the skin.
    Sunfold::VstPlugin::setStyleColourReader(&Sunfold::readStyleColourRgb);
    return new Krv::Plinkette(audioMaster);
}
