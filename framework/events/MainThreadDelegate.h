#pragma once
// Hub subscriptions whose handlers take an outer lock (an instrument's lock) and which are added and
// removed while that lock is held. Poco's own delegates hold a mutex of their own around the handler
// call and take it again to disable themselves on removal, so such a handler and its removal would
// take the two locks in opposite orders. These delegates have no mutex: they are for events raised,
// subscribed and unsubscribed on the main thread only.
//
//   hub->moduleRemoved += Sunfold::mainThreadPriorityDelegate(this, &MyModule::onRemoved, 100);

#include <Poco/AbstractDelegate.h>
#include <Poco/AbstractPriorityDelegate.h>

namespace Sunfold {

template <class TObj, class TArgs, class TBase>
class MainThreadDelegateBase : public TBase {
public:
    using Method = void (TObj::*)(const void*, TArgs&);

    template <class... Extra>
    MainThreadDelegateBase(TObj* receiver, Method method, Extra... extra)
        : TBase(extra...), receiver_(receiver), method_(method)
    {
    }

    bool notify(const void* sender, TArgs& arguments) override
    {
        if (!receiver_)
            return false;
        (receiver_->*method_)(sender, arguments);
        return true;
    }
    bool equals(const Poco::AbstractDelegate<TArgs>& other) const override
    {
        const auto* o = dynamic_cast<const MainThreadDelegateBase*>(other.unwrap());
        return o && o->receiver_ == receiver_ && o->method_ == method_;
    }
    void disable() override { receiver_ = nullptr; }

protected:
    TObj* receiver_;
    Method method_;
};

template <class TObj, class TArgs>
class MainThreadDelegate : public MainThreadDelegateBase<TObj, TArgs, Poco::AbstractDelegate<TArgs>> {
public:
    using MainThreadDelegateBase<TObj, TArgs, Poco::AbstractDelegate<TArgs>>::MainThreadDelegateBase;
    Poco::AbstractDelegate<TArgs>* clone() const override { return new MainThreadDelegate(*this); }
};

template <class TObj, class TArgs>
class MainThreadPriorityDelegate
    : public MainThreadDelegateBase<TObj, TArgs, Poco::AbstractPriorityDelegate<TArgs>> {
public:
    MainThreadPriorityDelegate(TObj* receiver, void (TObj::*method)(const void*, TArgs&), int priority)
        : MainThreadDelegateBase<TObj, TArgs, Poco::AbstractPriorityDelegate<TArgs>>(receiver, method, priority)
    {
    }
    Poco::AbstractDelegate<TArgs>* clone() const override { return new MainThreadPriorityDelegate(*this); }
};

template <class TObj, class TArgs>
MainThreadDelegate<TObj, TArgs> mainThreadDelegate(TObj* receiver, void (TObj::*method)(const void*, TArgs&))
{
    return MainThreadDelegate<TObj, TArgs>(receiver, method);
}

template <class TObj, class TArgs>
MainThreadPriorityDelegate<TObj, TArgs> mainThreadPriorityDelegate(TObj* receiver,
                                                                   void (TObj::*method)(const void*, TArgs&),
                                                                   int priority)
{
    return MainThreadPriorityDelegate<TObj, TArgs>(receiver, method, priority);
}

} // namespace Sunfold
