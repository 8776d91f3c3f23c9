#pragma once
// An object that is made on first use and never destroyed, kept in static storage rather than on
// the heap: it outlives every static destructor that may still reach it, and when a host unloads
// the plug-in library it goes with the library's memory instead of being left behind as a leak.
//
//   static Sunfold::Immortal<std::mutex> lock;   // lock.get()
#include <new>
#include <utility>

namespace Sunfold {

template <class T>
class Immortal {
public:
    template <class... Args>
    explicit Immortal(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace Sunfold
