/*
 * Plays one cycle of a waveform per voice and lets the user bend that cycle by dragging. The main
 * thread builds a complete definition from harmonics, publishes it by swapping one atomic pointer
 * and retires the old one; voices take a counted reference and notice a new pointer at their next
 * block. A retired definition is deleted on the main thread once no voice can hold or still be
 * fetching it. The work table keeps the undeformed cycle during a drag, so each preview starts
 * from the same source.
 */
#include "modules/osc/SingleCycleOsc.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/timer/MainTimer.h"

#include <algorithm>
#include <cmath>

namespace Krv::Osc {

namespace {

const char* const kKey = "@SCycle";
const std::string kHighQuality = "highQuality";
const std::string kAa = "aa";
constexpr float kSubFactors[4] = {1.0f, 0.5f, 0.25f, 0.125f};
const char* const kSubNames[4] = {"0", "-1", "-2", "-3"};
const char* const kDeformerNames[SingleCycleOsc::kNumDeformers] = {"Pwm", "Sync", "Clip"};
// ln(2) / 12: a semitone as a natural-log frequency step.
constexpr float kSemitoneLog = 0.057762265f;

} // namespace

// ---------------------------------------------------------------------------------------------
// Extra settings

void SingleCycleOsc::SingleCycleOscExtraSettings::reset()
{
    highQuality = false;
    aa = false;
}

void SingleCycleOsc::SingleCycleOscExtraSettings::write(picojson::value& v)
{
    // An object that already holds other keys is kept and added to; anything else is replaced by
    // an empty one.
    if (!v.is<picojson::object>())
        v = picojson::value(picojson::object_type);
    picojson::object& o = v.get<picojson::object>();
    o[kHighQuality] = picojson::value(highQuality);
    o[kAa] = picojson::value(aa);
}

bool SingleCycleOsc::SingleCycleOscExtraSettings::read(const picojson::value& v)
{
    // Resetting first means that a missing or non-boolean key gives off, whatever was set before.
    reset();
    if (v.get(kHighQuality).is<bool>())
        highQuality = v.get(kHighQuality).get<bool>();
    if (v.get(kAa).is<bool>())
        aa = v.get(kAa).get<bool>();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& SingleCycleOsc::info()
{
    return *findModuleDescriptor(kKey);
}

SingleCycleOsc::SingleCycleOsc(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvOsc(registry, uid),
      extra_(std::make_unique<SingleCycleOscExtraSettings>()),
      collectDelegate_(this, &SingleCycleOsc::onCollectTimer),
      workTable_(WavetableDefinition::kTableSize)
{
    // The settings get a plain pointer while this module keeps ownership, so the destructor has to
    // take it back before extra_ goes.
    getOscSettings().extra = extra_.get();
    // From here until the destructor there is a current definition, which getDefinition callers
    // such as saveState rely on.
    definition_.store(new WavetableDefinition(), std::memory_order_release);
}

SingleCycleOsc::~SingleCycleOsc()
{
    // A pending preview and the collect timer both call back into this object, so both are stopped
    // before anything they use is torn down.
    cancel();
    if (collectScheduled_)
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
            timer->removeEntry(collectDelegate_);
    // The voices let go of their definitions first; then nothing can reach any definition.
    voiceManager_.reset();
    getOscSettings().extra = nullptr;
    // No drained or reference check is needed here, as the voices are already gone; each entry
    // gives up the module's own reference.
    for (Retired& r : retired_)
        r.definition->release();
    retired_.clear();
    if (WavetableDefinition* d = definition_.exchange(nullptr))
        d->release();
}

std::string SingleCycleOsc::getPluginKey()
{
    return kKey;
}

std::string SingleCycleOsc::getPluginName()
{
    return info().name;
}

namespace {

std::string subText(float value)
{
    return kSubNames[SingleCycleOsc::subIndex(value)];
}

} // namespace

const ParameterRow SingleCycleOsc::kParameterRows[] = {
    {"Sub", 0.0f, shownBy<subText>},
    {"Phase", 0.0f},
    {"Feedback", 0.0f},
};
static_assert(std::size(SingleCycleOsc::kParameterRows) == SingleCycleOsc::kNumParameters - SingleCycleOsc::kSub);

const ParameterRow* SingleCycleOsc::parameterRow(int index) const
{
    return rowAt(kParameterRows, kSub, index, KrvOsc::parameterRow(index));
}

int SingleCycleOsc::subIndex(float value) noexcept
{
    // NaN and values outside 0..1 stay inside the table.
    const float scaled = value * 3.0f + 0.5f;
    // Written as a negated comparison because NaN fails every comparison and would slip past
    // scaled < 0.
    if (!(scaled >= 0.0f))
        return 0;
    return std::min(3, static_cast<int>(scaled));
}

float SingleCycleOsc::subFactor(float value) noexcept
{
    return kSubFactors[subIndex(value)];
}

Sunfold::IVoiceManager* SingleCycleOsc::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
}

bool SingleCycleOsc::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    return processAdding(inputs, outputs, offset, frames);
}

void SingleCycleOsc::detachFromEvents()
{
    KrvOsc::detachFromEvents();
    // Asked after the base has detached, when voices may have let go of old definitions; waiting
    // for the timer is then unnecessary.
    collectRetired();
}

void SingleCycleOsc::saveState(picojson::value& state)
{
    KrvOsc::saveState(state);
    getDefinition()->writeState(state);
}

bool SingleCycleOsc::loadState(const picojson::value& state, bool fullRead)
{
    const bool result = KrvOsc::loadState(state, fullRead);
    // Without an object there are no harmonics to read, so the current wave stays as it is.
    if (!state.is<picojson::object>())
        return result;
    // Built completely before it is published; the stored "singleMode" gives way to "aa". A new
    // definition starts from the defaults, so that harmonics the state does not list are silent
    // whatever the module played before: a state sounds the same on a fresh module and a used one.
    auto* definition = new WavetableDefinition();
    definition->readState(state);
    definition->singleMode = !extra_->aa;
    definition->levels[0] = 0.0f;
    definition->rebuildTables();
    installDefinition(definition, true);
    return result;
}

WavetableDefinition* SingleCycleOsc::buildForCurrentSettings() const
{
    auto* definition = new WavetableDefinition();
    const WavetableDefinition* current = getDefinition();
    // Only the harmonics are carried over. The tables depend on the setting and are rebuilt from
    // them, so switching back and forth loses nothing.
    definition->levels = current->levels;
    definition->phases = current->phases;
    definition->singleMode = !extra_->aa;
    definition->rebuildTables();
    return definition;
}

void SingleCycleOsc::settingsChanged()
{
    // The tables are built before anything is locked; only the voices' settings need the lock the
    // caller may hold.
    WavetableDefinition* definition = buildForCurrentSettings();
    {
        KrvInstrument::ScopedLock lock(getInstrument());
        KrvOsc::settingsChanged();
    }
    installDefinition(definition, false);
}

// ---------------------------------------------------------------------------------------------
// Definitions

void SingleCycleOsc::installDefinition(WavetableDefinition* definition, bool copyToWorkTable)
{
    // Takes over the caller's reference, which becomes the module's own. The definition must be
    // complete by now, because a voice may use it right after the swap.
    if (!definition)
        return;
    if (copyToWorkTable) {
        const WavetableDefinition::Table* source = definition->tableForNote(0);
        // The smaller size bounds the copy, so neither table is overrun if their sizes differ.
        const std::uint64_t n = std::min(source->size(), workTable_.size());
        std::copy_n(source->data(), n, workTable_.data());
    }
    // Reserved first, so that retiring after the swap cannot fail.
    retired_.reserve(retired_.size() + 1);
    // This swap and the count below pair with acquireDefinition, which raises the count before it
    // loads the pointer. In the single order of these operations, a count of 0 seen after the swap
    // means that each pickup has either finished and taken its reference or will load the new
    // pointer.
    WavetableDefinition* previous = definition_.exchange(definition, std::memory_order_seq_cst);
    if (previous) {
        // Once true for an entry it stays true, since a retired definition can no longer be picked
        // up. If a pickup was under way, collectRetired tries again.
        const bool drained = pickupsInProgress_.load(std::memory_order_seq_cst) == 0;
        retired_.push_back({previous, drained});
    }
    // Most installs can free the old definition only after the voices have moved on, so the timer
    // is started just when something is left and no entry is running yet.
    if (collectRetired() != 0 && !collectScheduled_) {
        collectScheduled_ = true;
        Sunfold::MainTimer::instance()->addEntry(collectDelegate_, kCollectIntervalMs, "SingleCycleOsc retired");
    }
}

std::size_t SingleCycleOsc::collectRetired()
{
    // Read once, before the loop: every entry was swapped out earlier, so one idle moment is proof
    // for all of them.
    const bool idle = pickupsInProgress_.load(std::memory_order_seq_cst) == 0;
    auto keep = retired_.begin();
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
        if (idle)
            it->drained = true;
        // Both conditions count. A count of 1 means only the module's reference is left, but a
        // voice between loading the pointer and adding its reference would not show in it; drained
        // rules that voice out.
        if (it->drained && it->definition->referenceCount() == 1) {
            it->definition->release(); // the last reference: deleted here, on the main thread
            continue;
        }
        *keep++ = *it;
    }
    // Survivors were moved to the front in order; this cuts off the rest.
    retired_.erase(keep, retired_.end());
    return retired_.size();
}

