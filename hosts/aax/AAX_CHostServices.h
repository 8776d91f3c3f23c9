#pragma once
// The host services: the wrapper of the host's object, and the library-wide trace output through
// the one wrapper the library start-up keeps.
#include "hosts/aax/AaxHostInterfaces.h"

class AAX_VHostServices {
public:
    // Made through the host unknown's factory.
    explicit AAX_VHostServices(IACFUnknown* host);
    ~AAX_VHostServices();
    AAX_VHostServices(const AAX_VHostServices&) = delete;
    AAX_VHostServices& operator=(const AAX_VHostServices&) = delete;

    ACFRESULT Trace(int32_t priority, const char* text);

private:
    AAX_IACFHostServices* services_ = nullptr;
};

class AAX_CHostServices {
public:
    // The wrapper the library start-up made, or null. Set and cleared by the library's start-up
    // and shut-down only.
    static AAX_VHostServices* Get();
    static void Set(AAX_VHostServices* services);

    // Formats into 512 bytes (longer texts are cut) and hands the text to the host; 0 and nothing
    // without host services.
    static AAX_Result Trace(int32_t priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
};
