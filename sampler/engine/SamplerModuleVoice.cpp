#include "sampler/engine/SamplerModuleVoice.h"

#include "sampler/engine/SamplerEngine.h"
#include "sampler/engine/SamplerVoice.h"

#include <algorithm>
#include <utility>

namespace Krv::Sampler {

Voice::Voice(Sunfold::InternalSynth* module) : OscVoice(module) {}

Voice::~Voice()
{
    releasePlayers();
}

Engine* Voice::getEngine() const
{
    return static_cast<Engine*>(getModule());
}

void Voice::start()
{
    releasePlayers();
    startedByNoteOn_ = false;
    selectionDeferred_ = false;
    layerPitch_ = startingPitchBendRatio();
    OscVoice::start();
}

void Voice::noteOn(std::uint8_t channel, std::uint8_t noteNumber, std::uint8_t velocityValue)
{
    OscVoice::noteOn(channel, noteNumber, velocityValue);
    releasePlayers();
    leaveAudition();
    audition_ = getEngine()->takeStartingAudition();
    startedByNoteOn_ = true;
    // A layer voice makes the note's links after its sub-voices' note-ons, then tells them.
    selectionDeferred_ = owner != nullptr;
    if (!selectionDeferred_)
        getEngine()->selectRegions(*this, 0);
}

void Voice::subVoiceStarted()
{
    OscVoice::subVoiceStarted();
    selectDeferredRegions();
}

void Voice::selectDeferredRegions() noexcept
{
    if (!selectionDeferred_)
        return;
    selectionDeferred_ = false;
    getEngine()->selectRegions(*this, 0);
}

void Voice::noteOff(std::uint8_t channel, std::uint8_t noteNumber, std::uint8_t velocityValue)
{
    OscVoice::noteOff(channel, noteNumber, velocityValue);
    note = noteNumber;
    // Inside a layer voice the layer starts a voice of its own for the release regions; only a
    // voice driven without one (or the one the layer started for the note-off) plays them here.
    if (startedByNoteOn_ && owner)
        return;
    getEngine()->selectRegions(*this, 1);
}

void Voice::parameterChanged(int index, float value)
{
    // The sampler's own parameters act at the next trigger only.
    if (index <= KrvOsc::kKeytrackHigh)
        OscVoice::parameterChanged(index, value);
}

void Voice::stop()
{
    OscVoice::stop();
    selectionDeferred_ = false;
    releasePlayers();
    leaveAudition();
}

void Voice::leaveAudition() noexcept
{
    if (audition_ != 0)
        getEngine()->auditionEnded(std::exchange(audition_, 0));
}

bool Voice::addPlayer(SamplerVoice* player) noexcept
{
    if (playerCount_ >= kMaxPlayers)
        return false;
    players_[playerCount_++] = player;
    return true;
}

void Voice::setPitchBendRatio(float ratio)
{
    layerPitch_ = ratio;
    updatePlayerRatios();
}

void Voice::pitchChanged(float ratio)
{
    pitchRatio = ratio;
    updatePlayerRatios();
}

void Voice::pitchShiftChanged(float ratio)
{
    pitchShiftRatio = ratio;
    updatePlayerRatios();
}

void Voice::glideChanged(float ratio)
{
    glideCurrent = ratio;
    updatePlayerRatios();
}

} // namespace Krv::Sampler

namespace Krv::Sampler {

bool Voice::render(float**, float** outputs, int offset, int count)
{
    getEngine()->currentSnapshot();
    selectDeferredRegions();
    if (playerCount_ == 0)
        return false;
    const Sunfold::IHostPlugin* offlineHost = getEngine()->offlineHost();
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    computeLevelGains(leftGain, rightGain);
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int done = 0; done < count && playerCount_ > 0;) {
        const int m = std::min(count - done, kChunk);
        std::fill_n(scratchLeft_, m, 0.0f);
        std::fill_n(scratchRight_, m, 0.0f);
        for (int i = 0; i < playerCount_;) {
            SamplerVoice* p = players_[i];
            if (p->render(scratchLeft_, scratchRight_, static_cast<uint32_t>(m), offlineHost)) {
                ++i;
                continue;
            }
            // The order of players does not matter: the last takes the place of the one that ended.
            players_[i] = players_[--playerCount_];
            p->finish();
        }
        for (int n = 0; n < m; ++n) {
            left[done + n] += scratchLeft_[n] * leftGain;
            right[done + n] += scratchRight_[n] * rightGain;
        }
        done += m;
    }
    return playerCount_ > 0;
}

void Voice::releasePlayers() noexcept
{
    while (playerCount_ > 0)
        players_[--playerCount_]->finish();
}

void Voice::updatePlayerRatios() noexcept
{
    for (int i = 0; i < playerCount_; ++i)
        players_[i]->setRatios(pitchRatio, pitchShiftRatio, glideCurrent, layerPitch_);
}

} // namespace Krv::Sampler
