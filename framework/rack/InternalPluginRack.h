#pragma once
// An ordered list of modules of one kind under its own lock: the processing order and the saved
// order. The render walks a rack under its lock on the audio thread; everything that changes the
// list takes the same lock, so a module never enters or leaves a rack while it is being rendered.
// The number of modules is also kept outside the lock, so the render passes an empty rack by
// without taking it (a module added meanwhile is visited from the next walk on).
//
// The lock is held only for short, bounded work on the list itself: modules are created, attached,
// read, detached and destroyed outside it (destroying a module may take its instrument's lock,
// which always comes before any rack lock). No operation holds two rack locks at once.
//
// The rack does not own its modules by itself: its owner empties it with destruction (clear(true))
// before destroying it.
//
// T is a module class with the operations of Sunfold::InternalPlugin; the engine's racks add what
// their modules need (reference texts, sub-voices).

#include "framework/json/Serializable.h"

#include <Poco/Mutex.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Sunfold {

class IVoice;
class LocalEvents;

template <class T>
class InternalPluginRack : public Serializable {
public:
    using ModuleType = T;

    InternalPluginRack() = default;
    InternalPluginRack(const InternalPluginRack&) = delete;
    InternalPluginRack& operator=(const InternalPluginRack&) = delete;
    ~InternalPluginRack() override = default;

