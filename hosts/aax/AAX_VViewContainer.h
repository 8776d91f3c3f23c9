#pragma once
// The wrapper of the host's view container, asked of the unknown the host hands the GUI object.
// Without the interface: type 0, no window, no modifiers, mouse calls -20009.
#include "hosts/aax/AaxHostInterfaces.h"

class AAX_VViewContainer {
public:
    explicit AAX_VViewContainer(IACFUnknown* unknown);
    ~AAX_VViewContainer();
    AAX_VViewContainer(const AAX_VViewContainer&) = delete;
    AAX_VViewContainer& operator=(const AAX_VViewContainer&) = delete;

    int32_t GetType();
    void* GetPtr();
    ACFRESULT GetModifiers(uint32_t* modifiers);
    ACFRESULT SetViewSize(AAX_Point& size);
    ACFRESULT HandleParameterMouseDown(const char* id, uint32_t modifiers);
    ACFRESULT HandleParameterMouseDrag(const char* id, uint32_t modifiers);
    ACFRESULT HandleParameterMouseUp(const char* id, uint32_t modifiers);

private:
    AAX_IACFViewContainer* container_ = nullptr;
};
