/*
 * Plays a polyphonic plucked-string instrument as a VST 2 effect, with key-release clicks and an
 * optional wah. processEvents stores the host's event list, and the next processReplacing cuts the
 * block at event offsets and control ticks, so notes start on their exact sample. handleEvent
 * takes voices from a pool and starts or releases them; renderPiece sums the sounding list into a
 * mono mix, filters it and writes both outputs. Voices read the parameters and the bend factor
 * from their owner while they sound. They need storage from ensureVoiceStorage before any trigger,
 * and a mutex keeps that storage from being swapped during a block.
 */
#include "ReferenceClavinet.h"

#include "plugin/clavinet/ClavinetTables.h"
#include "plugin/vst/HostText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <string_view>

namespace ReferenceClavinet {

// ---- FrozenVoice ----

void FrozenVoice::trigger(std::uint8_t newNote, std::uint8_t newVelocity)
{
    note = newNote;
    velocity = newVelocity;
    // Each start counts as a key's; FrozenNote::release overwrites this for a click voice, so it
    // must do so after the trigger.
    origin = kKeyOrigin;
    sampleCountdown = kAgeTickSamples;
    age = 0;
    releasing = false;
    pendingRelease = false;
    finished = false;
    keyDown = true;
}

// With the pedal down the release is only noted; releasePendingVoices calls this again once the
// pedal is up, and that second call gets through to release().
void FrozenVoice::noteOff()
{
    keyDown = false;
    if (owner->isSustainPedalDown()) {
        pendingRelease = true;
        return;
    }
    // A voice is released once: a later pedal-up must not restart its release and click again.
    pendingRelease = false;
    release();
}

float FrozenVoice::nextSample()
{
    countSample();
    return render();
}

// ---- FrozenDelayLine ----

void FrozenDelayLine::resize(int n)
{
    // The floor of 2 keeps readIndex 1 inside the line. The capacity must be at least 2 for the
    // clamp to be valid; ensureVoiceStorage hands out at least 4.
    size = std::clamp(n, 2, capacity);
    std::fill(buffer, buffer + size, 0.0f);
    writeIndex = 0;
    readIndex = 1;
}

// ---- FrozenClavinet ----

namespace {

// Keeps the recursive filters and decays from sinking into denormal numbers, which are slow to
// compute. Successive stages use opposite signs, so the offsets tend to cancel instead of adding
// up.
constexpr double kDenormalGuard = 1e-24;
constexpr std::string_view kEffectName = "Plinkette";
constexpr std::string_view kProductName = "Plinkette";
constexpr std::string_view kVendorName = "Sunfold";
constexpr VstInt32 kFrameChunk = 128;

enum class Display { Percent, Click, SwitchAB, SwitchCD, WahMode };

inline float guarded(float x, double guard)
{
    return static_cast<float>(static_cast<double>(x) + guard);
}

// A null entry counts as offset 0, so the block loop consumes it at once and handleEvent then
// ignores it.
VstInt32 frameOffset(const VstEvent* event)
{
    return event != nullptr ? event->deltaFrames : 0;
}

} // namespace

// One parameter's description. The setter applies a value already limited to 0..1 and returns what
// is to be stored, which can differ from what it was given.
struct FrozenClavinet::Row {
    const char* name;
    float (FrozenClavinet::*setter)(float);
    Display display;
    float defaultValue;
    float step;
};

// A row's position is the host's parameter index, and setWahMode looks up Wah Manual by its index
// constant, so rows cannot be reordered on their own.
const std::array<FrozenClavinet::Row, FrozenClavinet::kNumParameters> FrozenClavinet::kRows = {{
    {"Unused", &FrozenClavinet::setUnused, Display::Percent, 0.5f, 1.0f / 63.0f},
    {"Level", &FrozenClavinet::setLevel, Display::Percent, 1.0f, 1.0f / 128.0f},
    {"Attack Time", &FrozenClavinet::setAttackTime, Display::Percent, 0.1f, 1.0f / 128.0f},
    {"Release Time", &FrozenClavinet::setReleaseTime, Display::Percent, 0.3f, 1.0f / 128.0f},
    {"Brightness", &FrozenClavinet::setBrightness, Display::Percent, 0.4f, 1.0f / 128.0f},
    {"Damping", &FrozenClavinet::setDamping, Display::Percent, 0.4f, 1.0f / 128.0f},
    {"Pickup1 Distance", &FrozenClavinet::setPickup1Distance, Display::Percent, 0.1f, 1.0f / 128.0f},
    {"Pickup2 Distance", &FrozenClavinet::setPickup2Distance, Display::Percent, 0.4f, 1.0f / 128.0f},
    {"Pickup Mode AB", &FrozenClavinet::setPickupModeAB, Display::SwitchAB, 0.0f, 0.5f},
    {"Pickup Mode CD", &FrozenClavinet::setPickupModeCD, Display::SwitchCD, 0.0f, 0.5f},
    {"Click level", &FrozenClavinet::setClickLevel, Display::Click, 0.0f, 0.5f},
    {"Wah Mode", &FrozenClavinet::setWahMode, Display::WahMode, 0.0f, 0.5f},
    {"Wah Rez", &FrozenClavinet::setWahRez, Display::Percent, 0.0f, 1.0f / 128.0f},
    {"Wah Low", &FrozenClavinet::setWahLow, Display::Percent, 0.0f, 1.0f / 128.0f},
    {"Wah Range", &FrozenClavinet::setWahRange, Display::Percent, 0.0f, 1.0f / 128.0f},
    {"Wah Manual", &FrozenClavinet::setWahManual, Display::Percent, 0.0f, 1.0f / 128.0f},
}};

// The storage comes from std::calloc, so it has to go back through std::free, not delete[].
void FrozenClavinet::FreeStorage::operator()(float* p) const
{
    std::free(p);
}

FrozenClavinet::FrozenClavinet(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, kNumParameters), bendFactor(ClavinetTables::bendFactors[64]), T(1.0f / 88200.0f)
{
    std::memset(programName, 'W', kProgramNameLength);
    programName[kProgramNameLength] = 0;
    for (VstInt32 i = 0; i < kNumParameters; ++i)
        values[i] = kRows[i].defaultValue;

    for (auto& v : voices)
        v = std::make_unique<FrozenNote>(this);
    // Pushed from last to first, so that the first voice is on top of the stack and is taken
    // first.
    for (int i = kNumVoices - 1; i >= 0; --i)
        freeStack[numFree++] = voices[i].get();
    ensureVoiceStorage(sampleRate);

    // At a quarter of pi both squares are 0.5, so each channel gets half of the mono mix.
    const double quarter = std::numbers::pi / 4.0;
    leftGain = static_cast<float>(std::cos(quarter) * std::cos(quarter));
    rightGain = static_cast<float>(std::sin(quarter) * std::sin(quarter));

    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing();
    isSynth();
    programsAreChunks(false);
    setUniqueID(vstFourCC('P', 'L', '@', 'K'));

    // Runs only once all defaults are stored, since setWahMode reads the stored Wah Manual. The
    // rising order also applies Wah Low and Wah Range before Wah Manual, which uses both.
    for (VstInt32 i = 0; i < kNumParameters; ++i)
        setParameter(i, values[i]);
    updateOutputFilters();
    // 64 samples at 44100 Hz. The floor of 1 matters: with an interval of 0 the loop in
    // processReplacing would stop at the same tick for ever.
    controlInterval = controlCountdown = std::max(1, static_cast<std::int32_t>(2822400.0 / sampleRate));
}

FrozenClavinet::~FrozenClavinet() = default;

// ---- Voice storage ------------------------------------------------------------------------------

void FrozenClavinet::ensureVoiceStorage(float rate)
{
    // The longest string is the lowest note's, and a full bend down lengthens its loop further.
    const double longest =
        (static_cast<double>(rate) / ClavinetTables::noteFrequencies[0] * 4.0 - 4.5) * 0.9973554;
    // A bend stretches the whole loop, filters' delay included, so that delay is added before
    // dividing: a loop of 1000 samples at a factor of 0.8 would need 1250.
    const double longestBent = (longest + kMaxFixedLoopDelay) / ClavinetTables::bendFactors[0];
    // Written as a negation so that NaN fails too; past this point the casts to int are in range.
    if (!(longestBent < 1e8))
        throw std::bad_alloc();
    const int needString = static_cast<int>(std::ceil(longestBent)) + 4;
    // 0.995 and 0.495 are the largest factors setPickup1Distance and setPickup2Distance can
    // produce, so a trigger at any setting fits the combs. The three must change together.
    const int needA = std::max(2, static_cast<int>(longest * 0.995)) + 2;
    const int needB = std::max(2, static_cast<int>(longest * 0.495)) + 2;
    // Storage only grows: a lower rate keeps the larger block and leaves the sounding voices
    // alone.
    if (storage && needString <= stringCapacity && needA <= pickupACapacity && needB <= pickupBCapacity)
        return;

    const std::size_t perVoice = static_cast<std::size_t>(needString) + needA + needB;
    // Allocated before the lock is taken, so a block being rendered never waits for the
    // allocation, and a failure leaves the old storage in use.
    std::unique_ptr<float[], FreeStorage> fresh(static_cast<float*>(std::calloc(kNumVoices * perVoice, sizeof(float))));
    if (!fresh)
        throw std::bad_alloc();

    // Swapped under the block lock: the voices stop, as their strings go with the old storage.
    // The old storage is freed after the lock is released.
    std::lock_guard<std::mutex> guard(lock);
    while (sounding != nullptr)
        freeVoice(static_cast<FrozenNote*>(sounding));
    // From here "fresh" owns the old block. It was declared before the guard and is therefore
    // destroyed after it.
    storage.swap(fresh);
    stringCapacity = needString;
    pickupACapacity = needA;
    pickupBCapacity = needB;
    float* p = storage.get();
    for (auto& v : voices) {
        v->attachStorage(p, needString, p + needString, needA, p + needString + needA, needB);
        p += perVoice;
    }
}

// ---- Host operations ----------------------------------------------------------------------------

void FrozenClavinet::suspend()
{
    // Held voices enter their release instead of stopping; what is left of it is rendered when
    // processing goes on.
    allNotesOff();
}

void FrozenClavinet::setSampleRate(float rate)
{
    // The negated test also turns away NaN, which would otherwise spread into every length and
    // coefficient.
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    // Comes first because it can throw; the old rate and its coefficients then stay in force
    // together.
    ensureVoiceStorage(rate);
    AudioEffectX::setSampleRate(rate);
    allNotesOff();
    // T is half a sample period and must be set before the setters run again: brightness, damping
    // and the wah's range scale by T * 88200, which is 44100 / rate.
    T = 0.5f / rate;
    for (VstInt32 i = 0; i < kNumParameters; ++i)
        setParameter(i, values[i]);
    updateOutputFilters();
    svfLow = svfBand = svfHigh = 0;
    lowpassState = 0;
    highpassInput = highpassOutput = 0;
    controlInterval = controlCountdown = std::max(1, static_cast<std::int32_t>(2822400.0 / rate));
}

void FrozenClavinet::setParameter(VstInt32 index, float value)
{
    if (index < 0 || index >= kNumParameters)
        return;
    // Values outside 0..1 (and NaN) would reach voice lengths and times: keep them in range.
    float x = value >= 0.0f ? value : 0.0f;
    x = std::min(x, 1.0f);
    // The setter's answer is stored, not the input: Wah Mode set to 0.3 reads back as 0.333.
    values[index] = (this->*kRows[index].setter)(x);
}

float FrozenClavinet::getParameter(VstInt32 index)
{
    return index >= 0 && index < kNumParameters ? values[index] : 0.0f;
}

void FrozenClavinet::setProgramName(char* name)
{
    const std::string_view text = readHostText(name, kProgramNameLength);
    copyHostText(programName, text, sizeof(programName));
    updateDisplay();
}

void FrozenClavinet::getProgramName(char* name)
{
    copyHostText(name, programName, kHostProgramNameSize);
}

void FrozenClavinet::getParameterLabel(VstInt32 index, char* label)
{
    copyHostText(label, index >= 0 && index < kNumParameters ? " " : "", kHostParamTextSize);
}

void FrozenClavinet::getParameterName(VstInt32 index, char* text)
{
    copyHostText(text, index >= 0 && index < kNumParameters ? kRows[index].name : "", kHostParamTextSize);
}

void FrozenClavinet::getParameterDisplay(VstInt32 index, char* text)
{
    if (index < 0 || index >= kNumParameters) {
        copyHostText(text, "", kHostParamTextSize);
        return;
    }
    const float v = values[index];
    // Truncated, not rounded: 0.999 shows as "099", and a click level of 0.005 shows as "OFF"
    // although it is not 0.
    const int percent = static_cast<int>(v * 100.0f);
    char buffer[16];
    const char* display = buffer;
    switch (kRows[index].display) {
    case Display::Click:
        if (percent == 0) {
            display = "OFF";
            break;
        }
        [[fallthrough]];
    case Display::Percent:
        std::snprintf(buffer, sizeof(buffer), "%03d", percent);
        break;
    case Display::SwitchAB:
        display = v < 0.5f ? "OFF" : "ON";
        break;
    case Display::SwitchCD:
        display = v < 0.5f ? "Parallel" : "Individual";
        break;
    case Display::WahMode:
        // The same quarters as in setWahMode, so the stored 0.333 and 0.666 show the mode that is
        // really running.
        display = v < 0.25f ? "OFF" : v < 0.5f ? "AUTO" : v < 0.75f ? "FOLLOW" : "MANUAL";
        break;
    }
    copyHostText(text, display, kHostParamTextSize);
}

bool FrozenClavinet::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* text)
{
    copyHostText(text, "Default", kHostProgramNameSize);
    return true;
}

