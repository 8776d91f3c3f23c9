/*
 * Turns printf-style trace calls into calls on the host's service object. Set publishes one
 * process-wide wrapper and Get reads it; the static Trace formats only when a wrapper is there,
 * then hands the text to that wrapper's own Trace.
 */
#include "hosts/aax/AAX_CHostServices.h"

#include "hosts/aax/AaxIds.h"
#include "hosts/aax/AcfFactory.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// Not owned: Set just swaps the pointer, so whoever made the wrapper keeps it alive while a Trace
// may be using it.
std::atomic<AAX_VHostServices*> gHostServices{nullptr};
}

AAX_VHostServices::AAX_VHostServices(IACFUnknown* host)
    : services_(AcfFactory::createAs<AAX_IACFHostServices>(host, AaxIds::CLSID_HostServices,
                                                           AaxIds::IID_HostServices))
{
}

AAX_VHostServices::~AAX_VHostServices()
{
    if (services_ != nullptr)
        services_->Release();
}

ACFRESULT AAX_VHostServices::Trace(int32_t priority, const char* text)
{
    return services_ != nullptr ? services_->Trace(priority, text) : kAaxMissingInterface;
}

AAX_VHostServices* AAX_CHostServices::Get()
{
    return gHostServices.load(std::memory_order_acquire);
}

void AAX_CHostServices::Set(AAX_VHostServices* services)
{
    // Release pairs with the acquire in Get, so a thread that sees the pointer also sees the
    // wrapper fully built.
    gHostServices.store(services, std::memory_order_release);
}

AAX_Result AAX_CHostServices::Trace(int32_t priority, const char* format, ...)
{
    AAX_VHostServices* services = Get();
    if (services == nullptr)
        return AAX_SUCCESS;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return services->Trace(priority, text);
}
