#pragma once
// What modules use of their instrument: its lock, its list of buses and the modules-changed
// announcement.
//
// The lock: structural changes (patch reading, processing-level changes, voice managers and
// feedback plug-ins replaced, panel presets) hold it on the main thread; the audio thread only
// try-locks it around a whole block and skips the block when it is busy. It always comes before any
// rack lock. It is recursive, so a change made while a patch is being read under it takes it again.

#include <Poco/Mutex.h>

#include <vector>

namespace Krv {

class KrvPlugin;
class PluginEvents;

class KrvInstrument {
public:
    // Holds an instrument's lock for a scope; a null instrument holds nothing.
    class ScopedLock {
    public:
        explicit ScopedLock(KrvInstrument* instrument) : instrument_(instrument)
        {
            if (instrument_)
                instrument_->lock();
        }
        ~ScopedLock()
        {
            if (instrument_)
                instrument_->unlock();
        }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        KrvInstrument* instrument_;
    };

    KrvInstrument() = default;
    KrvInstrument(const KrvInstrument&) = delete;
    KrvInstrument& operator=(const KrvInstrument&) = delete;
    virtual ~KrvInstrument();

    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    // The audio side: true when the lock was free and is now held.
    bool tryLock() { return lock_.tryLock(); }

    // The instrument's buses (modules whose descriptor flags have the bus bit), not owned.
    void addBus(KrvPlugin* bus) { buses_.push_back(bus); }
    // Removes every occurrence of the module.
    void removeBus(KrvPlugin* bus);
    const std::vector<KrvPlugin*>& getBuses() const { return buses_; }

    // Raises the engine hub's modules-changed event with this instrument: at once on the main thread
    // unless deferred, otherwise posted to the main thread. Nothing without a hub.
    virtual void notifyModulesChanged(bool deferred = false);

    // The engine hub the instrument announces on.
    void setEngineEvents(PluginEvents* events) { engineEvents_ = events; }
    PluginEvents* getEngineEvents() const { return engineEvents_; }

private:
    Poco::Mutex lock_;
    std::vector<KrvPlugin*> buses_;
    PluginEvents* engineEvents_ = nullptr;
};

} // namespace Krv
