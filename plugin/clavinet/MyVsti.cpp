#include "plugin/clavinet/MyVsti.h"

#include "plugin/clavinet/ClavinetTables.h"
#include "plugin/clavinet/MyNote.h"
#include "plugin/clavinet/VoiceLanes.h"
#include "plugin/vst/HostText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <string_view>

namespace {

constexpr double kDenormalGuard = MyNote::kDenormalGuard;
constexpr std::string_view kEffectName = "Plinkette";
constexpr std::string_view kProductName = "Plinkette";
constexpr std::string_view kVendorName = "Sunfold";
// Fewer plain voices than this render one by one: lanes would be mostly empty.
constexpr int kMinLaneVoices = 3;

// Samples between control ticks (64 at 44100 Hz), worked out in double and held to what the
// countdown can add to a block's frames: near a rate of 0 the quotient overflows an int.
std::int32_t controlIntervalAt(double rate)
{
    constexpr double kLongest = std::numeric_limits<std::int32_t>::max() / 2;
    return static_cast<std::int32_t>(std::clamp(2822400.0 / rate, 1.0, kLongest));
}
// Floats of the working room: a group of lanes' scratch, or a voice's rendered alone.
constexpr std::size_t kWorkingRoomFloats = std::max<std::size_t>(MyVsti::kFrameChunk, VoiceLanes::kScratchFloats);

enum class Display { Percent, Click, SwitchAB, SwitchCD, WahMode };

inline float guardedState(float x, double guard)
{
    return static_cast<float>(static_cast<double>(x) + guard);
}

VstInt32 frameOffset(const VstEvent* event)
{
    return event != nullptr ? event->deltaFrames : 0;
}

// Writes the value to [begin, end); reports whether that was +0.0.
bool fillWith(float* begin, float* end, float value)
{
    if (std::bit_cast<std::uint32_t>(value) != 0) {
        std::fill(begin, end, value);
        return false;
    }
    std::memset(begin, 0, sizeof(float) * static_cast<std::size_t>(end - begin));
    return true;
}

} // namespace

struct MyVsti::Row {
    const char* name;
    float (MyVsti::*setter)(float);
    Display display;
    float defaultValue;
    float step;
};

const std::array<MyVsti::Row, MyVsti::kNumParameters> MyVsti::kRows = {{
    {"Unused", &MyVsti::setUnused, Display::Percent, 0.5f, 1.0f / 63.0f},
    {"Level", &MyVsti::setLevel, Display::Percent, 1.0f, 1.0f / 128.0f},
    {"Attack Time", &MyVsti::setAttackTime, Display::Percent, 0.1f, 1.0f / 128.0f},
    {"Release Time", &MyVsti::setReleaseTime, Display::Percent, 0.3f, 1.0f / 128.0f},
    {"Brightness", &MyVsti::setBrightness, Display::Percent, 0.4f, 1.0f / 128.0f},
    {"Damping", &MyVsti::setDamping, Display::Percent, 0.4f, 1.0f / 128.0f},
    {"Pickup1 Distance", &MyVsti::setPickup1Distance, Display::Percent, 0.1f, 1.0f / 128.0f},
    {"Pickup2 Distance", &MyVsti::setPickup2Distance, Display::Percent, 0.4f, 1.0f / 128.0f},
    {"Pickup Mode AB", &MyVsti::setPickupModeAB, Display::SwitchAB, 0.0f, 0.5f},
    {"Pickup Mode CD", &MyVsti::setPickupModeCD, Display::SwitchCD, 0.0f, 0.5f},
    {"Click level", &MyVsti::setClickLevel, Display::Click, 0.0f, 0.5f},
    {"Wah Mode", &MyVsti::setWahMode, Display::WahMode, 0.0f, 0.5f},
    {"Wah Rez", &MyVsti::setWahRez, Display::Percent, 0.0f, 1.0f / 128.0f},
    {"Wah Low", &MyVsti::setWahLow, Display::Percent, 0.0f, 1.0f / 128.0f},
    {"Wah Range", &MyVsti::setWahRange, Display::Percent, 0.0f, 1.0f / 128.0f},
    {"Wah Manual", &MyVsti::setWahManual, Display::Percent, 0.0f, 1.0f / 128.0f},
}};

