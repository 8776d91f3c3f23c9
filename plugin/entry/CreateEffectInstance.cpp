// The plug-in factory of the product library.
//
// Until the engine plug-in exists, the library's effect is the clavinet instrument itself, so the
// library already loads and plays. This one function is what the engine plug-in replaces.

#include "plugin/clavinet/MyVsti.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new MyVsti(audioMaster);
}
