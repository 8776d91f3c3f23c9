#pragma once
// Creator tables keyed by type id: modules are saved under their type id and made again from it.
//
// A Factory maps ids to {creator, a copy of the class's descriptor}. The first registration of an
// id stays; a later one with the same id is discarded. An id without an entry goes to the
// fallback creator (the global factories' fallback makes nothing). Registration happens on the
// main thread before anything is created; the entries are not guarded.
//
// GlobalFactory is one process-wide Factory per product type, made on first use and destroyed
// with the other singletons (framework/core/Executionner.h).

#include "framework/core/Executionner.h"

#include <map>
#include <string>
#include <utility>

namespace Sunfold {

template <class T, class Info, class Key = std::string, class Context = void*, class Arg = std::string>
class Factory {
public:
    using ProductType = T;
    using InfoType = Info;
    using KeyType = Key;
    using ContextType = Context;
    using ArgType = Arg;
    using Creator = T* (*)(Context context, Arg argument);

    struct Entry {
        Creator creator = nullptr;
        Info info;
    };

    explicit Factory(Creator fallback = nullptr) : fallback_(fallback) {}
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;
    virtual ~Factory() = default;

    // False (and nothing changes) when the id is already registered.
    bool registerClass(const Key& id, Creator creator, const Info& info)
    {
        return entries_.emplace(id, Entry{creator, info}).second;
    }

    // The entry's creator, else the fallback; null when neither makes anything.
    T* create(Context context, const Key& id, const Arg& argument) const
    {
        auto found = entries_.find(id);
        Creator creator = found != entries_.end() ? found->second.creator : fallback_;
        return creator ? creator(context, Arg(argument)) : nullptr;
    }

    bool isRegistered(const Key& id) const { return entries_.find(id) != entries_.end(); }

    // The descriptor registered with the id, or the fallback descriptor (empty texts).
    const Info& getInfo(const Key& id) const
    {
        auto found = entries_.find(id);
        return found != entries_.end() ? found->second.info : fallbackInfo_;
    }

    const std::map<Key, Entry>& getEntries() const { return entries_; }

private:
    std::map<Key, Entry> entries_;
    Creator fallback_;
    Info fallbackInfo_{};
};

template <class T, class Info, class Key = std::string, class Context = void*, class Arg = std::string>
class GlobalFactory : public Factory<T, Info, Key, Context, Arg> {
public:
    GlobalFactory() : Factory<T, Info, Key, Context, Arg>(nullptr) {}

    static GlobalFactory* instance(bool onlyLook = false) { return Executionner<GlobalFactory>::instance(onlyLook); }
};

// The creator of class C for a factory of T: new C(context, argument).
template <class C, class T, class Context, class Arg = std::string>
T* createInstance(Context context, Arg argument)
{
    return new C(context, std::move(argument));
}

} // namespace Sunfold
