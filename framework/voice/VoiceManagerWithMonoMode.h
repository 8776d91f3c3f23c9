#pragma once
// A voice manager that steals by fading and plays in mono mode. Its voices (class V, an
// IVoiceWithFadeout) fade by their fadeGain and fadeStep; a voice sets its `fading` flag (here: the
// fade-out finished) when a fade-out reaches 0 and then reports false from render.
//
// Polyphony: when a note arrives while `polyphony` voices are active, one voice is faded out over
// 128 frames (the one released longest ago, else the one started first) while the new one starts.
// Mono mode (polyphony 1): a new key fades the playing voice out and parks it (heldBack) while its
// key is down; releasing the newer key brings the parked voice back with a 128-frame fade-in,
// keeping its note and state.
//
// Nothing is allocated after construction: heldBack is an intrusive list through the voices.
// Threads: like every manager, one thread at a time (the audio thread while attached; the main
// thread only under the owner's structural lock).

#include "framework/voice/IVoiceManager.h"

#include <cstdint>
#include <limits>

namespace Sunfold {

template <typename V>
class VoiceManagerWithMonoMode : public VoiceManager<V> {
public:
    static constexpr float kFadeStep = 1.0f / 128.0f;
    static constexpr std::uint64_t kDefaultPolyphony = 96;

    using Base = VoiceManager<V>;
    using Base::Base;
    ~VoiceManagerWithMonoMode() override { releaseListedVoices(); }

    int getVoiceLimit() override { return -1; }
    int getUsageAlertThreshold() override
    {
        return polyphony_ > static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                   ? std::numeric_limits<int>::max()
                   : static_cast<int>(polyphony_);
    }

    // Fades out one voice that is not fading out already: the released voice with the smallest
    // release stamp, else the voice with the smallest start stamp.
    void voicesUsageAlert() override
    {
        IVoiceWithFadeout* chosen = nullptr;
        for (int i = 0; i < this->activeCount_; ++i) {
            auto* v = fadeVoice(this->active_[i]);
            if (v->fadeStep > 0.0f || v->gate || v->releaseStamp == 0)
                continue;
            if (!chosen || stamp(v->releaseStamp) < stamp(chosen->releaseStamp))
                chosen = v;
        }
        if (!chosen) {
            for (int i = 0; i < this->activeCount_; ++i) {
                auto* v = fadeVoice(this->active_[i]);
                if (v->fadeStep > 0.0f)
                    continue;
                if (!chosen || (v->startStamp != 0 && stamp(v->startStamp) < stamp(chosen->startStamp)))
                    chosen = v;
            }
        }
        if (chosen)
            fadeOut(chosen);
    }

    IVoice* noteOn(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, IVoice* owner) override
    {
        IVoice* voice = Base::noteOn(note, velocity, channel, owner);
        if (!voice)
            return nullptr;
        if (isMono()) {
            monoVoice_ = static_cast<V*>(voice);
            return voice;
        }
        const int limit = getVoiceLimit();
        if (limit > 0 && this->activeCount_ >= limit) {
            // Only fades are set here: no voice leaves the active list during this walk.
            for (int i = 0; i < this->activeCount_; ++i) {
                auto* v = fadeVoice(this->active_[i]);
                if (v != voice && v->fadeStep <= 0.0f && v->isQuietRelease())
                    fadeOut(v);
            }
        }
        return voice;
    }

    void noteOff(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) override
    {
        Base::noteOff(note, velocity, channel);
        if (!isMono())
            return;
        for (IVoiceWithFadeout* v = heldHead_; v;) {
            IVoiceWithFadeout* next = v->heldNext;
            if (v->note == note && v->channel == channel) {
                unlistHeld(v);
                Base::releaseVoice(v);
            }
            v = next;
        }
        if (monoVoice_ && monoVoice_->note == note && monoVoice_->channel == channel) {
            monoVoice_ = nullptr;
            if (IVoiceWithFadeout* back = heldTail_) {
                unlistHeld(back);
                back->start();
                back->fadeGain = 0.0f;
                back->fadeStep = -kFadeStep;
                monoVoice_ = static_cast<V*>(back);
                this->activateVoice(back);
            }
        }
    }

    void allNotesOff(std::uint8_t channel) override
    {
        Base::allNotesOff(channel);
        releaseListedVoices();
    }

    // With fade: every voice not fading out fades out over 128 frames. Without: every active voice
    // is killed at the next render and the parked voices go at once.
    void stopAllVoices(bool fade) override
    {
        if (fade) {
            for (int i = 0; i < this->activeCount_; ++i) {
                auto* v = fadeVoice(this->active_[i]);
                if (v->fadeStep <= 0.0f)
                    fadeOut(v);
            }
            return;
        }
        this->stopVoices(false);
        releaseListedVoices();
    }

    // In mono mode a voice whose fade-out finished while its key is down is parked, keeping its
    // state; any other voice goes back to the pool.
    void releaseVoice(IVoice* voice) override
    {
        auto* v = fadeVoice(voice);
        if (isMono() && v->fading && v->gate && !v->kill)
            listHeld(v);
        else
            Base::releaseVoice(voice);
        if (voice == monoVoice_)
            monoVoice_ = nullptr;
    }

    // Every parked voice goes back to the pool.
    void releaseListedVoices()
    {
        while (IVoiceWithFadeout* v = heldHead_) {
            unlistHeld(v);
            Base::releaseVoice(v);
        }
    }

    void setPolyphony(std::uint64_t polyphony)
    {
        polyphony_ = polyphony;
        if (polyphony != 1)
            releaseListedVoices();
    }
    std::uint64_t getPolyphony() const { return polyphony_; }
    bool isMono() const { return polyphony_ == 1; }
    V* getMonoVoice() const { return monoVoice_; }
    int getHeldBackCount() const { return heldCount_; }
    // Calls f(voice) for every parked voice, oldest first.
    template <class F>
    void forEachHeldBack(F&& f)
    {
        for (IVoiceWithFadeout* v = heldHead_; v; v = v->heldNext)
            f(static_cast<V*>(v));
    }

protected:
    static IVoiceWithFadeout* fadeVoice(IVoice* voice) { return static_cast<V*>(voice); }
    static std::uint32_t stamp(std::int32_t s) { return static_cast<std::uint32_t>(s); }
    static void fadeOut(IVoiceWithFadeout* v)
    {
        v->fadeGain = 1.0f;
        v->fadeStep = kFadeStep;
    }

private:
    void listHeld(IVoiceWithFadeout* v)
    {
        v->heldPrevious = heldTail_;
        v->heldNext = nullptr;
        if (heldTail_)
            heldTail_->heldNext = v;
        else
            heldHead_ = v;
        heldTail_ = v;
        ++heldCount_;
    }
    void unlistHeld(IVoiceWithFadeout* v)
    {
        if (v->heldPrevious)
            v->heldPrevious->heldNext = v->heldNext;
        else
            heldHead_ = v->heldNext;
        if (v->heldNext)
            v->heldNext->heldPrevious = v->heldPrevious;
        else
            heldTail_ = v->heldPrevious;
        v->heldPrevious = nullptr;
        v->heldNext = nullptr;
        --heldCount_;
    }

    std::uint64_t polyphony_ = kDefaultPolyphony;
    V* monoVoice_ = nullptr;
    IVoiceWithFadeout* heldHead_ = nullptr;
    IVoiceWithFadeout* heldTail_ = nullptr;
    int heldCount_ = 0;
};

} // namespace Sunfold