bool SingleCycleOsc::onCollectTimer(void*&)
{
    const bool more = collectRetired() != 0;
    // Flag and return value agree, so a later install adds the entry again only after this one has
    // ended.
    collectScheduled_ = more;
    return more;
}

WavetableDefinition* SingleCycleOsc::acquireDefinition() noexcept
{
    // The raised count covers the gap between reading the pointer and holding a reference. Without
    // it the main thread could delete the definition in between. No lock is taken, so a voice does
    // not wait for the main thread.
    pickupsInProgress_.fetch_add(1, std::memory_order_seq_cst);
    WavetableDefinition* definition = definition_.load(std::memory_order_seq_cst);
    if (definition)
        definition->duplicate();
    // Lowered only after the reference is added; the other order would open the gap again. The
    // caller owns the reference and has to release it.
    pickupsInProgress_.fetch_sub(1, std::memory_order_seq_cst);
    return definition;
}

void SingleCycleOsc::buildFromFunction(bool copyToWorkTable)
{
    // Filled apart from the work table, because a deformer may read the curve at any position
    // while earlier points are already written.
    WavetableDefinition::Table cycle(WavetableDefinition::kTableSize);
    const std::function<float(float)> curve = [this](float x) {
        return workTable_.readInterpolated(x * static_cast<float>(WavetableDefinition::kTableSize));
    };
    const float invSize = 1.0f / static_cast<float>(cycle.size());
    for (std::uint64_t i = 0; i < cycle.size(); ++i) {
        // Positions run from 0 up to, but not including, 1; the curve scales them back to table
        // samples.
        const float position = static_cast<float>(i) * invSize;
        cycle[i] = deformer_ ? deformer_->map(position, curve) : curve(position);
    }
    auto* definition = new WavetableDefinition();
    // Going through harmonics instead of using the samples directly lets rebuildTables make the
    // tables for the current setting and lets saveState store the result.
    definition->analyseCycle(cycle);
    definition->levels[0] = 0.0f; // the constant term would only shift the cycle
    definition->singleMode = !extra_->aa;
    definition->rebuildTables();
    installDefinition(definition, copyToWorkTable);
}