bool FrozenClavinet::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1 || properties == nullptr)
        return false;
    char label[16];
    std::snprintf(label, sizeof(label), "PL@K%1d", static_cast<int>(index) + 1);
    copyHostText(properties->label, label, sizeof(properties->label));
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

VstInt32 FrozenClavinet::processEvents(VstEvents* list)
{
    // Only the pointer is kept, so the host's list must stay valid until the next block has read
    // it. A second call before that block replaces the first list.
    events = list;
    return 1;
}

bool FrozenClavinet::getEffectName(char* name)
{
    copyHostText(name, kEffectName, kHostEffectNameSize);
    return true;
}

bool FrozenClavinet::getVendorString(char* text)
{
    copyHostText(text, kVendorName, kHostVendorStringSize);
    return true;
}

bool FrozenClavinet::getProductString(char* text)
{
    copyHostText(text, kProductName, kHostProductStringSize);
    return true;
}

VstInt32 FrozenClavinet::canDo(char* text)
{
    const std::string_view what = readHostText(text, 64);
    return what == "receiveVstEvents" || what == "receiveVstMidiEvent" ? 1 : -1;
}

bool FrozenClavinet::updateDisplay()
{
    callHost(audioMasterUpdateDisplay);
    return true;
}

void FrozenClavinet::incrementParameter(VstInt32 index)
{
    if (index < 0 || index >= kNumParameters)
        return;
    // A step that would leave the range is dropped, not cut short: from 0.995 a step of 1/128
    // changes nothing. decrementParameter does the same at 0.
    const float x = values[index] + kRows[index].step;
    if (x <= 1.0f)
        setParameter(index, x);
}