MyVsti::MyVsti(audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 0, kNumParameters), bendFactor(ClavinetTables::bendFactors[64]), T(1.0f / 88200.0f)
{
    std::memset(programName, 'W', kProgramNameLength);
    programName[kProgramNameLength] = 0;
    for (VstInt32 i = 0; i < kNumParameters; ++i)
        values[i] = kRows[i].defaultValue;

    for (auto& v : voices)
        v = std::make_unique<MyNote>(this);
    for (int i = kNumVoices - 1; i >= 0; --i)
        freeStack[numFree++] = voices[i].get();

    const double quarter = std::numbers::pi / 4.0;
    leftGain = static_cast<float>(std::cos(quarter) * std::cos(quarter));
    rightGain = static_cast<float>(std::sin(quarter) * std::sin(quarter));

    setNumInputs(0);
    setNumOutputs(2);
    canProcessReplacing();
    isSynth();
    programsAreChunks(false);
    setUniqueID(vstFourCC('P', 'L', '@', 'K'));

    for (VstInt32 i = 0; i < kNumParameters; ++i)
        setParameter(i, values[i]);
    updateOutputFilters();
    controlInterval = controlCountdown = controlIntervalAt(sampleRate);
}

MyVsti::~MyVsti() = default;

// ---- Voice storage ------------------------------------------------------------------------------

int MyVsti::storageRingCapacity(float rate)
{
    const double longestBent = (static_cast<double>(ClavinetTables::loopLength(rate, 0)) +
                                ClavinetTables::kMaxFixedLoopDelay) / ClavinetTables::bendFactors[0];
    if (!(longestBent < 1e7))
        throw std::bad_alloc();
    // Rings start on cache lines (and their lanes' offsets fit 32 bits).
    return (ClavinetTables::ringCapacity(rate) + 15) / 16 * 16;
}

std::size_t MyVsti::storageFloats(float rate)
{
    const std::size_t rings = static_cast<std::size_t>(storageRingCapacity(rate)) * kNumVoices;
    const std::size_t rows = static_cast<std::size_t>(kFrameChunk) * kNumVoices;
    return rings + rows + kWorkingRoomFloats;
}

void MyVsti::ensureVoiceStorage(float rate)
{
    const int capacity = storageRingCapacity(rate);
    if (storage && capacity <= ringCapacity)
        return;

    // A block from the pool may hold another instrument's strings: a voice clears and fills what
    // it reads at each trigger.
    VoiceStoragePool::Block fresh = VoiceStoragePool::take(storageFloats(rate));

    // Swapped under the block lock: the voices stop, as their strings go with the old storage.
    // The old storage goes back to the pool after the lock is released.
    std::lock_guard<std::mutex> guard(lock);
    while (sounding != nullptr)
        freeVoice(static_cast<MyNote*>(sounding));
    std::swap(storage, fresh);
    ringCapacity = capacity;
    float* p = storage.get();
    for (auto& v : voices) {
        v->attachStorage(p, capacity);
        p += capacity;
    }
    voiceRows = p;
    workingRoom = p + static_cast<std::size_t>(kFrameChunk) * kNumVoices;
}

// ---- Host operations ----------------------------------------------------------------------------

void MyVsti::resume()
{
    AudioEffectX::resume();
    ensureVoiceStorage(sampleRate);
}

void MyVsti::suspend()
{
    std::lock_guard<std::mutex> guard(lock);
    allNotesOff();
}

void MyVsti::setSampleRate(float rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    // Before the host first resumes there is nothing to remake: the storage is made then, once,
    // at the rate the host has set by that time.
    if (storage)
        ensureVoiceStorage(rate);
    std::lock_guard<std::mutex> guard(lock);
    AudioEffectX::setSampleRate(rate);
    allNotesOff();
    T = 0.5f / rate;
    for (VstInt32 i = 0; i < kNumParameters; ++i)
        setParameter(i, values[i]);
    updateOutputFilters();
    svfLow = svfBand = svfHigh = 0;
    lowpassState = 0;
    highpassInput = highpassOutput = 0;
    controlInterval = controlCountdown = controlIntervalAt(rate);
}

void MyVsti::setParameter(VstInt32 index, float value) noexcept
{
    if (index < 0 || index >= kNumParameters)
        return;
    // Values outside 0..1 (and NaN) would reach voice lengths and times: keep them in range.
    float x = value >= 0.0f ? value : 0.0f;
    x = std::min(x, 1.0f);
    values[index] = (this->*kRows[index].setter)(x);
}

float MyVsti::getParameter(VstInt32 index)
{
    return index >= 0 && index < kNumParameters ? values[index] : 0.0f;
}

