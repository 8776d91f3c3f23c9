/*
 * Counts the references of one object and the live objects of the process. A new object starts at
 * zero references, so its creator must add the first.
 */
#include "hosts/aax/CACFUnknown.h"

#include "hosts/aax/AaxIds.h"

namespace {
std::atomic<int32_t> gLiveObjects{0};
}

CACFUnknown::CACFUnknown()
{
    gLiveObjects.fetch_add(1, std::memory_order_acq_rel);
}

CACFUnknown::~CACFUnknown()
{
    gLiveObjects.fetch_sub(1, std::memory_order_acq_rel);
}

int32_t CACFUnknown::LiveObjects()
{
    return gLiveObjects.load(std::memory_order_acquire);
}

ACFRESULT CACFUnknown::InternalQueryInterface(const acfUID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    if (iid == AaxIds::IID_IACFUnknown) {
        *out = &privateUnknown_;
        InternalAddRef();
        return ACF_OK;
    }
    *out = nullptr;
    return ACF_E_NOINTERFACE;
}

uint32_t CACFUnknown::InternalAddRef()
{
    return refCount_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

uint32_t CACFUnknown::InternalRelease()
{
    // fetch_sub returns the old value, hence the minus one. The result is kept in a local because
    // refCount_ is gone once Delete has run.
    const uint32_t count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        FinalRelease();
        Delete();
    }
    return count;
}