void FrozenClavinet::decrementParameter(VstInt32 index)
{
    if (index < 0 || index >= kNumParameters)
        return;
    const float x = values[index] - kRows[index].step;
    if (x >= 0.0f)
        setParameter(index, x);
}

// ---- Parameter setters: each returns the value to store -----------------------------------------

float FrozenClavinet::setLevel(float x)
{
    level = x;
    return x;
}

float FrozenClavinet::setAttackTime(float x)
{
    // Seconds, from 0.0001 to 2.0001; the default 0.1 gives 0.2001 s. Attack and release times are
    // turned into samples at trigger, so a change reaches new notes only.
    voice.attackTime = 2.0f * x + 0.0001f;
    return x;
}

float FrozenClavinet::setReleaseTime(float x)
{
    voice.releaseTime = 3.0f * x + 0.0001f;
    return x;
}

float FrozenClavinet::setBrightness(float x)
{
    // The cube gives fine control at the low end: 0.4 yields about 0.11 of a range from 0.05 to 1.
    // The result is used as a fraction of the sample rate, so it is halved at 88200 Hz.
    voice.brightnessFactor = (0.95f * x * x * x + 0.05f) * (T * 88200.0f);
    return x;
}

float FrozenClavinet::setDamping(float x)
{
    voice.dampingFactor = (0.98f * x + 0.01f) * (T * 88200.0f);
    return x;
}

float FrozenClavinet::setPickup1Distance(float x)
{
    // Spans 0.5 to 0.995 of the string, while the second pickup spans 0 to 0.495, so the two never
    // cross.
    voice.pickupAFactor = x * 0.5f * 0.99f + 0.5f;
    return x;
}

float FrozenClavinet::setPickup2Distance(float x)
{
    voice.pickupBFactor = x * 0.5f * 0.99f;
    return x;
}

float FrozenClavinet::setPickupModeAB(float x)
{
    pickupAB = x >= 0.5f;
    updatePickupGains();
    return x;
}

float FrozenClavinet::setPickupModeCD(float x)
{
    pickupCD = x >= 0.5f;
    updatePickupGains();
    return x;
}

// CD set: one pickup alone (A with AB set, else B). CD clear: both, in phase with AB set, else
// subtracted.
void FrozenClavinet::updatePickupGains()
{
    if (pickupCD) {
        voice.pickupAGain = pickupAB ? 1.0f : 0.0f;
        voice.pickupBGain = pickupAB ? 0.0f : 1.0f;
    } else {
        // With opposite signs the direct signal drops out in FrozenNote::render: (s - b) - (s - a)
        // leaves a - b.
        voice.pickupAGain = pickupAB ? 1.0f : -1.0f;
        voice.pickupBGain = 1.0f;
    }
}

