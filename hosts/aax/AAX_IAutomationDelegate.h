#pragma once
// What a parameter tells the host's automation: registration, set-value requests, the current
// value, touch and release. The library's implementation is AAX_VAutomationDelegate.
#include "hosts/aax/AaxTypes.h"

class AAX_IAutomationDelegate {
public:
    virtual ~AAX_IAutomationDelegate() = default;
    virtual AAX_Result RegisterParameter(const char* id) = 0;
    virtual AAX_Result UnregisterParameter(const char* id) = 0;
    virtual AAX_Result PostSetValueRequest(const char* id, double normalized) const = 0;
    virtual AAX_Result PostCurrentValue(const char* id, double normalized) const = 0;
    virtual AAX_Result PostTouchRequest(const char* id) = 0;
    virtual AAX_Result PostReleaseRequest(const char* id) = 0;
};