    // Called after every change of the list (add, remove, clear, move).
    virtual void racksChanged() {}
    virtual void setEvents(LocalEvents* hub) { events_ = hub; }
    virtual void attachAll(LocalEvents* hub)
    {
        setEvents(hub);
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_)
            m->attachToEvents(hub);
    }
    virtual void detachAll()
    {
        {
            Poco::Mutex::ScopedLock lock(lock_);
            for (T* m : modules_)
                m->detachFromEvents();
        }
        setEvents(nullptr);
    }
    virtual void notifyAll(int code)
    {
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_)
            m->notify(code);
    }
    // A new module of type id with that uid, not yet in the list; null when it cannot be made.
    virtual T* createModule(const std::string& id, const std::string& uid) = 0;

    // An array of the modules' full states, in rack order.
    void write(picojson::value& v) override
    {
        picojson::array states;
        {
            Poco::Mutex::ScopedLock lock(lock_);
            states.reserve(modules_.size());
            for (T* m : modules_) {
                picojson::value state(picojson::object_type);
                m->write(state);
                states.push_back(std::move(state));
            }
        }
        v = picojson::value(std::move(states));
    }

    // Replaces every module by those of the array: one per object element with a "path" that a
    // module can be made of and that the module accepts. Other elements are skipped. False (and
    // nothing changes) for a value that is not an array.
    bool read(const picojson::value& v) override
    {
        if (!v.is<picojson::array>())
            return false;
        const picojson::array& states = v.get<picojson::array>();
        clear(true, static_cast<int>(states.size()));
        for (const picojson::value& state : states) {
            if (!state.is<picojson::object>())
                continue;
            const picojson::value& path = state.get("path");
            if (!path.is<std::string>())
                continue;
            const picojson::value& uid = state.get("uid");
            T* module = createModule(path.get<std::string>(), uid.is<std::string>() ? uid.get<std::string>() : "");
            if (!module)
                continue;
            bool read = false;
            try {
                read = module->read(state);
            } catch (...) {
                // A module that could not be made whole (its memory refused) goes with what it holds.
                destroy(module);
                throw;
            }
            if (!read) {
                destroy(module);
                continue;
            }
            Poco::Mutex::ScopedLock lock(lock_);
            modules_.push_back(module);
            countChanged();
        }
        return true;
    }

    // Appends the module; its index.
    int add(T* module)
    {
        int index;
        {
            Poco::Mutex::ScopedLock lock(lock_);
            modules_.push_back(module);
            countChanged();
            index = static_cast<int>(modules_.size()) - 1;
        }
        racksChanged();
        return index;
    }

    // A new module of type id named after its class, appended; null when it cannot be made.
    T* createAndAdd(const std::string& id, const std::string& uid)
    {
        T* module = createModule(id, uid);
        if (!module)
            return nullptr;
        module->setInstanceName(module->getPluginName());
        add(module);
        return module;
    }

    // Takes the first module with that uid out of the list; with destroy it is detached and deleted
    // (after it left the list). False when no module has the uid.
    bool removeByUid(const std::string& uid, bool destroyModule)
    {
        T* module = takeOut(uid);
        if (!module)
            return false;
        if (destroyModule)
            destroy(module);
        racksChanged();
        return true;
    }

    // Takes the first module with that uid out of the list and leaves it to the caller (still
    // attached); null when no module has the uid.
    T* takeOutByUid(const std::string& uid)
    {
        T* module = takeOut(uid);
        if (module)
            racksChanged();
        return module;
    }

    // Takes every module out of the list, in order, and leaves them to the caller.
    std::vector<T*> takeAll()
    {
        std::vector<T*> old;
        {
            Poco::Mutex::ScopedLock lock(lock_);
            old.swap(modules_);
            countChanged();
        }
        racksChanged();
        return old;
    }

    // The rack holds the modules given, in order, and the vector the modules it held: both lists
    // trade places under the rack's lock, allocating nothing.
    void exchange(std::vector<T*>& modules)
    {
        {
            Poco::Mutex::ScopedLock lock(lock_);
            modules_.swap(modules);
            countChanged();
        }
        racksChanged();
    }

    T* findByUid(const std::string& uid) const
    {
        return findFirst([&uid](T* m) { return m->getUid() == uid; });
    }

    T* findByInstanceName(const std::string& name) const
    {
        return findFirst([&name](T* m) { return m->getInstanceName() == name; });
    }

    // Empties the list (with destroy, every module is detached and released, in order) and makes
    // room for reserve modules.
    void clear(bool destroyModules, int reserve)
    {
        std::vector<T*> old;
        {
            Poco::Mutex::ScopedLock lock(lock_);
            old.swap(modules_);
            countChanged();
            modules_.reserve(static_cast<std::size_t>(std::max(0, reserve)));
        }
        if (destroyModules) {
            for (T* m : old) {
                m->detachView();
                m->detachFromEvents();
                m->release();
            }
        }
        racksChanged();
    }

    void collectUids(std::vector<std::string>& uids) const
    {
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_)
            uids.push_back(m->getUid());
    }

    // Control tick of every module in order.
    void tickAll()
    {
        if (isEmpty())
            return;
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_)
            m->controlTick();
    }

    // Whether no module's control ticks would change anything (see InternalPlugin). Throws only
    // when the rack's lock fails.
    bool ticksChangeNothing()
    {
        if (isEmpty())
            return true;
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_)
            if (!m->controlTicksChangeNothing())
                return false;
        return true;
    }

    // Moves the first module with that uid to the end of the target rack; it stays attached.
    // Null (and nothing changes) when no module has the uid.
    T* moveByUid(const std::string& uid, InternalPluginRack& target)
    {
        T* module = takeOut(uid);
        if (!module)
            return nullptr;
        module->detachView();
        racksChanged();
        target.add(module);
        return module;
    }

    // Appends "[uid]" of every module to the text, separated by ","; count is the running number of
    // references already in the text.
    void appendReferences(std::string& text, int& count) const
    {
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_) {
            if (count > 0)
                text += ",";
            text += m->getReferenceText();
            ++count;
        }
    }

    // Starts a voice of every module for one note, except bypassed modules without a parent
    // module; every voice started is appended to the list (which must have room: nothing is
    // allocated when it has).
    template <class List>
    void startSubVoices(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, IVoice* owner, List& voices)
    {
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_) {
            if (m->isBypassed() && !m->getParentModule())
                continue;
            if (IVoice* voice = m->startVoice(note, velocity, channel, owner))
                voices.push_back(voice);
        }
    }

    // Calls f(module) for every module in order, under the lock.
    template <class F>
    void forEach(F&& f) const
    {
        Poco::Mutex::ScopedLock lock(lock_);
        for (T* m : modules_)
            f(m);
    }

    LocalEvents* getEvents() const { return events_; }
    std::size_t size() const
    {
        Poco::Mutex::ScopedLock lock(lock_);
        return modules_.size();
    }
    // The module at an index, or null outside the list.
    T* at(std::size_t index) const
    {
        Poco::Mutex::ScopedLock lock(lock_);
        return index < modules_.size() ? modules_[index] : nullptr;
    }
    // Without the lock: whether the rack held no module at its last change. A walk may skip an
    // empty rack without taking the lock.
    bool isEmpty() const noexcept { return count_.load(std::memory_order_acquire) == 0; }
    Poco::Mutex& getLock() const { return lock_; }
    // The list itself, for walks that hold getLock().
    const std::vector<T*>& modules() const { return modules_; }

protected:
    // Detaches and deletes a module that is in no list.
    static void destroy(T* module)
    {
        module->detachView();
        module->detachFromEvents();
        delete module;
    }

    // The first module that matches, or null.
    template <class Match>
    T* findFirst(Match&& match) const
    {
        Poco::Mutex::ScopedLock lock(lock_);
        auto found = std::find_if(modules_.begin(), modules_.end(), match);
        return found == modules_.end() ? nullptr : *found;
    }

    T* takeOut(const std::string& uid)
    {
        Poco::Mutex::ScopedLock lock(lock_);
        auto found = std::find_if(modules_.begin(), modules_.end(), [&uid](T* m) { return m->getUid() == uid; });
        if (found == modules_.end())
            return nullptr;
        T* module = *found;
        modules_.erase(found);
        countChanged();
        return module;
    }

    // After every change of the list, under the lock.
    void countChanged() noexcept { count_.store(modules_.size(), std::memory_order_release); }

    LocalEvents* events_ = nullptr;
    mutable Poco::Mutex lock_;
    std::vector<T*> modules_;
    std::atomic<std::size_t> count_{0};
};

} // namespace Sunfold
