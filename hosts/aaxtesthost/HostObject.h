#pragma once
// The base of the test host's objects: reference counting and the interface query of one host
// interface. The host interface's slots come first; the object's own additions (the destructor
// among them) follow them in the table.
#include "hosts/aax/AaxHostInterfaces.h"

#include <atomic>
#include <initializer_list>
#include <vector>

// A slot the plug-in never calls.
#define AAX_HOST_PLACEHOLDER(n)                                                                            \
    ACFRESULT Reserved##n() override { return AAX_ERROR_UNIMPLEMENTED; }

namespace AaxTestHost {

template <class Interface>
class HostObject : public Interface {
public:
    // Starts with one reference, the creator's.
    explicit HostObject(std::initializer_list<acfUID> ids) : ids_(ids) {}

    ACFRESULT QueryInterface(const acfUID& iid, void** out) override
    {
        if (out == nullptr)
            return ACF_E_POINTER;
        for (const acfUID& id : ids_)
            if (id == iid) {
                *out = static_cast<Interface*>(this);
                AddRef();
                return ACF_OK;
            }
        *out = nullptr;
        return ACF_E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    uint32_t Release() override
    {
        const uint32_t count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
            delete this;
        return count;
    }
    uint32_t RefCount() const { return refs_.load(std::memory_order_acquire); }

protected:
    virtual ~HostObject() = default;

private:
    std::vector<acfUID> ids_;
    std::atomic<uint32_t> refs_{1};
};

// Holds one reference to a host object.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* adopted) : p_(adopted) {}
    Ref(const Ref& other) : p_(other.p_)
    {
        if (p_ != nullptr)
            p_->AddRef();
    }
    Ref& operator=(const Ref& other)
    {
        if (other.p_ != nullptr)
            other.p_->AddRef();
        reset();
        p_ = other.p_;
        return *this;
    }
    ~Ref() { reset(); }
    void reset()
    {
        if (p_ != nullptr)
            p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace AaxTestHost
