// The plug-in factory of the product library: every host door (VSTPluginMain, main, MAIN and the
// AAX adapter) makes its effect here, once per plug-in instance.

#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    // At every call: the factory keeps the first registration of the id.
    Krv::PlinkettePanel::registerClass();
    return new Krv::Plinkette(audioMaster);
}
