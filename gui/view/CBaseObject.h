#pragma once
// The reference-counted base of every object of the view layer.
//
// An object starts with one reference, owned by whoever made it. remember() adds one, forget()
// drops one and deletes the object with the last. A container owns the creation reference of the
// views added to it. GUI thread only: the count is not atomic.
#include "gui/view/ViewTypes.h"

#include <cstdint>
#include <cstring>

namespace VSTGUI {

// Messages of notify(). Receivers compare texts (std::strcmp), not pointers, so that a message
// written as a literal elsewhere is recognised too.
extern const char* const kMsgViewSizeChanged;

class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) : nbReference_(1) {}
    CBaseObject& operator=(const CBaseObject&) { return *this; }
    virtual ~CBaseObject() = default;

    virtual void remember() { ++nbReference_; }
    virtual void forget();
    std::int32_t getNbReference() const { return nbReference_; }

    virtual CMessageResult notify(CBaseObject* sender, const char* message);

    // The class name for type tests; every class that wants its own answers with
    // VSTGUI_CLASS_METHODS(Name, Base).
    virtual const char* getClassName() const { return "CBaseObject"; }
    virtual bool isTypeOf(const char* className) const { return std::strcmp(className, "CBaseObject") == 0; }

private:
    std::int32_t nbReference_ = 1;
};

// Keeps an object alive for a scope (one more reference while it lives).
class CBaseObjectGuard {
public:
    explicit CBaseObjectGuard(CBaseObject* object) : object_(object)
    {
        if (object_)
            object_->remember();
    }
    ~CBaseObjectGuard()
    {
        if (object_)
            object_->forget();
    }
    CBaseObjectGuard(const CBaseObjectGuard&) = delete;
    CBaseObjectGuard& operator=(const CBaseObjectGuard&) = delete;

private:
    CBaseObject* object_;
};

// An owning pointer to a reference-counted object: holds one reference while it points at it.
template <class T>
class SharedPointer {
public:
    SharedPointer() = default;
    // Adds a reference unless `adopt` is true (the creation reference is taken over).
    SharedPointer(T* object, bool adopt = false) : object_(object)
    {
        if (object_ && !adopt)
            object_->remember();
    }
    SharedPointer(const SharedPointer& other) : SharedPointer(other.object_) {}
    SharedPointer(SharedPointer&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    ~SharedPointer()
    {
        if (object_)
            object_->forget();
    }
    SharedPointer& operator=(const SharedPointer& other)
    {
        reset(other.object_);
        return *this;
    }
    SharedPointer& operator=(SharedPointer&& other) noexcept
    {
        if (this != &other) {
            if (object_)
                object_->forget();
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    void reset(T* object = nullptr)
    {
        if (object == object_)
            return;
        if (object)
            object->remember();
        if (object_)
            object_->forget();
        object_ = object;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }
    friend bool operator==(const SharedPointer& a, const SharedPointer& b) { return a.object_ == b.object_; }

private:
    T* object_ = nullptr;
};

} // namespace VSTGUI

// Class name and type test of a class derived from CBaseObject.
#define VSTGUI_CLASS_METHODS(name, parent)                                                                   \
    const char* getClassName() const override { return #name; }                                              \
    bool isTypeOf(const char* className) const override                                                       \
    {                                                                                                         \
        return std::strcmp(className, #name) == 0 || parent::isTypeOf(className);                             \
    }
