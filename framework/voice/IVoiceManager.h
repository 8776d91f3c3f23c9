#pragma once
// The voice allocator of a module: a pool of voices made in advance and a list of active ones. MIDI
// is fanned out to the matching active voices; render asks every active voice to render and puts
// finished ones back into the pool. Nothing is allocated after construction. The base never steals:
// with an empty pool a note is dropped unless createVoice supplies a voice.
//
// Not thread-safe: a manager is used on one thread at a time (the audio thread while attached).
// Channels above 15 have no sustain state: for them the pedal is always up.
//
// The observable value is the number of active voices.

#include "framework/pool/LockFreePtrPool.h"
#include "framework/voice/IVoice.h"
#include "framework/voice/Observable.h"

#include <Poco/Mutex.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Sunfold {

class IVoiceManager : public Observable<int> {
public:
    static constexpr uint8_t kAllChannels = 255;
    static constexpr int kNumChannels = 16;

    IVoiceManager(int numOutputs, int capacity);
    ~IVoiceManager() override;
    IVoiceManager(const IVoiceManager&) = delete;
    IVoiceManager& operator=(const IVoiceManager&) = delete;

    // Clears count frames from offset of the first numOutputs buffers, then renderAdding.
    virtual bool renderReplacing(float** inputs, float** outputs, int offset, int count);
    // Renders every active voice; a mono voice on a multi-channel module gets its channels copied
    // cyclically into the others. True while a voice is still active.
    virtual bool renderAdding(float** inputs, float** outputs, int offset, int count);
    // Called by noteOn when the pool is empty; the base makes none.
    virtual IVoice* createVoice(uint8_t note, uint8_t velocity, uint8_t channel);
    virtual int getVoiceLimit() { return -1; }
    virtual int getUsageAlertThreshold() { return pool_.getCapacity() / 2; }
    // Called before a voice is added while at least getUsageAlertThreshold() are active.
    virtual void voicesUsageAlert() {}
    virtual void resetVoices();
    virtual void parameterChanged(int index, float value);
    // Takes a free voice (or createVoice's), starts it with the owner, gives it the note (a velocity
    // read as signed 8 bits that is not positive starts a voice that is released at once) and lists
    // it. Null when no voice is available.
    virtual IVoice* noteOn(uint8_t note, uint8_t velocity, uint8_t channel, IVoice* owner);
    // Releases the gated voices of that note and channel, or marks them held while the pedal is down.
    virtual void noteOff(uint8_t note, uint8_t velocity, uint8_t channel);
    // Releases the voices of the channel, or of every channel for kAllChannels.
    virtual void allNotesOff(uint8_t channel);
    virtual void pitchBend(uint8_t channel, float value);
    virtual void sustainPedal(uint8_t channel, bool down);
    // The base kills every active voice at the next render; the argument is for subclasses.
    virtual void stopAllVoices(bool immediately);
    // Stops the voice and moves it back into the pool; does not touch the active list.
    virtual void releaseVoice(IVoice* voice);

    // Lists a started voice (alerting first when usage is high); a full list keeps it out.
    void activateVoice(IVoice* voice);
    // immediately: every active voice is stopped and pooled now; else each is killed at next render.
    void stopVoices(bool immediately);

    // Stops and pools a voice of the active list; other voices are left alone.
    void finishVoice(IVoice* voice);
    // Removes the most recently freed voice from the pool without starting or listing it.
    IVoice* takeFreeVoice();
    // Gives a voice made for this manager to its pool (which owns it from then on).
    bool adoptVoice(IVoice* voice);
    // The next start or release stamp.
    int32_t nextStamp() { return ++stampCounter_; }

    int getNumOutputs() const { return numOutputs_; }
    int getCapacity() const { return capacity_; }
    int getActiveCount() const { return activeCount_; }
    IVoice* getActiveVoice(int i) const { return active_[i]; }
    int getFreeCount() const { return pool_.getFreeCount(); }
    // Calls f(voice, inUse) for every voice of the pool, free or in use (nothing is allocated).
    template <typename F>
    void forEachVoice(F&& f)
    {
        const int n = pool_.getSize();
        for (int i = 0; i < n; ++i)
            f(pool_.at(i), i >= pool_.getFreeCount());
    }
    bool isSustained(uint8_t channel) const { return channel < kNumChannels && sustain_[channel]; }

protected:
    void removeActiveAt(int index) { active_[index] = active_[--activeCount_]; }
    void publishActiveCount()
    {
        setValue(activeCount_);
        notifyObservers();
    }

    int32_t numOutputs_;
    int32_t stampCounter_ = 0;
    int32_t capacity_;
    int32_t activeCount_ = 0;
    std::unique_ptr<IVoice*[]> active_;
    LockFreePtrPool<IVoice, Poco::NullMutex> pool_;
    bool sustain_[kNumChannels] = {};
};

// A manager whose pool holds capacity voices of class V, each made with the owning module.
template <typename V>
class VoiceManager : public IVoiceManager {
public:
    VoiceManager(InternalSynth* owner, int numOutputs, int capacity) : IVoiceManager(numOutputs, capacity)
    {
        made_.reserve(static_cast<std::size_t>(capacity > 0 ? capacity : 0));
        for (int i = 0; i < capacity; ++i) {
            V* voice = new V(owner);
            adoptVoice(voice);
            made_.push_back(voice);
        }
    }

    // Every voice of the pool, in the order it was made. The list never changes (taking and freeing
    // voices only reorders the pool), so the owner's main thread may walk it while the audio thread
    // plays the voices; what it may touch of a voice is the voice's own affair.
    const std::vector<V*>& madeVoices() const { return made_; }

private:
    std::vector<V*> made_;
};

} // namespace Sunfold
