#pragma once
// The component model under every AAX interface: interface ids, result codes and IACFUnknown.
// Our own definitions; the numeric values and the layout are what an AAX host expects on x86-64.
#include <cstdint>
#include <cstring>

using ACFRESULT = int32_t;

// A 128-bit interface or class id, {Data1-Data2-Data3-Data4[0..1]-Data4[2..7]} as usually written.
struct acfUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(acfUID) == 16);

inline bool operator==(const acfUID& a, const acfUID& b)
{
    return std::memcmp(&a, &b, sizeof(acfUID)) == 0;
}

// Result codes of the component model.
constexpr ACFRESULT ACF_OK = 0;
constexpr ACFRESULT ACF_E_NOINTERFACE = static_cast<ACFRESULT>(0x80000004u);
constexpr ACFRESULT ACF_E_POINTER = static_cast<ACFRESULT>(0x80000005u);
constexpr ACFRESULT ACF_E_UNEXPECTED = static_cast<ACFRESULT>(0x8000FFFFu);

// The root interface. Slots 0, 1, 2. No virtual destructor: an object's life ends through Release.
class IACFUnknown {
public:
    virtual ACFRESULT QueryInterface(const acfUID& iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IACFUnknown() = default;
};

// The host's object factory, asked of the host unknown. Slot 3.
class IACFComponentFactory : public IACFUnknown {
public:
    virtual ACFRESULT CreateInstance(IACFUnknown* outer, const acfUID& classId, const acfUID& iid, void** out) = 0;

protected:
    ~IACFComponentFactory() = default;
};

// The exception the library throws when a host answer leaves it without an object it needs.
struct AcfError {
    ACFRESULT result;
};

// A reference-holding pointer to a host interface: releases what it holds.
template <class T>
class AcfPtr {
public:
    AcfPtr() = default;
    explicit AcfPtr(T* adopted) : p_(adopted) {}
    ~AcfPtr() { reset(); }
    AcfPtr(const AcfPtr&) = delete;
    AcfPtr& operator=(const AcfPtr&) = delete;

    void reset()
    {
        if (p_ != nullptr)
            p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For a query's out argument; releases what was held.
    void** out()
    {
        reset();
        return reinterpret_cast<void**>(&p_);
    }

private:
    T* p_ = nullptr;
};
