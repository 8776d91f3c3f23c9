#pragma once
// The object model of the plug-in's ACF objects: reference counting, interface query and the
// process-wide count of live objects behind ACFCanUnloadNow.
//
// An object's primary interface forwards query, add reference and release to its outer unknown,
// which is the object's own private unknown; the private unknown calls the internal operations.
#include "hosts/aax/AcfUnknown.h"

#include <atomic>
#include <cstdint>

class CACFUnknown {
public:
    CACFUnknown();
    virtual ~CACFUnknown(); // lowers the live-object count
    CACFUnknown(const CACFUnknown&) = delete;
    CACFUnknown& operator=(const CACFUnknown&) = delete;

    virtual ACFRESULT InitializeInstance() { return ACF_OK; }
    virtual void FinalRelease() {}
    virtual void Delete() { delete this; }
    // The IACFUnknown id answers the private unknown; a derived object answers its own ids first.
    virtual ACFRESULT InternalQueryInterface(const acfUID& iid, void** out);
    virtual uint32_t InternalAddRef();
    virtual uint32_t InternalRelease();

    IACFUnknown* GetPrivateUnknown() { return &privateUnknown_; }
    IACFUnknown* GetOuterUnknown() const { return outerUnknown_; }
    uint32_t RefCount() const { return refCount_.load(std::memory_order_acquire); }

    // ACF objects alive in the process.
    static int32_t LiveObjects();

private:
    class PrivateUnknown final : public IACFUnknown {
    public:
        explicit PrivateUnknown(CACFUnknown& owner) : owner_(owner) {}
        ACFRESULT QueryInterface(const acfUID& iid, void** out) override
        {
            return owner_.InternalQueryInterface(iid, out);
        }
        uint32_t AddRef() override { return owner_.InternalAddRef(); }
        uint32_t Release() override { return owner_.InternalRelease(); }

    private:
        CACFUnknown& owner_;
    };

    std::atomic<uint32_t> refCount_{0};
    PrivateUnknown privateUnknown_{*this};
    IACFUnknown* outerUnknown_ = &privateUnknown_;
};

// The three IACFUnknown operations of a primary interface, forwarded to the outer unknown.
#define ACF_DECLARE_FORWARDING_UNKNOWN                                                                     \
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override                                       \
    {                                                                                                      \
        return GetOuterUnknown()->QueryInterface(iid, out);                                                \
    }                                                                                                      \
    uint32_t AddRef() override { return GetOuterUnknown()->AddRef(); }                                     \
    uint32_t Release() override { return GetOuterUnknown()->Release(); }