// ---------------------------------------------------------------------------------------------
// Display and deformers

Sunfold::SampleProvider* SingleCycleOsc::getWaveformProvider(int, int points, int)
{
    return WavetableDefinition::getWavetableWaveformProvider(&workTable_, points);
}

std::string SingleCycleOsc::getWaveformName(int)
{
    return getProgramName();
}

std::string SingleCycleOsc::getDeformerName(int index)
{
    // Other indices show the first name instead of reading past the table.
    if (index == 1 || index == 2)
        return kDeformerNames[index];
    return kDeformerNames[0];
}

void SingleCycleOsc::setCurrentDeformer(int index)
{
    if (index >= 0 && index < kNumDeformers)
        deformerIndex_ = index;
}

bool SingleCycleOsc::createDeformer()
{
    deformer_ = Sunfold::ICurveDisplayer::makeDeformer(deformerIndex_);
    return deformer_ != nullptr;
}

void SingleCycleOsc::deleteDeformer()
{
    deformer_.reset();
}

void SingleCycleOsc::applyDeformer()
{
    buildFromFunction(true);
}

bool SingleCycleOsc::deformStart(float x, float y)
{
    // Replaces a deformer left from an unfinished drag. With no deformer for the index, the drag
    // is refused and later moves return false.
    createDeformer();
    if (!deformer_)
        return false;
    deformerActive_ = true;
    deformer_->init(std::clamp(x, 0.0f, 1.0f), std::clamp(y, -1.0f, 1.0f));
    return true;
}

