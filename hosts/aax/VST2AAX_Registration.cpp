/*
 * Turns one short-lived instance of the product's effect into the description the host reads.
 * AAXRegisterPlugin creates the instance and the collection and passes a descriptor to
 * VST2AAX_DescribeEffect, which runs VST2AAX_DescribeComponent for each stem layout the effect
 * supports; last, the collection is queried for the plug-in definition. VST2AAX_PluginName is the
 * state these steps share: it is set before a component is described, because the MIDI node names
 * come from it. AAXStartup and AAXShutdown manage the host-services wrapper apart from this path.
 */
#include "hosts/aax/VST2AAX_Registration.h"

#include "framework/thread/MainThread.h"
#include "hosts/aax/AAX_CHostServices.h"
#include "hosts/aax/AAX_VCollection.h"
#include "hosts/aax/AaxIds.h"
#include "hosts/aax/VST2AAX_GUI.h"
#include "hosts/aax/VST2AAX_Parameters.h"
#include "hosts/aax/VST2AAX_RenderAudio.h"
#include "plugin/vst/AudioEffect.h"

#include <cstdio>
#include <memory>
#include <string>

AAX_CString VST2AAX_PluginName;

namespace {

constexpr AAX_CPropertyValue kManufacturerVstP = static_cast<AAX_CPropertyValue>(0x56737450); // 'VstP'
constexpr AAX_CPropertyValue kTypeMono = static_cast<AAX_CPropertyValue>(0x52544D4E); // 'RTMN'
constexpr AAX_CPropertyValue kTypeStereo = static_cast<AAX_CPropertyValue>(0x52545354); // 'RTST'
constexpr uint32_t kMidiChannelsAll = 0xFFFF;

// Asks the effect for one of its strings. The buffer starts zeroed, so an opcode the effect leaves
// unanswered gives an empty string, and the forced last zero makes the conversion to std::string
// stop inside the buffer.
std::string effectString(AEffect* effect, VstInt32 opcode)
{
    char text[256] = {};
    effect->dispatcher(effect, opcode, 0, 0, text, 0.0f);
    text[sizeof text - 1] = '\0';
    return text;
}

bool hasEditor(AEffect* effect)
{
    auto* object = static_cast<AudioEffect*>(effect->object);
    return object != nullptr && object->getEditor() != nullptr;
}

// Closes the temporary effect on the main thread, however registration ends.
struct TemporaryEffect {
    AEffect* effect = nullptr;
    ~TemporaryEffect()
    {
        if (effect == nullptr)
            return;
        // A destructor is noexcept by default, so an exception from the lock or the effect would
        // end the process if it got past this point.
        try {
            Sunfold::MainThread::Lock mainLock;
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        } catch (...) {
        }
    }
};

} // namespace

void AAXStartup(IACFUnknown* host)
{
    AAX_VHostServices* services = AAX_CHostServices::Get();
    // A host given while a wrapper exists changes nothing, and neither does a null host without
    // one. The pointer is cleared before the delete so that Get does not hand out a destroyed
    // object.
    if (services != nullptr && host == nullptr) {
        AAX_CHostServices::Set(nullptr);
        delete services;
    } else if (services == nullptr && host != nullptr) {
        AAX_CHostServices::Set(new AAX_VHostServices(host));
    }
}

void AAXShutdown()
{
    AAX_VHostServices* services = AAX_CHostServices::Get();
    AAX_CHostServices::Set(nullptr);
    delete services;
}

