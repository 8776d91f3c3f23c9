#pragma once
// Registration of the product's VST 2 effect as one AAX effect: a temporary effect from the
// plug-in factory is asked for its strings, channels and flags, described into the host's
// collection with one component per stem layout, and closed again without being opened.
#include "hosts/aax/AAX_CString.h"
#include "hosts/aax/AaxTypes.h"
#include "plugin/vst/VstInterface.h"

class AAX_VCollection;
class AAX_VComponentDescriptor;
class AAX_VEffectDescriptor;

// The VST 2 product string of the last registration; names the MIDI nodes. Registration only.
extern AAX_CString VST2AAX_PluginName;

// Keeps (or with a null host ends) the host-services wrapper behind the library's trace.
void AAXStartup(IACFUnknown* host);
// Ends the host-services wrapper.
void AAXShutdown();
// Describes the effect into the host's collection and hands back its plug-in definition.
AAX_Result AAXRegisterPlugin(IACFUnknown* host, IACFUnknown** pluginDefinition);

AAX_Result VST2AAX_DescribeEffect(AAX_VEffectDescriptor& descriptor, AEffect* effect);
AAX_Result VST2AAX_DescribeComponent(int32_t inputStem, int32_t outputStem, AAX_VComponentDescriptor& component,
                                     AEffect* effect, bool noEditor);