void MyVsti::setProgramName(char* name)
{
    const std::string_view text = readHostText(name, kProgramNameLength);
    copyHostText(programName, text, sizeof(programName));
    updateDisplay();
}

void MyVsti::getProgramName(char* name)
{
    copyHostText(name, programName, kHostProgramNameSize);
}

void MyVsti::getParameterLabel(VstInt32 index, char* label)
{
    copyHostText(label, index >= 0 && index < kNumParameters ? " " : "", kHostParamTextSize);
}

void MyVsti::getParameterName(VstInt32 index, char* text)
{
    copyHostText(text, index >= 0 && index < kNumParameters ? kRows[index].name : "", kHostParamTextSize);
}

void MyVsti::getParameterDisplay(VstInt32 index, char* text)
{
    if (!getParameterDisplayForValue(index, index >= 0 && index < kNumParameters ? values[index] : 0.0f, text))
        copyHostText(text, "", kHostParamTextSize);
}

bool MyVsti::getParameterDisplayForValue(VstInt32 index, float value, char* text)
{
    if (index < 0 || index >= kNumParameters)
        return false;
    // As setParameter takes it; every stored value shows as the value it was set from.
    const float v = std::min(value >= 0.0f ? value : 0.0f, 1.0f);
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
        display = v < 0.25f ? "OFF" : v < 0.5f ? "AUTO" : v < 0.75f ? "FOLLOW" : "MANUAL";
        break;
    }
    copyHostText(text, display, kHostParamTextSize);
    return true;
}

bool MyVsti::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 /*index*/, char* text)
{
    copyHostText(text, "Default", kHostProgramNameSize);
    return true;
}

bool MyVsti::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1 || properties == nullptr)
        return false;
    char label[16];
    std::snprintf(label, sizeof(label), "PL@K%1d", static_cast<int>(index) + 1);
    copyHostText(properties->label, label, sizeof(properties->label));
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

VstInt32 MyVsti::processEvents(VstEvents* list) noexcept
{
    events = list;
    return 1;
}

bool MyVsti::getEffectName(char* name)
{
    copyHostText(name, kEffectName, kHostEffectNameSize);
    return true;
}

bool MyVsti::getVendorString(char* text)
{
    copyHostText(text, kVendorName, kHostVendorStringSize);
    return true;
}

bool MyVsti::getProductString(char* text)
{
    copyHostText(text, kProductName, kHostProductStringSize);
    return true;
}

VstInt32 MyVsti::canDo(char* text)
{
    const std::string_view what = readHostText(text, 64);
    return what == "receiveVstEvents" || what == "receiveVstMidiEvent" ? 1 : -1;
}

bool MyVsti::updateDisplay()
{
    callHost(audioMasterUpdateDisplay);
    return true;
}

void MyVsti::incrementParameter(VstInt32 index)
{
    if (index < 0 || index >= kNumParameters)
        return;
    const float x = values[index] + kRows[index].step;
    if (x <= 1.0f)
        setParameter(index, x);
}

void MyVsti::decrementParameter(VstInt32 index)
{
    if (index < 0 || index >= kNumParameters)
        return;
    const float x = values[index] - kRows[index].step;
    if (x >= 0.0f)
        setParameter(index, x);
}

// ---- Parameter setters: each returns the value to store -----------------------------------------

float MyVsti::setLevel(float x)
{
    level = x;
    return x;
}

float MyVsti::setAttackTime(float x)
{
    voice.attackTime = 2.0f * x + 0.0001f;
    return x;
}

float MyVsti::setReleaseTime(float x)
{
    voice.releaseTime = 3.0f * x + 0.0001f;
    return x;
}

float MyVsti::setBrightness(float x)
{
    voice.brightnessFactor = (0.95f * x * x * x + 0.05f) * (T * 88200.0f);
    return x;
}

float MyVsti::setDamping(float x)
{
    voice.dampingFactor = (0.98f * x + 0.01f) * (T * 88200.0f);
    return x;
}

float MyVsti::setPickup1Distance(float x)
{
    voice.pickupAFactor = x * 0.5f * 0.99f + 0.5f;
    return x;
}

float MyVsti::setPickup2Distance(float x)
{
    voice.pickupBFactor = x * 0.5f * 0.99f;
    return x;
}

float MyVsti::setPickupModeAB(float x)
{
    pickupAB = x >= 0.5f;
    updatePickupGains();
    return x;
}