AAX_Result VST2AAX_DescribeComponent(int32_t inputStem, int32_t outputStem, AAX_VComponentDescriptor& component,
                                     AEffect* effect, bool noEditor)
{
    component.AddAudioIn(kFieldAudioIn);
    component.AddAudioOut(kFieldAudioOut);
    // One pair is left to the main stem and each further full pair becomes a stereo aux stem: 6
    // outputs give 6 / 2 - 1 = 2, named Aux Output 1 and Aux Output 2.
    if (effect->numOutputs > 2) {
        for (int32_t i = 1; i <= effect->numOutputs / 2 - 1; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Aux Output %d", static_cast<int>(i));
            component.AddAuxOutputStem(0, AAX_eStemFormat_Stereo, name);
        }
    }
    component.AddAudioBufferLength(kFieldBufferLength);
    component.AddSampleRate(kFieldSampleRate);
    component.AddClock(kFieldClock);

    if (VST2AAX_PluginName.Length() == 0)
        VST2AAX_PluginName = "VST";
    char inputName[256];
    char outputName[256];
    std::snprintf(inputName, sizeof inputName, "%s MIDI In", VST2AAX_PluginName.Get());
    std::snprintf(outputName, sizeof outputName, "%s MIDI Out", VST2AAX_PluginName.Get());
    // An effect that takes no events still gets this field, but as 8 bytes of private data, so the
    // render side must not read it as a MIDI node then.
    if (effect->dispatcher(effect, effCanDo, 0, 0, const_cast<char*>("receiveVstEvents"), 0.0f) == 1)
        component.AddMIDINode(kFieldMidiIn, AAX_eMIDINodeType_LocalInput, inputName, kMidiChannelsAll);
    else
        component.AddPrivateData(kFieldMidiIn, 8, 0);
    component.AddMIDINode(kFieldMidiOut, AAX_eMIDINodeType_LocalOutput, outputName, kMidiChannelsAll);
    component.AddMIDINode(kFieldTransport, AAX_eMIDINodeType_Transport, "Transport", kMidiChannelsAll);
    component.AddPrivateData(kFieldParameters, 8, 0);

    AAX_VPropertyMap* properties = component.NewPropertyMap();
    if (properties == nullptr)
        return AAX_SUCCESS;
    properties->AddProperty(AAX_eProperty_ManufacturerID, kManufacturerVstP);
    properties->AddProperty(AAX_eProperty_ProductID, effect->uniqueID);
    properties->AddProperty(AAX_eProperty_InputStemFormat, inputStem);
    properties->AddProperty(AAX_eProperty_OutputStemFormat, outputStem);
    // Set whatever the effect can do: one that cannot bypass itself is bypassed by the render
    // procedure, which copies inputs to outputs.
    properties->AddProperty(AAX_eProperty_CanBypass, 1);
    if (noEditor)
        properties->AddProperty(AAX_eProperty_NoEditor, 1);
    properties->AddProperty(AAX_eProperty_PlugInID_Native,
                            outputStem == AAX_eStemFormat_Mono ? kTypeMono : kTypeStereo);
    // The mono component's buffers hold one channel each way, whatever the effect has.
    auto* render = outputStem == AAX_eStemFormat_Mono ? &VST2AAX_RenderAudioMono : &VST2AAX_RenderAudio;
    component.AddProcessProc_Native(reinterpret_cast<void*>(render), properties, nullptr, nullptr, nullptr);
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_DescribeEffect(AAX_VEffectDescriptor& descriptor, AEffect* effect)
{
    AAX_VComponentDescriptor* component = descriptor.NewComponentDescriptor();
    if (component == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    const std::string product = effectString(effect, effGetProductString);
    const bool editor = hasEditor(effect);
    VST2AAX_PluginName = product.c_str();

    descriptor.AddName(product.c_str());
    descriptor.AddCategory((effect->flags & effFlagsIsSynth) != 0 ? AAX_ePlugInCategory_SWGenerators
                                                                   : AAX_ePlugInCategory_None);
    AAX_VPropertyMap* properties = descriptor.NewPropertyMap();
    if (properties == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    descriptor.SetProperties(properties);

    auto add = [&](int32_t stem) {
        // The same descriptor object serves both layouts; without the clear, the stereo
        // description would be added on top of the mono fields.
        component->Clear();
        VST2AAX_DescribeComponent(stem, stem, *component, effect, !editor);
        descriptor.AddComponent(component);
    };
    // An effect with two outputs and the mono flag gets both layouts, one with a single output
    // gets mono alone, and six outputs without the flag give stereo alone.
    if (effect->numOutputs == 1 || (effect->flags & effFlagsCanMono) != 0)
        add(AAX_eStemFormat_Mono);
    if (effect->numOutputs >= 2)
        add(AAX_eStemFormat_Stereo);

    descriptor.AddProcPtr(reinterpret_cast<void*>(&VST2AAX_Parameters::Create), kAaxProcEffectParameters);
    if (editor)
        descriptor.AddProcPtr(reinterpret_cast<void*>(&VST2AAX_GUI::Create), kAaxProcEffectGUI);
    descriptor.AddResourceInfo(AAX_eResourceType_PageTable, "PageTable.xml");
    return AAX_SUCCESS;
}

AAX_Result AAXRegisterPlugin(IACFUnknown* host, IACFUnknown** pluginDefinition)
{
    auto collection = std::make_unique<AAX_VCollection>(host);
    // Declared after the collection, so it is destroyed first: the effect is closed while the
    // collection still exists.
    TemporaryEffect temporary;
    {
        Sunfold::MainThread::Lock mainLock;
        AudioEffect* made = createEffectInstance(&VST2AAX_HostCallback);
        temporary.effect = made != nullptr ? made->getAeffect() : nullptr;
    }
    AEffect* effect = temporary.effect;
    if (effect == nullptr)
        return AAX_ERROR_NULL_OBJECT;

    const std::string product = effectString(effect, effGetProductString);
    const std::string vendor = effectString(effect, effGetVendorString);
    char effectId[1024];
    // Each string holds at most 255 characters, so the longest ID is 4 + 255 + 1 + 255 + 8 = 523
    // characters and fits without being cut.
    std::snprintf(effectId, sizeof effectId, "com.%s.%s.vst2aax", vendor.c_str(), product.c_str());

    AAX_Result result = AAX_SUCCESS;
    AAX_VEffectDescriptor* descriptor = collection->NewDescriptor();
    if (descriptor == nullptr) {
        result = AAX_ERROR_NULL_OBJECT;
    } else {
        result = VST2AAX_DescribeEffect(*descriptor, effect);
        if (result == AAX_SUCCESS)
            collection->AddEffect(effectId, descriptor);
    }
    collection->SetManufacturerName(vendor.c_str());
    collection->AddPackageName(product.c_str());
    collection->SetPackageVersion(static_cast<uint32_t>(effect->dispatcher(effect, effGetVendorVersion, 0, 0,
                                                                           nullptr, 0.0f)));

    if (result == AAX_SUCCESS) {
        *pluginDefinition = nullptr;
        // QueryInterface hands the caller a reference of its own, as in COM, so the definition
        // does not depend on the collection wrapper, which is destroyed on return.
        IACFUnknown* hostCollection = collection->GetIUnknown();
        if (hostCollection == nullptr ||
            hostCollection->QueryInterface(AaxIds::IID_PluginDefinition, reinterpret_cast<void**>(pluginDefinition)) !=
                ACF_OK)
            result = AAX_ERROR_NULL_OBJECT;
    }
    return result;
}
