#pragma once

// The framework's own delegate: a receiver, one of its member functions returning
// bool, and a disabled flag. The main timer and the deferred-call queues store copies
// of it; the bool answer tells the caller whether to keep the delegate.
//
//   Sunfold::Delegate<MyView> refresh(this, &MyView::onTimer);   // bool onTimer(void*&)

#include <Poco/AbstractDelegate.h>

#include <atomic>

namespace Sunfold
{

// What a delegate is found by in a table of many (the main timer's): equal delegates have the same
// key, so a lookup compares only the delegates of one key. Null: none (compared with every other
// delegate without a key).
class DelegateKey {
public:
    virtual const void* delegateKey() const = 0;

protected:
    ~DelegateKey() = default;
};

template <class TObj, class TArgs = void*>
class Delegate : public Poco::AbstractDelegate<TArgs>, public DelegateKey {
public:
    using NotifyMethod = bool (TObj::*)(TArgs&);

    Delegate() = default;

    Delegate(TObj* receiver, NotifyMethod method)
        : receiver_(receiver)
        , method_(method)
    {
    }

    Delegate(const Delegate& other)
        : Poco::AbstractDelegate<TArgs>(other)
        , receiver_(other.receiver_)
        , method_(other.method_)
        , disabled_(other.disabled_.load(std::memory_order_acquire))
    {
    }

    Delegate& operator=(const Delegate& other)
    {
        if (this != &other)
        {
            receiver_ = other.receiver_;
            method_ = other.method_;
            disabled_.store(other.disabled_.load(std::memory_order_acquire), std::memory_order_release);
        }
        return *this;
    }

    ~Delegate() override = default;

    // True without a call when there is no receiver or no member; false without a
    // call once disabled; otherwise the member's answer. The sender is not passed on.
    // g++'s vptr sanitizer wrongly reports a call through a member pointer that
    // points into a second base class (a valid call), so that check is off here.
    __attribute__((no_sanitize("vptr"))) bool notify(const void* /*sender*/, TArgs& arguments) override
    {
        if (!receiver_ || !method_)
            return true;
        if (disabled_.load(std::memory_order_acquire))
            return false;
        return (receiver_->*method_)(arguments);
    }

    // Same receiver and same member; the disabled flag does not matter.
    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* same = dynamic_cast<const Delegate*>(other.unwrap());
        return same && same->receiver_ == receiver_ && same->method_ == method_;
    }

    Poco::AbstractDelegate<TArgs>* clone() const override { return new Delegate(*this); }

    // Called by an event before it drops the delegate, so a notification already
    // under way does not call it any more (the flag is shared across threads).
    void disable() override { disabled_.store(true, std::memory_order_release); }

    const Poco::AbstractDelegate<TArgs>* unwrap() const override { return this; }

    bool isDisabled() const { return disabled_.load(std::memory_order_acquire); }
    TObj* receiver() const { return receiver_; }
    // Its receiver: equal delegates share it.
    const void* delegateKey() const override { return receiver_; }
    NotifyMethod method() const { return method_; }

private:
    TObj* receiver_ = nullptr;
    NotifyMethod method_ = nullptr;
    std::atomic<bool> disabled_{false};
};

} // namespace Sunfold