bool SingleCycleOsc::deformMove(float x, float y)
{
    if (!deformer_)
        return false;
    deformer_->update(std::clamp(x, 0.0f, 1.0f), std::clamp(y, -1.0f, 1.0f));
    // The deformer takes in each move at once, but the rebuild is triggered only if none is
    // waiting. Moves that arrive in between share one rebuild, which uses the latest point.
    if (!isArmed())
        trigger();
    return true;
}

bool SingleCycleOsc::deformEnd(float, float)
{
    if (!deformer_)
        return false;
    // The order matters: a waiting preview is dropped, the final cycle is built while the deformer
    // still exists, and only then is the deformer deleted.
    cancel();
    applyDeformer();
    deformerActive_ = false;
    deleteDeformer();
    return true;
}

bool SingleCycleOsc::isDeforming()
{
    return deformer_ && deformerActive_;
}

float SingleCycleOsc::deformValue(float position, const std::function<float(float)>& curve)
{
    return deformer_ ? deformer_->map(position, curve) : 0.0f;
}

void SingleCycleOsc::action()
{
    // Builds a preview without touching the work table. Copying it there would make the next move
    // bend an already bent cycle.
    if (deformer_)
        buildFromFunction(false);
}

// ---------------------------------------------------------------------------------------------
// Voice

SingleCycleOsc::Voice::Voice(Sunfold::InternalSynth* module) : OscVoice(module) {}

SingleCycleOsc::Voice::~Voice()
{
    // Only when the module goes (main thread): the module still holds its own reference.
    releaseDefinition();
}

void SingleCycleOsc::Voice::releaseDefinition() noexcept
{
    // Clearing the pointer makes a second call harmless, as when a stopped voice is later
    // destroyed.
    if (heldDefinition) {
        heldDefinition->release();
        heldDefinition = nullptr;
    }
}

void SingleCycleOsc::Voice::pickUpDefinition() noexcept
{
    // The new reference is taken before the old one is given up. The table belongs to the held
    // definition, so both are changed together, and the step is recomputed because it depends on
    // the table's size.
    WavetableDefinition* definition = getSingleCycleOsc()->acquireDefinition();
    releaseDefinition();
    heldDefinition = definition;
    table = definition ? definition->tableForNote(note) : nullptr;
    step = table ? static_cast<double>(increment) * table->sizeD() : 0.0;
}

void SingleCycleOsc::Voice::updateIncrement() noexcept
{
    // All factors are ratios on cycles per sample. 440 Hz at 44100 Hz is 0.00998, and a sub of 0.5
    // halves it to 0.00499; in a table of 2048 samples that is a step of about 10.2.
    rawIncrement = pitchBend * glideCurrent * pitchShiftRatio * pitchRatio * baseIncrement * sub;
    // Never above half the sample rate.
    increment = std::min(rawIncrement, 0.5f);
    if (table)
        step = static_cast<double>(increment) * table->sizeD();
}

void SingleCycleOsc::Voice::start()
{
    // A base increment of 0 keeps pitch changes that arrive before the note at zero speed. The
    // fields are set before the base starts, so that what it delivers, such as the sub factor, is
    // not overwritten afterwards.
    baseIncrement = 0.0f;
    rawIncrement = 0.0f;
    sub = 1.0f;
    pitchBend = startingPitchBendRatio();
    highQuality = getSingleCycleOsc()->getExtraSettings().highQuality;
    OscVoice::start();
}

void SingleCycleOsc::Voice::noteOn(std::uint8_t channel, std::uint8_t noteNumber, std::uint8_t velocity)
{
    note = noteNumber; // the table is chosen for this note
    pickUpDefinition();
    OscVoice::noteOn(channel, noteNumber, velocity);
    last = 0.0f;
    position = 0.0;
    // The key may be fractional. 69 gives 440 Hz and 81 gives 440 * exp(12 * 0.05776) = 880 Hz, or
    // 0.01833 cycles per sample at 48 kHz. Without a valid sample rate the increment is 0 and the
    // division is avoided.
    const float k = getKeyTrackValue(noteNumber);
    const float sampleRate = getModule()->getSampleRate();
    baseIncrement = sampleRate > 0.0f ? 440.0f * std::exp((k - 69.0f) * kSemitoneLog) / sampleRate : 0.0f;
    // Passes the ratio the voice already has, just to fold the new base increment into the step.
    pitchChanged(pitchRatio);
}

