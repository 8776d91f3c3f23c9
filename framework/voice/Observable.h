#pragma once
// A value with observers that hear of every change and of the value's end.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Sunfold {

template <typename T>
class Observable {
public:
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void valueChanged(const T* value) = 0;
        virtual void observableGone() = 0;
    };

    Observable() = default;
    explicit Observable(const T& value) : value_(value) {}
    virtual ~Observable()
    {
        forEachObserver([](Observer* o) { o->observableGone(); });
    }
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // Observers are added and removed outside the audio thread (this may allocate).
    void addObserver(Observer* o) { observers_.push_back(o); }
    void removeObserver(Observer* o) { observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end()); }
    size_t getNumObservers() const { return observers_.size(); }

    const T& getValue() const { return value_; }
    void setValue(const T& v) { value_ = v; }
    // Calls every observer with the current value. Observers may unsubscribe while being called:
    // the list is copied first (on the stack for up to 16 observers, so that notifying from the
    // audio thread allocates nothing in practice).
    void notifyObservers()
    {
        forEachObserver([this](Observer* o) { o->valueChanged(&value_); });
    }

private:
    template <typename F>
    void forEachObserver(F&& f)
    {
        const size_t n = observers_.size();
        if (n == 0)
            return;
        if (n <= kInlineObservers) {
            Observer* copy[kInlineObservers];
            std::copy(observers_.begin(), observers_.end(), copy);
            for (size_t i = 0; i < n; ++i)
                f(copy[i]);
        } else {
            const std::vector<Observer*> copy(observers_);
            for (Observer* o : copy)
                f(o);
        }
    }

    static constexpr size_t kInlineObservers = 16;
    T value_{};
    std::vector<Observer*> observers_;
};

} // namespace Sunfold
