#pragma once

// Process-wide lazy singletons and the one teardown list that destroys them.
//
// A service T is reached through Executionner<T>::instance(onlyLook). The first call
// that does not only look creates T, publishes it and appends an Executionner<T>
// holder to the teardown list. destroyExecutionners(nullptr) destroys every holder
// newest first (a service may use older services from its destructor); a getter
// called afterwards simply creates its service again.
//
// Getters are safe to call from several threads at once: the published pointer is
// atomic and creation of one service is serialised, so two threads making the first
// call together get the same object and exactly one holder is registered.

#include "framework/core/Immortal.h"

#include <atomic>
#include <cstddef>
#include <mutex>

class IExecutionner
{
public:
    virtual ~IExecutionner() = default;

    // The singleton this holder stands for (created when it is absent).
    virtual void* instance() = 0;
};

// Appends a holder to the teardown list (the list takes ownership).
void registerExecutionner(IExecutionner* holder);

// With nullptr: destroys every registered holder, newest first, and empties the list.
// Holders registered by destructors while this runs are destroyed as well.
// With an instance: destroys the first holder whose instance() is that pointer and
// removes it, keeping the order of the others; nothing happens when none matches.
void destroyExecutionners(void* instance = nullptr);

// At process exit: releases the list's storage; singletons still alive stay alive.
void freeExecutionnerList();

// Number of holders in the teardown list.
std::size_t registeredExecutionnerCount();

template <class T>
class Executionner final : public IExecutionner
{
public:
    // The singleton, created on first use unless onlyLook is true (then it may be
    // null). A constructor that throws leaves the service absent and registers nothing.
    static T* instance(bool onlyLook)
    {
        T* existing = slot().load(std::memory_order_acquire);
        if (existing || onlyLook)
            return existing;

        // Recursive: constructing T may need T's getter to look (onlyLook) without
        // blocking, and other services' getters, which have their own lock.
        std::lock_guard<std::recursive_mutex> lock(creationMutex());
        existing = slot().load(std::memory_order_acquire);
        if (existing)
            return existing;
        T* created = new T();
        slot().store(created, std::memory_order_release);
        registerExecutionner(new Executionner<T>());
        return created;
    }

    void* instance() override { return instance(false); }

    ~Executionner() override
    {
        std::lock_guard<std::recursive_mutex> lock(creationMutex());
        // The pointer stays valid while the destructor runs, so that anything the
        // destructor calls sees the service it belongs to rather than a new one.
        delete slot().load(std::memory_order_acquire);
        slot().store(nullptr, std::memory_order_release);
    }

private:
    Executionner() = default;

    static std::atomic<T*>& slot()
    {
        static std::atomic<T*> pointer{nullptr};
        return pointer;
    }

    // Never destroyed, so that a getter reached during static destruction still works.
    static std::recursive_mutex& creationMutex()
    {
        static Sunfold::Immortal<std::recursive_mutex> mutex;
        return mutex.get();
    }
};