void SingleCycleOsc::Voice::parameterChanged(int index, float value)
{
    if (index == kSub) {
        sub = subFactor(value);
        pitchChanged(pitchRatio);
        return;
    }
    if (index == kPhase || index == kFeedback)
        return; // read at render time
    OscVoice::parameterChanged(index, value);
}

void SingleCycleOsc::Voice::setPitchBendRatio(float ratio)
{
    pitchBend = ratio;
    updateIncrement();
}

void SingleCycleOsc::Voice::pitchChanged(float ratio)
{
    pitchRatio = ratio;
    updateIncrement();
}

void SingleCycleOsc::Voice::pitchShiftChanged(float ratio)
{
    pitchShiftRatio = ratio;
    updateIncrement();
}

void SingleCycleOsc::Voice::glideChanged(float ratio)
{
    glideCurrent = ratio;
    updateIncrement();
}

void SingleCycleOsc::Voice::stop()
{
    OscVoice::stop();
    releaseDefinition();
    // The table lies inside the definition just released, so its pointer must not outlive the
    // reference.
    table = nullptr;
}

template <bool HighQuality, bool Feedback>
void SingleCycleOsc::Voice::renderFrames(float* left, float* right, int count, float leftGain, float rightGain,
                                         float phase, float k) noexcept
{
    // Quality and feedback are template arguments, so the loop does not test them for each sample.
    // position and last are copied to locals and stored at the end, which carries phase and
    // feedback into the next block.
    const Sunfold::Dsp::Wavetable<float>& t = *table;
    const double n = t.sizeD();
    double pos = position;
    float previous = last;
    const double phaseOffset = static_cast<double>(phase) * n;
    for (int i = 0; i < count; ++i) {
        pos += step;
        // The offset is in cycles and applies only to the reading point, never to pos, so moving
        // the phase does not change the pitch. With 2048 samples, pos 2000 and phase 0.25, r is
        // 2512 and wraps to 464.
        double r = (Feedback ? static_cast<double>(previous * k + phase) * n : phaseOffset) + pos;
        if (r > n) {
            r -= n;
            if (r > n) // only an offset of more than a cycle gets here
                r -= std::floor(r / n) * n;
        } else if (r < 0.0) {
            r += n;
            if (r < 0.0)
                r -= std::floor(r / n) * n;
        }
        // One subtraction is enough, as the increment is capped at half a cycle.
        if (pos < 0.0)
            pos += n;
        else if (pos >= n)
            pos -= n;
        const float x = static_cast<float>(r);
        const float sample = HighQuality ? t.readInterpolated(x) : t.readLinear(x);
        // Added to what the buffers hold, so voices mix into the same outputs.
        left[i] += sample * leftGain;
        right[i] += sample * rightGain;
        previous = sample;
    }
    position = pos;
    last = previous;
}

bool SingleCycleOsc::Voice::render(float**, float** outputs, int offset, int count)
{
    SingleCycleOsc* osc = getSingleCycleOsc();
    // A plain pointer comparison is enough: the held reference keeps the old address from being
    // reused, and the current pointer is not followed here. The position is not reset, so a
    // sounding note changes its wave without starting its cycle again.
    if (osc->getDefinition() != heldDefinition)
        pickUpDefinition();
    if (!table || count <= 0)
        return true;
    float leftGain = 0.0f;
    float rightGain = 0.0f;
    computeLevelGains(leftGain, rightGain);
    const float phase = getModulatedValue(kPhase);
    const float fb = getModulatedValue(kFeedback);
    // Squaring gives finer control at low settings: 0.5 gives 0.125, and 1 gives 0.5, where a
    // full-scale sample shifts the reading point by half a cycle.
    const float k = fb * fb * 0.5f;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // One loop per block: the feedback path is a dependency from sample to sample.
    if (k != 0.0f) {
        if (highQuality)
            renderFrames<true, true>(left, right, count, leftGain, rightGain, phase, k);
        else
            renderFrames<false, true>(left, right, count, leftGain, rightGain, phase, k);
    } else {
        if (highQuality)
            renderFrames<true, false>(left, right, count, leftGain, rightGain, phase, k);
        else
            renderFrames<false, false>(left, right, count, leftGain, rightGain, phase, k);
    }
    return true;
}

} // namespace Krv::Osc
