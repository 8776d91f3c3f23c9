#pragma once
// The AAX GUI object of one instance: shows the effect's own VST 2 editor in the native window of
// the host's view container (type 3: an X11 window id, passed to effEditOpen as a Linux VST 2 host
// passes its parent), and relays size, drawing, idle time, highlighting and parameter mouse
// gestures. Registered only for an effect with an editor. Called on the host's GUI thread.
#include "hosts/aax/AAX_VViewContainer.h"
#include "hosts/aax/AaxPluginInterfaces.h"
#include "hosts/aax/CACFUnknown.h"
#include "plugin/vst/VstInterface.h"

#include <memory>

class VST2AAX_Parameters;

class VST2AAX_GUI : public AAX_IEffectGUI, public CACFUnknown {
public:
    // The GUI creation procedure: the new object's unknown with one reference.
    static IACFUnknown* Create();

    ~VST2AAX_GUI() override;

    ACF_DECLARE_FORWARDING_UNKNOWN
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

    AAX_Result Initialize(IACFUnknown* effectParameters) override;
    AAX_Result Uninitialize() override;
    AAX_Result NotificationReceived(uint32_t, const void*, uint32_t) override { return AAX_SUCCESS; }
    AAX_Result SetViewContainer(IACFUnknown* viewContainer) override;
    AAX_Result GetViewSize(AAX_Point* size) const override;
    AAX_Result Draw(AAX_Rect* rect) override;
    AAX_Result TimerWakeup() override;
    AAX_Result ParameterUpdated(const char*) override { return AAX_SUCCESS; }
    AAX_Result GetCustomLabel(const char*, AAX_IString*) const override { return AAX_ERROR_NULL_OBJECT; }
    AAX_Result SetControlHighlightInfo(const char* id, bool highlighted, int32_t colour) override;

    // The effect asked for a new size: the container gets the editor's size.
    virtual void ResizeView();
    // The effect's 'v2ax' request: the host's parameter mouse handling for a VST 2 index.
    virtual bool HandleParameterMouse(int32_t index);
    virtual void CreateView();
    virtual void OpenEditorInWindow(void* window);

    void* Window() const { return window_; }

    static constexpr VstInt32 kVendorSpecificHighlight = vstFourCC('v', '2', 'a', '0');

private:
    VST2AAX_GUI() = default;

    AEffect* effect_ = nullptr;
    void* window_ = nullptr;
    VST2AAX_Parameters* parameters_ = nullptr; // holds a reference while set
    std::unique_ptr<AAX_VViewContainer> container_;
};