float MyVsti::setPickupModeCD(float x)
{
    pickupCD = x >= 0.5f;
    updatePickupGains();
    return x;
}

// CD set: one pickup alone (A with AB set, else B). CD clear: both, in phase with AB set, else
// subtracted.
void MyVsti::updatePickupGains() noexcept
{
    if (pickupCD) {
        voice.pickupAGain = pickupAB ? 1.0f : 0.0f;
        voice.pickupBGain = pickupAB ? 0.0f : 1.0f;
    } else {
        voice.pickupAGain = pickupAB ? 1.0f : -1.0f;
        voice.pickupBGain = 1.0f;
    }
}

float MyVsti::setClickLevel(float x)
{
    voice.clickLevel = x;
    return x;
}

float MyVsti::setWahMode(float x)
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
    setWahManual(values[kWahManual]);
    return stored;
}

float MyVsti::setWahRez(float x)
{
    q = 0.5f - 0.45f * x;
    return x;
}

float MyVsti::setWahLow(float x)
{
    wahLow = (0.25f * x + 0.05f) * (T * 88200.0f);
    return x;
}

float MyVsti::setWahRange(float x)
{
    wahRange = (0.49f * x + 0.01f) * (T * 88200.0f);
    return x;
}

float MyVsti::setWahManual(float x)
{
    switch (wahMode) {
    case 1: {
        // LFO of 10 * b^2 Hz.
        const double b = 0.995 * x + 0.005;
        lfoK = 2.0 * std::sin(0.5 * (b * b * static_cast<double>(T) * 4.0 * std::numbers::pi * 10.0));
        break;
    }
    case 2:
        followSensitivity = 4.0f * x;
        break;
    case 3:
        f = x * x * x * wahRange + wahLow;
        break;
    default:
        break;
    }
    return x;
}

void MyVsti::updateOutputFilters() noexcept
{
    const double g = (1.0 / (2.0 * std::numbers::pi)) / (static_cast<double>(T) * 3000.0);
    lowpassGain = static_cast<float>(1.0 / (g + 1.0));
    lowpassMemory = static_cast<float>(g);
    const double l = (1.0 / (2.0 * std::numbers::pi)) / (static_cast<double>(T) * 400.0);
    highpassCoefficient = static_cast<float>(l / (l + 1.0));
    lowpassState = 0;
    highpassInput = highpassOutput = 0;
}

// ---- Voices -------------------------------------------------------------------------------------

Note* MyVsti::allocateVoice(std::uint8_t note) noexcept
{
    for (Note* v = sounding; v != nullptr; v = v->next)
        if (v->note == note && v->origin == Note::kKeyOrigin)
            v->quickRelease();
    if (numFree == 0)
        return nullptr;
    ++used;
    MyNote* voiceTaken = freeStack[--numFree];

    if (used > kMaxSounding) {
        // Never the lowest key (the bass line); else the oldest releasing voice, else the softest.
        int lowest = 128;
        for (Note* v = sounding; v != nullptr; v = v->next)
            if (v->origin == Note::kKeyOrigin && v->note < lowest)
                lowest = v->note;
        Note* releasingVictim = nullptr;
        Note* heldVictim = nullptr;
        std::int32_t greatestAge = 0;
        int smallestVelocity = 127;
        for (Note* v = sounding; v != nullptr; v = v->next) {
            if (v->origin != Note::kKeyOrigin || v->note == lowest)
                continue;
            if (v->releasing) {
                if (v->age > greatestAge) {
                    greatestAge = v->age;
                    releasingVictim = v;
                }
            } else if (v->velocity <= smallestVelocity) {
                smallestVelocity = v->velocity;
                heldVictim = v;
            }
        }
        if (Note* victim = releasingVictim != nullptr ? releasingVictim : heldVictim)
            victim->quickRelease();
    }

    voiceTaken->prev = nullptr;
    voiceTaken->next = sounding;
    if (sounding != nullptr)
        sounding->prev = voiceTaken;
    sounding = voiceTaken;
    return voiceTaken;
}

void MyVsti::freeVoice(MyNote* v) noexcept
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

void MyVsti::releaseKey(std::uint8_t note) noexcept
{
    // Releasing may add click voices at the head of the list, never after the current one.
    for (Note* v = sounding; v != nullptr;) {
        Note* next = v->next;
        if (v->note == note && v->origin == Note::kKeyOrigin && v->keyDown)
            v->noteOff();
        v = next;
    }
}