float FrozenClavinet::setClickLevel(float x)
{
    voice.clickLevel = x;
    return x;
}

// Each quarter of the range selects a mode and stores a value inside that same quarter, so storing
// and applying it again, as setSampleRate does, keeps the mode.
float FrozenClavinet::setWahMode(float x)
{
    float stored = 0.0f;
    if (x < 0.25f) {
        wahMode = 0;
    } else if (x < 0.5f) {
        wahMode = 1;
        stored = 0.333f;
    } else if (x < 0.75f) {
        wahMode = 2;
        stored = 0.666f;
    } else {
        wahMode = 3;
        stored = 1.0f;
    }
    // Wah Manual means LFO speed, follower sensitivity or filter position depending on the mode,
    // so it is applied again for the mode just chosen.
    setWahManual(values[kWahManual]);
    return stored;
}

float FrozenClavinet::setWahRez(float x)
{
    // Damping of the wah filter, from 0.5 down to 0.05. It stays above 0, where the filter would
    // ring without end.
    q = 0.5f - 0.45f * x;
    return x;
}

float FrozenClavinet::setWahLow(float x)
{
    wahLow = (0.25f * x + 0.05f) * (T * 88200.0f);
    return x;
}

float FrozenClavinet::setWahRange(float x)
{
    wahRange = (0.49f * x + 0.01f) * (T * 88200.0f);
    return x;
}

float FrozenClavinet::setWahManual(float x)
{
    switch (wahMode) {
    case 1: {
        // LFO of 10 * b^2 Hz.
        const double b = 0.995 * x + 0.005;
        // T is half a sample period, so T * 4 * pi is 2 * pi / rate; twice the sine of half that
        // angle is the step applyWah's oscillator needs. The speed runs from 0.00025 Hz at 0 to 10
        // Hz at 1.
        lfoK = 2.0 * std::sin(0.5 * (b * b * static_cast<double>(T) * 4.0 * std::numbers::pi * 10.0));
        break;
    }
    case 2:
        followSensitivity = 4.0f * x;
        break;
    case 3:
        // In this mode the position is held as computed here; applyWah recomputes f per sample
        // only in modes 1 and 2.
        f = x * x * x * wahRange + wahLow;
        break;
    default:
        break;
    }
    return x;
}

void FrozenClavinet::updateOutputFilters()
{
    // At 44100 Hz g is about 4.68, giving a low-pass gain of 0.176, and l is about 35.1, giving a
    // high-pass coefficient of 0.972. A constant input x passes the low-pass unchanged, as (x + g
    // * x) / (g + 1) is x.
    const double g = (1.0 / (2.0 * std::numbers::pi)) / (static_cast<double>(T) * 3000.0);
    lowpassGain = static_cast<float>(1.0 / (g + 1.0));
    lowpassMemory = static_cast<float>(g);
    const double l = (1.0 / (2.0 * std::numbers::pi)) / (static_cast<double>(T) * 400.0);
    highpassCoefficient = static_cast<float>(l / (l + 1.0));
    lowpassState = 0;
    highpassInput = highpassOutput = 0;
}

// ---- Voices -------------------------------------------------------------------------------------

FrozenVoice* FrozenClavinet::allocateVoice(std::uint8_t note)
{
    // A key struck again fades its earlier voices, so repeated strokes do not pile up on one note.
    // This happens even when no voice is free and the new note is dropped.
    for (FrozenVoice* v = sounding; v != nullptr; v = v->next)
        if (v->note == note && v->origin == FrozenVoice::kKeyOrigin)
            v->quickRelease();
    if (numFree == 0)
        return nullptr;
    ++used;
    FrozenNote* voiceTaken = freeStack[--numFree];

    // The limit is soft: a victim keeps its place while it fades, so "used" can stand above
    // kMaxSounding for a while.
    if (used > kMaxSounding) {
        // Never the lowest key (the bass line); else the oldest releasing voice, else the softest.
        int lowest = 128;
        for (FrozenVoice* v = sounding; v != nullptr; v = v->next)
            if (v->origin == FrozenVoice::kKeyOrigin && v->note < lowest)
                lowest = v->note;
        FrozenVoice* releasingVictim = nullptr;
        FrozenVoice* heldVictim = nullptr;
        std::int32_t greatestAge = 0;
        int smallestVelocity = 127;
        for (FrozenVoice* v = sounding; v != nullptr; v = v->next) {
            if (v->origin != FrozenVoice::kKeyOrigin || v->note == lowest)
                continue;
            if (v->releasing) {
                if (v->age > greatestAge) {
                    greatestAge = v->age;
                    releasingVictim = v;
                }
            } else if (v->velocity <= smallestVelocity) {
                // On equal velocities the later one in the list wins, which is the older voice, as
                // the list runs newest first.
                smallestVelocity = v->velocity;
                heldVictim = v;
            }
        }
        if (FrozenVoice* victim = releasingVictim != nullptr ? releasingVictim : heldVictim)
            victim->quickRelease();
    }

    // Linked in only now, so the scans above cannot pick the new voice. It still carries its
    // previous note and state, so the caller has to trigger it straight away.
    voiceTaken->prev = nullptr;
    voiceTaken->next = sounding;
    if (sounding != nullptr)
        sounding->prev = voiceTaken;
    sounding = voiceTaken;
    return voiceTaken;
}

// The voice must be in the sounding list. Freeing one twice would put it on the stack twice and
// later hand it to two notes.
void FrozenClavinet::freeVoice(FrozenNote* v)
{
    if (v->prev != nullptr)
        v->prev->next = v->next;
    else
        sounding = v->next;
    if (v->next != nullptr)
        v->next->prev = v->prev;
    v->prev = v->next = nullptr;
    v->freeBuffers();
    freeStack[numFree++] = v;
    --used;
}

