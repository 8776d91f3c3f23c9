#pragma once
// A runnable carrying one event firing: the event (borrowed), the sender and a copy of the
// argument. Running it raises the event on the running thread (the main thread, when it is
// posted to the global events queue).
#include <Poco/BasicEvent.h>
#include <Poco/Runnable.h>

#include <type_traits>
#include <utility>

template <class T, class TEvent = Poco::BasicEvent<T>>
class EventRunnableAdaptor : public Poco::Runnable {
public:
    using Argument = std::remove_cv_t<T>;

    EventRunnableAdaptor(TEvent& event, const void* sender, Argument argument)
        : event_(&event), sender_(sender), argument_(std::move(argument))
    {
    }

    void run() override { event_->notify(sender_, argument_); }

    TEvent& event() const { return *event_; }
    const void* sender() const { return sender_; }
    const Argument& argument() const { return argument_; }

private:
    TEvent* event_;
    const void* sender_;
    Argument argument_;
};