void MyVsti::releasePendingVoices() noexcept
{
    for (Note* v = sounding; v != nullptr;) {
        Note* next = v->next;
        if (v->pendingRelease)
            v->noteOff();
        v = next;
    }
}

// Pedal up and every held voice released; voices already releasing go on as they are.
void MyVsti::allNotesOff() noexcept
{
    sustainPedal = false;
    for (Note* v = sounding; v != nullptr;) {
        Note* next = v->next;
        if (v->keyDown || v->pendingRelease)
            v->noteOff();
        v = next;
    }
}

// ---- Audio --------------------------------------------------------------------------------------

void MyVsti::handleEvent(const VstEvent* event) noexcept
{
    if (event == nullptr || event->type != kVstMidiType)
        return;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
    const auto status = static_cast<std::uint8_t>(midi->midiData[0]);
    const auto data1 = static_cast<std::uint8_t>(midi->midiData[1] & 0x7F);
    const auto data2 = static_cast<std::uint8_t>(midi->midiData[2] & 0x7F);
    switch (status & 0xF0) {
    case 0x80:
        releaseKey(data1);
        break;
    case 0x90:
        if (data2 == 0) {
            releaseKey(data1);
        } else if (Note* v = allocateVoice(data1)) {
            v->trigger(data1, data2);
        }
        break;
    case 0xE0:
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

void MyVsti::processReplacing(float** /*inputs*/, float** outputs, VstInt32 sampleFrames) noexcept
{
    // The host's list is valid for this block only.
    const VstEvents* list = events;
    events = nullptr;
    silentBlock = false;
    const VstInt32 frames = std::max<VstInt32>(0, sampleFrames);
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return;
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    const VstInt32 numEvents = list != nullptr ? std::max<VstInt32>(0, list->numEvents) : 0;
    if (!guard.owns_lock() || !storage) {
        // A rate change holds the storage, or the host never resumed: a silent block. What its
        // events end waits for the next block that plays, so no note or pedal hangs.
        std::fill(outputs[0], outputs[0] + frames, 0.0f);
        std::fill(outputs[1], outputs[1] + frames, 0.0f);
        silentBlock = true;
        for (VstInt32 i = 0; i < numEvents; ++i) {
            const VstEvent* event = vstEventAt(list, i);
            if (event != nullptr && event->type == kVstMidiType)
                silentBlockEvents.add(*reinterpret_cast<const VstMidiEvent*>(event),
                                      Sunfold::BoundedMidiEvents::Keep::EndsAndValues);
        }
        return;
    }
    silentBlock = true;
    for (int i = 0; i < silentBlockEvents.size(); ++i)
        handleEvent(reinterpret_cast<const VstEvent*>(&silentBlockEvents[i]));
    silentBlockEvents.clear();
    VstInt32 nextEvent = 0;

    VstInt32 begin = 0;
    while (begin < frames) {
        while (nextEvent < numEvents && frameOffset(vstEventAt(list, nextEvent)) <= begin)
            handleEvent(vstEventAt(list, nextEvent++));
        VstInt32 end = frames;
        if (nextEvent < numEvents)
            end = std::min(end, frameOffset(vstEventAt(list, nextEvent)));
        // A control tick only renormalises the wah's oscillator on AUTO: in the other modes the
        // piece runs on through the ticks, which are counted all the same.
        bool tick = false;
        if (wahMode == 1) {
            if (controlCountdown < end) {
                end = controlCountdown;
                controlCountdown += controlInterval;
                tick = true;
            }
        } else {
            while (controlCountdown < end)
                controlCountdown += controlInterval;
        }
        renderPiece(outputs[0], outputs[1], begin, end);
        if (tick) {
            const float c2 = 1.5f - (lfoCos * lfoCos + lfoSin * lfoSin) * 0.5f;
            lfoCos *= c2;
            lfoSin *= c2;
        }
        begin = end;
    }
    // Events stamped at or past the block's end take effect from the next block on.
    while (nextEvent < numEvents)
        handleEvent(vstEventAt(list, nextEvent++));
    controlCountdown -= frames;
}

void MyVsti::renderPiece(float* left, float* right, VstInt32 begin, VstInt32 end) noexcept
{
    if (sounding == nullptr && wahMode == 0) {
        // Nothing sounds and nothing carries state from sample to sample: every sample is the
        // silent sum through the output gains.
        const float silent = 0.0f;
        const bool zeroLeft = fillWith(left + begin, left + end, silent * level * leftGain);
        const bool zeroRight = fillWith(right + begin, right + end, silent * level * rightGain);
        silentBlock = silentBlock && zeroLeft && zeroRight;
        return;
    }
    silentBlock = false;
    float mix[kFrameChunk];
    for (VstInt32 start = begin; start < end; start += kFrameChunk) {
        const VstInt32 n = std::min(kFrameChunk, end - start);
        renderVoices(mix, n);
        if (wahMode != 0)
            for (VstInt32 i = 0; i < n; ++i)
                mix[i] = applyWah(mix[i]);
        // Copies: the outputs are written every sample, and might for all the compiler knows be
        // the instrument's own members.
        const float gain = level;
        const float toLeft = leftGain;
        const float toRight = rightGain;
        for (VstInt32 i = 0; i < n; ++i) {
            left[start + i] = mix[i] * gain * toLeft;
            right[start + i] = mix[i] * gain * toRight;
        }
    }
}

// Every sounding voice renders its row for the piece: plain loops in groups of lanes when the
// processor has them and there are enough, else one by one; bending loops sample by sample. The
// rows are then summed voice by voice, newest first, so each sample adds its voices in list
// order whatever path rendered them. A voice that finishes has already added its last sample.
void MyVsti::renderVoices(float* mix, int frames) noexcept
{
    MyNote* order[kNumVoices];
    int produced[kNumVoices];
    float* rows[kNumVoices];
    int count = 0;
    MyNote* plain[kNumVoices];
    int plainSlots[kNumVoices];
    int numPlain = 0;
    for (Note* v = sounding; v != nullptr; v = v->next) {
        auto* note = static_cast<MyNote*>(v);
        order[count] = note;
        rows[count] = voiceRows + static_cast<std::size_t>(count) * kFrameChunk;
        if (note->prepareBlock(frames)) {
            plain[numPlain] = note;
            plainSlots[numPlain++] = count;
        } else {
            produced[count] = note->renderSamples(rows[count], frames);
        }
        ++count;
    }

    int next = 0;
    if (VoiceLanes::available()) {
        while (numPlain - next >= kMinLaneVoices) {
            const int group = std::min(VoiceLanes::kLanes, numPlain - next);
            float* groupRows[VoiceLanes::kLanes];
            for (int l = 0; l < group; ++l)
                groupRows[l] = rows[plainSlots[next + l]];
            int groupProduced[VoiceLanes::kLanes];
            VoiceLanes::render(plain + next, group, storage.get(), groupRows, workingRoom, groupProduced, frames);
            for (int l = 0; l < group; ++l)
                produced[plainSlots[next + l]] = groupProduced[l];
            next += group;
        }
    }
    for (; next < numPlain; ++next) {
        const int slot = plainSlots[next];
        produced[slot] = plain[next]->renderBlock(rows[slot], frames, workingRoom);
    }

    std::fill(mix, mix + frames, 0.0f);
    for (int v = 0; v < count; ++v) {
        const float* row = rows[v];
        const int end = produced[v];
        for (int i = 0; i < end; ++i)
            mix[i] += row[i];
    }
    for (int k = 0; k < count; ++k)
        if (order[k]->finished)
            freeVoice(order[k]);
}

float MyVsti::applyWah(float u) noexcept
{
    if (wahMode == 1) {
        lfoCos += static_cast<float>(lfoK) * lfoSin;
        lfoSin -= static_cast<float>(lfoK) * lfoCos;
        f = (lfoSin + 1.0f) * 0.5f * wahRange + wahLow;
    } else if (wahMode == 2) {
        followerEnvelope =
            guardedState(std::fabs(u) * followSensitivity * 0.002f + followerEnvelope * 0.999f, -kDenormalGuard);
        f = std::min(1.0f, followerEnvelope) * wahRange + wahLow;
    }
    svfLow += f * svfBand;
    svfHigh = guardedState(u, kDenormalGuard) - svfBand * q - svfLow;
    svfBand += svfHigh * f;
    const float withBand = u + svfBand;
    lowpassState = guardedState((withBand + lowpassMemory * lowpassState) * lowpassGain, kDenormalGuard);
    highpassOutput =
        guardedState((lowpassState + highpassOutput - highpassInput) * highpassCoefficient, -kDenormalGuard);
    highpassInput = lowpassState;
    return highpassOutput;
}