void FrozenClavinet::releaseKey(std::uint8_t note)
{
    // Releasing may add click voices at the head of the list, never after the current one.
    for (FrozenVoice* v = sounding; v != nullptr;) {
        FrozenVoice* next = v->next;
        // keyDown passes over voices of this note that were let go before, whether they ring under
        // the pedal or are already in release.
        if (v->note == note && v->origin == FrozenVoice::kKeyOrigin && v->keyDown)
            v->noteOff();
        v = next;
    }
}

void FrozenClavinet::releasePendingVoices()
{
    // The caller must have cleared sustainPedal first, or noteOff would only mark each voice as
    // pending again. allNotesOff relies on the same order.
    for (FrozenVoice* v = sounding; v != nullptr;) {
        FrozenVoice* next = v->next;
        if (v->pendingRelease)
            v->noteOff();
        v = next;
    }
}

// Pedal up and every held voice released; voices already releasing go on as they are.
void FrozenClavinet::allNotesOff()
{
    sustainPedal = false;
    for (FrozenVoice* v = sounding; v != nullptr;) {
        FrozenVoice* next = v->next;
        if (v->keyDown || v->pendingRelease)
            v->noteOff();
        v = next;
    }
}

// ---- Audio --------------------------------------------------------------------------------------

void FrozenClavinet::handleEvent(const VstEvent* event)
{
    if (event == nullptr || event->type != kVstMidiType)
        return;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    const auto status = static_cast<std::uint8_t>(midi->midiData[0]);
    // Masking to 7 bits keeps notes and bend positions within 0..127, the range used as table
    // indexes.
    const auto data1 = static_cast<std::uint8_t>(midi->midiData[1] & 0x7F);
    const auto data2 = static_cast<std::uint8_t>(midi->midiData[2] & 0x7F);
    switch (status & 0xF0) {
    case 0x80:
        releaseKey(data1);
        break;
    case 0x90:
        // In MIDI a note-on with velocity 0 is a note-off.
        if (data2 == 0) {
            releaseKey(data1);
        } else if (FrozenVoice* v = allocateVoice(data1)) {
            v->trigger(data1, data2);
        }
        break;
    case 0xE0:
        // Only the wheel's upper 7 bits are used; 64 is its centre, the position the constructor
        // starts from.
        bendFactor = ClavinetTables::bendFactors[data2];
        break;
    case 0xB0:
        if (data1 == 123) {
            allNotesOff();
        } else if (data1 == 64) {
            sustainPedal = data2 != 0;
            if (!sustainPedal)
                releasePendingVoices();
        }
        break;
    default:
        break;
    }
}

void FrozenClavinet::processReplacing(float** /*inputs*/, float** outputs, VstInt32 sampleFrames)
{
    // Held for the whole block, since ensureVoiceStorage frees every voice and moves the strings
    // under the same lock.
    std::lock_guard<std::mutex> guard(lock);
    // The host's list is valid for this block only.
    const VstEvents* list = events;
    events = nullptr;
    const VstInt32 numEvents = list != nullptr ? std::max<VstInt32>(0, list->numEvents) : 0;
    VstInt32 nextEvent = 0;
    const VstInt32 frames = std::max<VstInt32>(0, sampleFrames);
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;

    VstInt32 begin = 0;
    while (begin < frames) {
        // The list is expected in time order; an event stamped earlier than the one before it is
        // handled together with that one. Negative offsets act at the start of the block.
        while (nextEvent < numEvents && frameOffset(vstEventAt(list, nextEvent)) <= begin)
            handleEvent(vstEventAt(list, nextEvent++));
        VstInt32 end = frames;
        if (nextEvent < numEvents)
            end = std::min(end, frameOffset(vstEventAt(list, nextEvent)));
        bool tick = false;
        // With a tick due at 64, an interval of 64 and a note at 100, the pieces are 0-64, 64-100
        // and 100-128. A tick that falls exactly on a piece's end is taken by an empty piece that
        // follows, in the next block if need be.
        if (controlCountdown < end) {
            end = controlCountdown;
            controlCountdown += controlInterval;
            tick = true;
        }
        renderPiece(outputs[0], outputs[1], begin, end);
        if (tick && wahMode == 1) {
            // Rounding slowly changes the oscillator's amplitude; this pulls its square back
            // towards 1. At 1.02 the factor is 0.99, which leaves about 0.9997.
            const float c2 = 1.5f - (lfoCos * lfoCos + lfoSin * lfoSin) * 0.5f;
            lfoCos *= c2;
            lfoSin *= c2;
        }
        begin = end;
    }
    // Events stamped at or past the block's end take effect from the next block on.
    while (nextEvent < numEvents)
        handleEvent(vstEventAt(list, nextEvent++));
    // Makes the countdown relative to the start of the next block, so tick spacing does not depend
    // on the block size.
    controlCountdown -= frames;
}

void FrozenClavinet::renderPiece(float* left, float* right, VstInt32 begin, VstInt32 end)
{
    float mix[kFrameChunk];
    for (VstInt32 start = begin; start < end; start += kFrameChunk) {
        const VstInt32 n = std::min(kFrameChunk, end - start);
        std::fill(mix, mix + n, 0.0f);
        // Voice by voice, newest first; a voice that finishes has already added its last sample.
        for (FrozenVoice* v = sounding; v != nullptr;) {
            // Saved first, because freeVoice clears the links of a voice that has finished.
            FrozenVoice* next = v->next;
            auto* note = static_cast<FrozenNote*>(v);
            note->renderAdd(mix, n);
            if (note->finished)
                freeVoice(note);
            v = next;
        }
        for (VstInt32 i = 0; i < n; ++i) {
            // The wah works on the sum because its filter state is shared by all voices. In mode 0
            // that state stands still.
            const float sum = wahMode != 0 ? applyWah(mix[i]) : mix[i];
            left[start + i] = sum * level * leftGain;
            right[start + i] = sum * level * rightGain;
        }
    }
}

float FrozenClavinet::applyWah(float u)
{
    if (wahMode == 1) {
        // The second line uses the cosine just updated; with both taken from the old values the
        // amplitude would grow with every sample.
        lfoCos += static_cast<float>(lfoK) * lfoSin;
        lfoSin -= static_cast<float>(lfoK) * lfoCos;
        f = (lfoSin + 1.0f) * 0.5f * wahRange + wahLow;
    } else if (wahMode == 2) {
        // On a steady input this settles at 2 * sensitivity * |u|: a level of 0.25 at sensitivity
        // 2 reaches 1. The limit below stops louder input from pushing f past wahLow + wahRange.
        followerEnvelope =
            guarded(std::fabs(u) * followSensitivity * 0.002f + followerEnvelope * 0.999f, -kDenormalGuard);
        f = std::min(1.0f, followerEnvelope) * wahRange + wahLow;
    }
    // The order is part of the filter: low takes the previous band, high the new low, and band the
    // new high. At 44100 Hz f is at most 0.8.
    svfLow += f * svfBand;
    svfHigh = guarded(u, kDenormalGuard) - svfBand * q - svfLow;
    svfBand += svfHigh * f;
    const float withBand = u + svfBand;
    lowpassState = guarded((withBand + lowpassMemory * lowpassState) * lowpassGain, kDenormalGuard);
    highpassOutput = guarded((lowpassState + highpassOutput - highpassInput) * highpassCoefficient, -kDenormalGuard);
    highpassInput = lowpassState;
    return highpassOutput;
}

// ---- FrozenNote ----

namespace {

constexpr float kEnvelopeOffset = 0.5819767f;
constexpr float kDispersion = -0.75f;
constexpr std::int32_t kQuickReleaseSamples = 100;
constexpr double kBendGlideSeconds = 0.003; // time constant of the glide to a new bend factor

// The shortest string: a loop just over two samples keeps the read position behind the write
// position (lower rates ask for shorter strings on the highest notes).
constexpr float kMinLoopLength = 2.05f;

// The envelope moves by (level + kEnvelopeOffset) * rate each sample, so level + kEnvelopeOffset
// changes by the factor 1 + rate: this rate brings the level from where it is to silence in
// exactly the given number of samples, whatever level the fade starts from (the trigger-time
// release does the same from the top of the attack). A fade that ended above 0 would end in a
// step, an audible click.
float rateToSilence(float level, std::int32_t samples)
{
    if (!(level > 0.0f) || samples <= 0)
        return 0.0f;
    // From a level of 0.984 the ratio is about 0.372, so over 100 samples the rate is about
    // -0.00985.
    const double ratio = kEnvelopeOffset / (static_cast<double>(level) + kEnvelopeOffset);
    return static_cast<float>(std::pow(ratio, 1.0 / samples) - 1.0);
}

} // namespace

// Keeps a pointer to the owner's bend factor, so wheel movements reach sounding voices without a
// call to each of them.
FrozenNote::FrozenNote(FrozenClavinet* owner) : FrozenVoice(owner), bendFactor(owner->getBendFactorPointer()) {}

void FrozenNote::attachStorage(float* stringStorage, int stringCapacityIn, float* pickupAStorage, int pickupACapacity,
                               float* pickupBStorage, int pickupBCapacity)
{
    string = stringStorage;
    stringCapacity = stringCapacityIn;
    // The memory belongs to the owner. Zero lengths mean there is no string until the next trigger
    // sets one up.
    ringLength = 0;
    stringSize = 0;
    pickupA.attach(pickupAStorage, pickupACapacity);
    pickupB.attach(pickupBStorage, pickupBCapacity);
}

void FrozenNote::trigger(std::uint8_t newNote, std::uint8_t newVelocity)
{
    FrozenVoice::trigger(newNote, newVelocity);
    const FrozenClavinet::VoiceParameters& p = owner->getVoiceParameters();
    const float sampleRate = owner->getSampleRate();

    // String length: four periods of the note's table frequency, less the filters' delay.
    const float period = sampleRate / ClavinetTables::noteFrequencies[note];
    loopLength = static_cast<float>((static_cast<double>(period * 4.0f) - 4.5) * 0.9973554);
    loopLength = std::max(loopLength, kMinLoopLength);
    tuningX1 = 0;
    tuningY1 = 0;
    stringSize = static_cast<int>(loopLength) + 1;

    // Read position and fractional tuning. The fraction stays in [0.1, 1.1) except for the
    // shortest strings, where moving the read position on would leave no delay at all.
    const float d = 2.0f + static_cast<float>(stringSize) - loopLength;
    // A loop of 1594.9 samples gives a size of 1595, d of 2.1, r of 2 and a fraction of 0.9. The
    // delay is then 1593, and delay plus fraction is the loop length less 1.
    int r = static_cast<int>(std::floor(d));
    float fraction = static_cast<float>(r) + 1.0f - d;
    if (fraction < 0.1f && r + 1 < stringSize) {
        // Moving on by one takes a sample from the delay and gives it to the fraction, so the
        // pitch stays the same. The shortest loop, 2.05, has a size of 3 and r of 2, so it keeps
        // its fraction of 0.05 and a delay of 1.
        r += 1;
        fraction += 1.0f;
    }
    delay = stringSize - r;
    tuningFraction = fraction;
    // Near a fraction of 0 the coefficient nears 1 and the all-pass rings for long: 0.05 gives
    // 0.905, while 1.05 gives -0.024.
    tuningCoefficient = (1.0f - fraction) / (1.0f + fraction);

    // Loop low-pass and blend (needed for the loop's fixed delay below).
    const float k2 = std::atan(std::numbers::pi_v<float> * p.dampingFactor);
    // The two coefficients keep the gain at zero frequency at 1, as 2 * B2 / (1 - A2) is 1, so the
    // filter adds no energy to the loop there.
    lowpassA2 = (1.0f - k2) / (1.0f + k2);
    lowpassB2 = (1.0f - lowpassA2) * 0.5f;
    lowpassX1 = 0;
    lowpassY1 = 0;
    // The share of the signal that skips the low-pass: about 0.71 at note 60 and capped at 0.99
    // from note 96, so high strings lose less per pass.
    blend = std::min(static_cast<float>(note) * 0.0078125f + 0.24f, 0.99f);
    // Low-frequency delay of the loop's filters: the dispersion all-pass at -0.75 delays by 1.75 /
    // 0.25 = 7 samples, and the low-pass counts by its share of the blend. The cap is the figure
    // ensureVoiceStorage sized the strings for.
    fixedLoopDelay =
        std::min(7.0f + (1.0f - blend) * (0.5f + lowpassA2 / (1.0f - lowpassA2)), FrozenClavinet::kMaxFixedLoopDelay);

    // The ring holds the longest loop a full bend down can ask for.
    const double longestLoop =
        (delay + tuningFraction + fixedLoopDelay) / ClavinetTables::bendFactors[0] - fixedLoopDelay;
    ringLength = std::min(static_cast<int>(longestLoop) + 3, stringCapacity);
    stringSize = std::min(stringSize, ringLength);
    delay = std::clamp(delay, 1, ringLength - 1);
    writeIndex = 0;
    // Needs the delay, fraction, fixed delay and ring length set above. It is applied without a
    // glide, so a note struck with the wheel turned starts at the bent pitch.
    applyBend(*bendFactor);
    // About 0.0075 at 44100 Hz, which covers 63 percent of a wheel step in some 132 samples.
    bendGlide = 1.0 - std::exp(-1.0 / (kBendGlideSeconds * sampleRate));

    // Pickup combs.
    pickupA.resize(std::max(2, static_cast<int>(p.pickupAFactor * loopLength)));
    // Fixed for the life of the note, so a moved pickup is heard from the next stroke on. The
    // floor of 2 covers Pickup2 Distance at 0.
    pickupB.resize(std::max(2, static_cast<int>(p.pickupBFactor * loopLength)));

    // Excitation low-pass: brighter for harder strokes.
    const float velocityFactor = (static_cast<float>(velocity) + 1.0f) * 0.0078125f;
    // Velocity 127 gives the full brightness factor and 63, being half of it before squaring, a
    // quarter.
    const float x = velocityFactor * velocityFactor * p.brightnessFactor;
    const float k1 = std::atan(std::numbers::pi_v<float> * x);
    excitationA1 = (1.0f - k1) / (1.0f + k1);
    excitationB1 = (1.0f - excitationA1) * 0.5f;

    // Fill the string with the filtered pluck. Entry i of the pluck lands where the loop reads it
    // after (i - r) samples; the ring before it is cleared for bends that lengthen the loop.
    const auto& t = ClavinetTables::pluckExcitation;
    constexpr int kLast = ClavinetTables::kExcitationSize - 1;
    const int fillStart = ringLength - stringSize;
    std::fill(string, string + fillStart, 0.0f);
    // Stretches the whole table over one loop, so every note gets the same pluck shape.
    const float step = static_cast<float>(kLast) / loopLength;
    float position = 0;
    float e1 = 0;
    float y1 = 0;
    float y1Prev = 0;
    float y2 = 0;
    for (int i = 0; i < stringSize; ++i) {
        const int j = static_cast<int>(position);
        // The last entry can land on the table's end; holding the final value there keeps t[j + 1]
        // in bounds.
        const float e = j >= kLast ? t[kLast] : t[j] + (t[j + 1] - t[j]) * (position - static_cast<float>(j));
        y1 = guarded((e + e1) * excitationB1 + excitationA1 * y1, kDenormalGuard);
        e1 = e;
        y2 = guarded((y1 + y1Prev) * excitationB1 + excitationA1 * y2, -kDenormalGuard);
        y1Prev = y1;
        string[fillStart + i] = y2;
        position += step;
    }

    slowDecay = 0.5f;
    fastDecay = 0.5f;

    // Envelope: attack, sustain while the key is held, release.
    const std::int32_t attackSamples = std::max(1, static_cast<std::int32_t>(sampleRate * p.attackTime));
    // With at least 2 the first release sample still counts n as 1 or more, so a voice is not
    // finished on the sample where its release begins.
    const std::int32_t releaseSamples = std::max(2, static_cast<std::int32_t>(sampleRate * p.releaseTime));
    stageCounts[0] = attackSamples;
    stageCounts[1] = 1;
    stageCounts[2] = releaseSamples;
    // Over the attack level + kEnvelopeOffset grows by about e^0.99, or 2.69, so the level rises
    // from 0 to about 0.984. For a click voice stageRates[2] undoes that growth; key voices get
    // their release rate from rateToSilence.
    stageRates[0] = 0.99f / static_cast<float>(attackSamples);
    stageRates[1] = 0;
    stageRates[2] = -0.99f / static_cast<float>(releaseSamples);
    level = 0;
    stage = 0;
    counter = attackSamples;
    counterStep = -1;
    rate = stageRates[0];

    dispersionX1 = 0;
    dispersionY1 = 0;
    dispersionCoefficient = kDispersion;
}

// Pitch bend scales the whole loop (delay line, tuning and the filters' delay); the string's read
// position takes up the difference, between two entries of the ring. The tuning all-pass keeps
// its coefficient: switching it between fractions makes a transient, a click at every step of
// the wheel. At no bend the loop is exactly the one tuned at trigger.
void FrozenNote::applyBend(double bend)
{
    appliedBend = bend;
    // An exact 1.0 gives a bend delay of 0, which lets render read one ring entry without
    // interpolating.
    if (bend == 1.0) {
        bendDelay = 0;
        return;
    }
    const double loop = delay + static_cast<double>(tuningFraction) + fixedLoopDelay;
    const double longest = ringLength - 2.0; // the read position and the entry before it stay in the ring
    // A loop of 1000 samples grows by 250 at a factor of 0.8 and shrinks by 200 at 1.25. The clamp
    // keeps the read position between 1 and ringLength - 2 samples back.
    bendDelay = static_cast<float>(std::clamp(loop / bend - loop, 1.0 - delay, longest - delay));
}

// The wheel's factor moves in steps (one per message); jumping the loop by a step would jump the
// string's read position by several samples at once for low notes, a click at every message.
// The loop glides to each new factor instead, over a few milliseconds.
void FrozenNote::glideBend(float target)
{
    double next = appliedBend + (target - appliedBend) * bendGlide;
    // Ends the approach on the exact target; otherwise render could go on gliding, and a centred
    // wheel might never return to the plain read.
    if (std::fabs(target - next) < 1e-9)
        next = target;
    applyBend(next);
}

float FrozenNote::render()
{
    // 1. Envelope; n counts the release down and is 0 outside it.
    std::int32_t n = 0;
    if (stage == 2) {
        if (counter == 0) {
            level = 0;
        } else {
            counter += counterStep;
            level = (level + kEnvelopeOffset) * rate + level;
            // The lifecycle step watches n: the first nonzero value marks the voice as releasing,
            // and the 0 that follows marks it finished, which lets renderPiece free it.
            n = counter;
        }
    } else if (counter == 0) {
        stage += 1;
        counter = stageCounts[stage];
        rate = stageRates[stage];
        // A key's voice waits in the sustain stage with its counter at 1 until release() moves it
        // on. A click voice counts down and enters its release by itself, so it needs no note-off.
        counterStep = stage == 1 && origin == kKeyOrigin ? 0 : -1;
    } else {
        counter += counterStep;
        level = (level + kEnvelopeOffset) * rate + level;
    }

    // 2. Lifecycle.
    if (!releasing)
        releasing = n != 0;
    else
        finished = n == 0;

    // 3. String loop.
    if (*bendFactor != appliedBend)
        glideBend(*bendFactor);
    float x;
    if (bendDelay == 0.0f) {
        int readIndex = writeIndex - delay;
        if (readIndex < 0)
            readIndex += ringLength;
        x = string[readIndex];
    } else {
        const float position = static_cast<float>(delay) + bendDelay;
        const int whole = static_cast<int>(position);
        const float part = position - static_cast<float>(whole);
        int newer = writeIndex - whole;
        if (newer < 0)
            newer += ringLength;
        const int older = newer == 0 ? ringLength - 1 : newer - 1;
        // A position of 10.25 mixes three quarters of the entry 10 samples back with one quarter
        // of the entry 11 back.
        x = string[newer] + (string[older] - string[newer]) * part;
    }
    const float y = (x - tuningY1) * tuningCoefficient + tuningX1;
    tuningX1 = x;
    tuningY1 = y;
    // Delays low frequencies by about 7 samples and the highest by about a seventh of one, which
    // makes the upper partials run sharp.
    const float z = guarded((y - dispersionY1) * dispersionCoefficient + dispersionX1, kDenormalGuard);
    dispersionX1 = y;
    dispersionY1 = z;
    const float w = guarded((z + lowpassX1) * lowpassB2 + lowpassA2 * lowpassY1, -kDenormalGuard);
    lowpassX1 = z;
    lowpassY1 = w;
    const float out = (1.0f - blend) * w + blend * z;
    // The loop keeps the unsaturated value; the saturator shapes only what the pickups receive, so
    // it does not alter the string's own decay.
    string[writeIndex] = out;
    if (++writeIndex >= ringLength)
        writeIndex = 0;

    // 4. Saturator.
    const float s = (3.0f - out * out) * (out * 0.5f);

    // 5. Pickups.
    const float a = pickupA.process(s);
    const float b = pickupB.process(s);

    // 6. Natural decay, fast and slow.
    slowDecay = guarded(slowDecay * 0.99999f, kDenormalGuard);
    // The fast half drops to 50 percent in about 2300 samples and the slow one in about 69000, so
    // a note falls quickly at first and then rings on.
    fastDecay = guarded(fastDecay * 0.9997f, kDenormalGuard);

    // 7. Output.
    const FrozenClavinet::VoiceParameters& p = owner->getVoiceParameters();
    // Gains are read at every sample, so a change of pickup mode is heard in notes already
    // sounding.
    return ((s - b) * p.pickupBGain + (s - a) * p.pickupAGain) * level * (slowDecay + fastDecay);
}

void FrozenNote::release()
{
    // Set before the click is allocated: allocateVoice may pick this very voice for a quick
    // release, whose settings must then be the ones that stand.
    releasing = true;
    stage = 2;
    counterStep = -1;
    counter = stageCounts[2];
    rate = rateToSilence(level, counter);

    // A click voice's own release stops here; without this test each click would start another.
    if (origin != kKeyOrigin)
        return;
    // The key's release click: a soft, short pluck a little below the note.
    if (FrozenVoice* click = owner->allocateVoice(FrozenClavinet::kClickVoiceNote)) {
        // At most 48, and 24 at a click level of 0.5. At 0 a voice is still started, with velocity
        // 0.
        const auto clickVelocity = static_cast<std::uint8_t>(owner->getVoiceParameters().clickLevel * 48.0f);
        // Notes 0 to 2 are not lowered, as the subtraction would wrap round to the top of the
        // byte.
        click->trigger(note >= 3 ? static_cast<std::uint8_t>(note - 3) : note, clickVelocity);
        // Must follow trigger, which resets the origin. Any value other than kKeyOrigin keeps the
        // click out of note-offs and voice stealing.
        click->origin = note;
    }
}

void FrozenNote::quickRelease()
{
    // The next render sets this again, as n is then 99; the voice is finished 100 samples from
    // here, starting from whatever level it has now.
    releasing = false;
    stage = 2;
    counterStep = -1;
    counter = kQuickReleaseSamples;
    rate = rateToSilence(level, counter);
}

// Only lengths and positions are reset on the string; its memory stays attached, and trigger
// rewrites the whole ring before it is read again.
void FrozenNote::freeBuffers()
{
    ringLength = 0;
    stringSize = 0;
    writeIndex = 0;
    pickupA.clear();
    pickupB.clear();
}

} // namespace ReferenceClavinet
