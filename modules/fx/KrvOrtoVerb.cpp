#include "modules/fx/KrvOrtoVerb.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/plugin/ProcessingLevel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace Krv {

namespace {

const std::string kInputAttenuation = "inputAttenuation";
const std::string kProcessingLevelKey = "processingLevel";

// ln(10) / 20: dB to a natural-log gain.
constexpr float kDbToLog = 0.115129255f;

struct Preset {
    const char* name;
    const char* json;
};

// The factory presets as the system has always stored them (two whitespace forms after the key).
constexpr Preset kPresets[KrvOrtoVerb::kNumPresets] = {
    {"Default",
     "{\"parameters\":  [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.28000000, 0.50000000, 0.50000000, 0.00000000, 0.53909999, 0.27230000, 0.25790000, 0.41889998, 0.63810003, 0.50279999, 0.47000000, 0.38000000, 0.37000000, 1.00000000, 0.68456024, 0.31543976]}"},
    {"Small Room",
     "{\"parameters\" : [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.20999999, 0.50000000, 0.50000000, 0.48999998, 0.49999997, 0.61229998, 0.28790000, 0.49889997, 0.49810001, 0.49279997, 0.29999995, 0.28000003, 0.13000000, 1.00000000, 0.62826192, 0.37173808]}"},
    {"Small Stage",
     "{\"parameters\" : [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.18000001, 0.50000000, 0.50000000, 0.00000000, 0.50000000, 0.36229998, 0.30789998, 0.49889997, 0.49810001, 0.49279997, 0.24999997, 0.36000001, 0.32999998, 1.00000000, 0.35071683, 0.64928317]}"},
    {"Bright Hall",
     "{\"parameters\":  [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.63999999, 0.50000000, 0.47999999, 0.64999998, 0.50000000, 0.17229997, 0.68789995, 0.49889997, 0.48809999, 0.48279995, 0.53999996, 0.81999999, 0.81999999, 1.00000000, 0.61070395, 0.38929605]}"},
    {"Dark Hall",
     "{\"parameters\":  [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.63999999, 0.50000000, 0.47999999, 0.51999998, 0.50000000, 0.28229997, 0.74789995, 0.49889997, 0.48809999, 0.48279995, 0.53999996, 0.81999999, 0.81999999, 1.00000000, 0.61070395, 0.38929605]}"},
    {"Medium Hall",
     "{\"parameters\" : [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.63999999, 0.50000000, 0.47999999, 0.25000000, 0.50000000, 0.28229997, 0.74789995, 0.49889997, 0.48809999, 0.48279995, 0.53999996, 0.64999998, 0.74000001, 1.00000000, 0.61070395, 0.38929605]}"},
    {"Medium Plate",
     "{\"parameters\" : [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.34000000, 0.50000000, 0.50000000, 0.75999999, 0.50000000, 0.31229997, 0.65789998, 0.49889997, 0.49810001, 0.49279997, 0.63000000, 0.47000000, 0.37000000, 1.00000000, 0.68456024, 0.31543976]}"},
    {"Large Plate",
     "{\"parameters\":  [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.63999999, 0.50000000, 0.50000000, 0.75999999, 0.50000000, 0.13229999, 0.80789995, 0.49889997, 0.49810001, 0.49279997, 0.63000000, 0.47000000, 0.37000000, 1.00000000, 0.68456024, 0.31543976]}"},
    {"Silo",
     "{\"parameters\" : [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.63999999, 0.50000000, 0.50000000, 0.20999998, 0.50000000, 0.79229999, 0.30789992, 0.49889997, 0.49810001, 0.49279997, 0.65999997, 0.67000002, 0.69999999, 1.00000000, 0.64908183, 0.35091817]}"},
};

// The head model: per azimuth sector the gain, delay (samples) and low-pass pole of each ear.
// Sectors 0-7 lie on the side of ear B (right), 8-15 on the side of ear A (left).
struct Ear {
    float gainA;
    float delayA;
    float poleA;
    float gainB;
    float delayB;
    float poleB;
};
constexpr Ear kHead[KrvOrtoVerb::kNumSectors] = {
    {0.615f, 5, 0.04f, 0.787f, 0, 0.03f}, {0.51f, 21, 0.05f, 0.877f, 0, 0.02f},
    {0.525f, 32, 0.06f, 0.941f, 0, 0.01f}, {0.48f, 40, 0.01f, 1.0f, 0, 0.0f},
    {0.463f, 41, 0.0f, 0.941f, 0, 0.01f},  {0.58f, 33, 0.01f, 0.877f, 0, 0.02f},
    {0.525f, 22, 0.06f, 0.787f, 0, 0.03f}, {0.61f, 6, 0.05f, 0.615f, 0, 0.04f},
    {0.715f, 0, 0.04f, 0.51f, 6, 0.05f},   {0.787f, 0, 0.03f, 0.525f, 22, 0.06f},
    {0.877f, 0, 0.02f, 0.48f, 33, 0.01f},  {0.941f, 0, 0.01f, 0.463f, 41, 0.0f},
    {1.0f, 0, 0.0f, 0.58f, 40, 0.01f},     {0.941f, 0, 0.01f, 0.525f, 32, 0.06f},
    {0.877f, 0, 0.02f, 0.61f, 21, 0.05f},  {0.787f, 0, 0.03f, 0.715f, 5, 0.04f},
};

// Wall absorption by reflection count; counts past the table take its last entry.
constexpr float kAbsorption[12] = {0.01f, 0.02f, 0.04f, 0.06f, 0.08f, 0.1f, 0.12f, 0.14f, 0.16f, 0.18f, 0.2f, 0.22f};
float absorption(int count)
{
    return kAbsorption[std::clamp(count, 0, 11)];
}

// Row permutation of the recirculation matrix.
constexpr int kPermutation[16] = {0, 4, 2, 1, 6, 5, 3, 7, 8, 12, 10, 9, 14, 13, 11, 15};

constexpr float kR12 = 1.0594795f; // 2^(1/12)
constexpr float kR18 = 1.0392699f; // 2^(1/18)
constexpr float kR36 = 1.0194459f; // 2^(1/36)

// The base length of each network line from the room's modes (axes X width, Y length, Z height).
std::array<float, 16> modeLengths(float x, float y, float z)
{
    const float xz = std::sqrt(x * x + z * z);
    const float xy = std::sqrt(x * x + y * y);
    const float yz = std::sqrt(y * y + z * z);
    return {x,       xz,      xy,       yz * kR36, y * kR12,  yz * kR18, xy * kR18, z * kR12,
            x * kR12, z,      xy * kR12, yz * kR12, y,        yz,        xy * kR36, xz * kR12};
}

// The ten images of one axis (size d, source p, microphone q): offsets and wall counts, in the
// order n = -4, -5, -2, -3, 0, -1, 2, 1, 4, 3.
void axisImages(float d, float p, float q, float* offset, int* count)
{
    int k = 0;
    for (int m = -2; m <= 2; ++m) {
        const float span = static_cast<float>(2 * m) * d;
        offset[k] = span - (q - p);
        count[k++] = std::abs(2 * m);
        offset[k] = span - q - p;
        count[k++] = std::abs(2 * m - 1);
    }
}

// A samples-per-unit room: 1.0 at full size is 6000 samples.
constexpr float kUnitSamples = 6000.0f;
constexpr int kPreDelayLength = 6000;
constexpr float kMaxPreDelay = 5999.0f;
// Marks the direct path as used in the image table.
constexpr float kUsedDistance = 2e11f;

} // namespace

// ---------------------------------------------------------------------------------------------
// Module

const KrvPluginInfo& KrvOrtoVerb::info()
{
    static const KrvPluginInfo row = *findModuleDescriptor("@OVERB");
    return row;
}

KrvOrtoVerb::KrvOrtoVerb(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : KrvEffect(registry, uid)
{
    // Before any voice manager exists: a manager at level 0 is never made.
    KrvEffect::setProcessingLevel(AfterVoices);
}

const ParameterRow KrvOrtoVerb::kParameterRows[] = {
    {"Room Size", 0.9f},   {"Decay Time", 0.5f},   {"HF Damping", 0.3f}, {"Diffusion", 1.0f},  {"Pre-Delay", 0.5f},
    {"Bass EQ", 0.5f},     {"Treble EQ", 0.5f},    {"Color", 0.0f},      {"Src L/R", 0.5391f}, {"Src F/B", 0.1723f},
    {"Src D/U", 0.0779f},  {"Mic L/R", 0.4389f},   {"Mic F/B", 0.4681f}, {"Mic D/U", 0.0928f}, {"Room Length", 1.0f},
    {"Room Width", 0.47f}, {"Room Height", 0.37f}, {"Unused", 1.0f},     {"Dry Level", 0.7f},  {"Wet Level", 0.3f},
};
static_assert(std::size(KrvOrtoVerb::kParameterRows) ==
              KrvOrtoVerb::kNumReverbParameters - KrvOrtoVerb::kNumEffectParameters);

const ParameterRow* KrvOrtoVerb::parameterRow(int index) const
{
    return rowAt(kParameterRows, kNumEffectParameters, index, KrvEffect::parameterRow(index));
}

void KrvOrtoVerb::setParameter(int index, float value)
{
    // "Dry Level" and "Wet Level" follow "Dry/Wet" only.
    if (index == kDryLevel || index == kWetLevel)
        return;
    if (index == kDryWet) {
        KrvEffect::setParameter(kDryLevel, 1.0f - value);
        KrvEffect::setParameter(kWetLevel, value);
    }
    KrvEffect::setParameter(index, value);
}

Sunfold::IVoiceManager* KrvOrtoVerb::createVoiceManager()
{
    // One voice at any level: 96 would hold 900 MB.
    return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), 1);
}

std::string KrvOrtoVerb::getPresetParametersName(int index)
{
    return index >= 0 && index < kNumPresets ? kPresets[index].name : std::string();
}

std::string KrvOrtoVerb::getPresetParametersJson(int index)
{
    return index >= 0 && index < kNumPresets ? kPresets[index].json : std::string();
}

void KrvOrtoVerb::setProcessingLevel(int level)
{
    if (level == PerVoice)
        return;
    KrvEffect::setProcessingLevel(level);
}

bool KrvOrtoVerb::read(const picojson::value& v)
{
    const picojson::value& stored = v.get(kProcessingLevelKey);
    if (stored.is<std::int32_t>() && stored.get<std::int32_t>() == PerVoice) {
        picojson::value copy = v;
        copy.get<picojson::object>().erase(kProcessingLevelKey);
        return KrvEffect::read(copy);
    }
    return KrvEffect::read(v);
}

void KrvOrtoVerb::setSampleRate(float)
{
    forEachVoice([](KrvVoice* v, bool) { static_cast<Voice*>(v)->requestToneUpdate(); });
}

KrvOrtoVerb::Voice* KrvOrtoVerb::getVoice() const
{
    Sunfold::IVoiceManager* manager = voiceManager_.get();
    if (!manager)
        return nullptr;
    Voice* voice = nullptr;
    manager->forEachVoice([&voice](Sunfold::IVoice* v, bool) {
        if (!voice)
            voice = static_cast<Voice*>(v);
    });
    return voice;
}

// ---------------------------------------------------------------------------------------------
// Settings

void KrvOrtoVerb::ReverbSettings::setInputAttenuation(float dB)
{
    inputAttenuation_.store(dB, std::memory_order_relaxed);
    inputGain_.store(std::exp(dB * kDbToLog), std::memory_order_relaxed);
}

void KrvOrtoVerb::ReverbSettings::write(picojson::value& v)
{
    picojson::object o;
    o[kInputAttenuation] = picojson::value(static_cast<double>(getInputAttenuation()));
    v = picojson::value(std::move(o));
}

bool KrvOrtoVerb::ReverbSettings::read(const picojson::value& v)
{
    // The default unless the key is there; stored once, so that the audio thread never hears the
    // default in between.
    float dB = kDefaultInputAttenuation;
    const picojson::value& stored = v.get(kInputAttenuation);
    // An integer (a value written without a decimal point) is taken as well.
    if (stored.is<double>() || stored.is<std::int32_t>()) {
        const double value = stored.to_double(kDefaultInputAttenuation);
        if (std::isfinite(value))
            dB = static_cast<float>(value);
    }
    setInputAttenuation(dB);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Delay line

KrvOrtoVerb::DelayLine::DelayLine() : buffer(std::make_unique<float[]>(kRingSize)) {}

std::int32_t KrvOrtoVerb::DelayLine::ringDistance(float distance) noexcept
{
    if (!(distance > 0.0f))
        return 0;
    if (distance >= static_cast<float>(kMaxDistance))
        return kMaxDistance;
    return static_cast<std::int32_t>(distance);
}

void KrvOrtoVerb::DelayLine::place(std::uint32_t& pos, float distance) noexcept
{
    const std::int32_t d = ringDistance(distance);
    if (d != distanceOf(pos))
        muteCount = length() + 1;
    pos = writePos - static_cast<std::uint32_t>(d);
}

void KrvOrtoVerb::DelayLine::setLength(float newLength) noexcept
{
    const std::int32_t d = ringDistance(newLength);
    if (d != length())
        muteCount = length() + 1;
    readPos = writePos - static_cast<std::uint32_t>(d);
}

// ---------------------------------------------------------------------------------------------
// Voice

float KrvOrtoVerb::Voice::Random::next() noexcept
{
    const std::uint32_t word = ((s2_ + 0xC381943Au) ^ s0_) + (s1_ >> 1);
    s0_ = s1_;
    s1_ = s2_;
    s2_ = word;
    return static_cast<float>(word & 0xffffu) / 65536.0f;
}

KrvOrtoVerb::Voice::Voice(Sunfold::InternalSynth* module) : KrvVoice(module)
{
    rebuildGeometry();
    clear();
    // The first render rebuilds again with the flags raised.
    initialGap_ = 0.0f;
    directLevel_ = 0.5f;
}

KrvOrtoVerb::Voice::~Voice() = default;

float KrvOrtoVerb::Voice::param(int index) const noexcept
{
    KrvPlugin* module = getModule();
    const float v = module->getParameter(index);
    if (std::isfinite(v))
        return v;
    return index >= kNumEffectParameters && index < kNumReverbParameters
               ? kParameterRows[index - kNumEffectParameters].defaultValue
               : 0.0f;
}

void KrvOrtoVerb::Voice::parameterChanged(int index, float value)
{
    if (index == kBypass) {
        KrvVoice::parameterChanged(index, value);
        return;
    }
    if (index == kRoomSize || (index >= kSrcLeftRight && index <= kRoomHeight)) {
        geometryChanged_.store(true, std::memory_order_relaxed);
        toneChanged_.store(true, std::memory_order_relaxed);
    } else if ((index >= kDecayTime && index <= kColor) || index == kDryLevel || index == kWetLevel) {
        toneChanged_.store(true, std::memory_order_relaxed);
    }
}

void KrvOrtoVerb::Voice::start()
{
    clear();
    KrvVoice::start();
}

void KrvOrtoVerb::Voice::setBypassed(bool bypassed)
{
    KrvVoice::setBypassed(bypassed);
    if (bypassed)
        clearRequested_.store(true, std::memory_order_relaxed);
}

void KrvOrtoVerb::Voice::clear() noexcept
{
    if (!ringsZero_)
        for (DelayLine& line : lines_)
            std::memset(line.buffer.get(), 0, sizeof(float) * kRingSize);
    ringsZero_ = true;
    shelfMemory_ = {};
    nextInput_ = {};
    preDelayOutput_ = {};
    // Whatever wipe was asked for is done.
    clearRequested_.store(false, std::memory_order_relaxed);
    wipePos_ = kWipeTotal;
}

void KrvOrtoVerb::Voice::continueWipe(int count) noexcept
{
    std::int64_t budget = std::int64_t(std::max(count, 0)) * kWipeFloatsPerFrame;
    while (budget > 0 && wipePos_ < kWipeTotal) {
        const auto lineIndex = static_cast<std::size_t>(wipePos_ / kRingSize);
        const std::int64_t begin = wipePos_ % kRingSize;
        const std::int64_t n = std::min<std::int64_t>(budget, kRingSize - begin);
        std::memset(lines_[lineIndex].buffer.get() + begin, 0, sizeof(float) * static_cast<std::size_t>(n));
        wipePos_ += n;
        budget -= n;
    }
}

// ---------------------------------------------------------------------------------------------
// Geometry rebuild

void KrvOrtoVerb::Voice::rebuildGeometry() noexcept
{
    const float s = 0.99f * param(kRoomSize) + 0.01f;
    findImages(s);
    pickDirectPath();
    rankReflections();
    assignSlots();
    layOutLines();
}

void KrvOrtoVerb::Voice::findImages(float s) noexcept
{
    const float x = param(kRoomWidth) * kUnitSamples * s;
    const float y = param(kRoomLength) * kUnitSamples * s;
    const float z = param(kRoomHeight) * kUnitSamples * s;
    room_.axisX = x;
    room_.axisY = y;
    room_.axisZ = z;

    float offY[10], offX[10], offZ[10];
    int nY[10], nX[10], nZ[10];
    axisImages(y, param(kSrcLeftRight) * y, param(kMicLeftRight) * y, offY, nY);
    axisImages(x, (1.0f - param(kSrcFrontBack)) * x, (1.0f - param(kMicFrontBack)) * x, offX, nX);
    axisImages(z, param(kSrcDownUp) * z, param(kMicDownUp) * z, offZ, nZ);

    int i = 0;
    for (int iy = 0; iy < 10; ++iy) {
        for (int ix = 0; ix < 10; ++ix) {
            float a = std::atan2(offY[iy], offX[ix]) / 3.14159f;
            if (a < 0.0f)
                a += 2.0f;
            int sector = static_cast<int>(a * 0.5f * 16.0f);
            // Just below 0 the sum can round up to 2: that is sector 0.
            if (sector >= kNumSectors || sector < 0)
                sector = 0;
            for (int iz = 0; iz < 10; ++iz, ++i) {
                const float d = std::sqrt(offY[iy] * offY[iy] + offX[ix] * offX[ix] + offZ[iz] * offZ[iz]);
                // No image nearer than one sample: a source on the microphone or a flat room still
                // gives finite distance ratios.
                imageDistance_[static_cast<std::size_t>(i)] = std::max(d, 1.0f);
                imageCount_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nY[iy] + nX[ix] + nZ[iz]);
                imageSector_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sector);
            }
        }
    }
}

void KrvOrtoVerb::Voice::pickDirectPath() noexcept
{
    std::size_t direct = 0;
    for (std::size_t i = 1; i < kNumImages; ++i)
        if (imageDistance_[i] < imageDistance_[direct])
            direct = i;
    const float d0 = imageDistance_[direct];
    const int sector = imageSector_[direct];
    room_.directDistance = d0;
    room_.directSector = sector;
    directGainA_ = kHead[sector].gainA;
    directGainB_ = kHead[sector].gainB;
    // Every distance is at least one sample, so the direct path is the nearest positive one.
    imageDistance_[direct] = kUsedDistance;

    float d1 = kUsedDistance;
    for (std::size_t i = 0; i < kNumImages; ++i)
        d1 = std::min(d1, imageDistance_[i]);
    room_.firstReflection = d1;
    initialGap_ = d1 - d0;
    const float ratio = d1 / d0;
    directLevel_ = std::min(3.0f, ratio * ratio);
}

void KrvOrtoVerb::Voice::rankReflections() noexcept
{
    const float d0 = room_.directDistance;
    const float d1 = room_.firstReflection;
    float previous = 0.0f;
    for (int rank = 0; rank < kNumReflections; ++rank) {
        const auto r = static_cast<std::size_t>(rank);
        // The nearest image beyond the previous pick; the last two images never take part.
        int best = -1;
        float bestDistance = std::numeric_limits<float>::infinity();
        for (int i = 0; i < kNumImages - 2; ++i) {
            const float d = imageDistance_[static_cast<std::size_t>(i)];
            if (d > previous && d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        if (best < 0) {
            // Fewer distinct distances than ranks (a degenerate room): a silent reflection.
            room_.delay[r] = 0.0f;
            room_.gain[r] = 0.0f;
            room_.count[r] = 0;
            room_.sector[r] = 0;
            continue;
        }
        previous = bestDistance;
        const auto b = static_cast<std::size_t>(best);
        const int count = imageCount_[b];
        const float ratio = d0 / bestDistance;
        // Every wall reflection inverts the polarity.
        const float sign = (count & 1) != 0 ? -1.0f : 1.0f;
        room_.gain[r] = ratio * ratio * directLevel_ * sign;
        room_.count[r] = count;
        room_.sector[r] = imageSector_[b];
        room_.delay[r] = bestDistance - d1;
        imageDistance_[b] = bestDistance - d1;
    }
}

void KrvOrtoVerb::Voice::assignSlots() noexcept
{
    for (int first : {0, kNumNetworkLines}) {
        bool taken[kNumSectors] = {};
        for (int rank = first; rank < first + kNumNetworkLines; ++rank) {
            const int sector = room_.sector[static_cast<std::size_t>(rank)];
            // Search towards the rank's own side first.
            const int direction = sector <= 7 ? 1 : -1;
            int slot = sector;
            for (int step = 1; taken[slot] && step <= 15; ++step) {
                const int magnitude = (step + 1) / 2;
                const int offset = (step & 1) != 0 ? direction * magnitude : -direction * magnitude;
                slot = (sector + offset + kNumSectors) & (kNumSectors - 1);
            }
            taken[slot] = true;
            room_.slot[static_cast<std::size_t>(rank)] = slot;
        }
    }
}

void KrvOrtoVerb::Voice::layOutLines() noexcept
{
    int partner[kNumSectors] = {};
    for (int rank = kNumNetworkLines; rank < kNumReflections; ++rank)
        partner[room_.slot[static_cast<std::size_t>(rank)]] = rank;

    const std::array<float, 16> modes = modeLengths(room_.axisX, room_.axisY, room_.axisZ);
    Random random;
    for (std::size_t i = 0; i < kNumNetworkLines; ++i) {
        const int slot = room_.slot[i];
        float da = room_.delay[i];
        const float db = room_.delay[static_cast<std::size_t>(partner[slot])];
        float c = db - da;
        if (da <= 1.0f)
            da = 1.0f;
        float base = modes[i];
        float length;
        if (i >= 2 && da + c + 50.0f <= base) {
            length = base;
        } else {
            if (da + 100.0f > base)
                base = da + 100.0f + 50.0f * random.next();
            c = base - (da + 50.0f + 50.0f * random.next());
            length = da + c + 50.0f + 50.0f * random.next();
        }
        lineLength_[i] = static_cast<float>(DelayLine::ringDistance(length));
        room_.injectDistance[i] = c;
        room_.reflectionDelay[i] = da;
    }

    reflectionScale_ = 0.5f;
    const float e = std::pow(param(kDecayTime), 0.25f);
    for (std::size_t i = 0; i < kNumNetworkLines; ++i) {
        DelayLine& line = lines_[i];
        const int slot = room_.slot[i];
        const int n = room_.count[i];
        const float g = room_.gain[i];
        const float c = room_.injectDistance[i];
        const float da = room_.reflectionDelay[i];
        line.setLength(lineLength_[i]);

        const float primaryGain = g * reflectionScale_ * std::pow(e, static_cast<float>(n));
        const float secondaryGain = g * -0.1f * reflectionScale_ * std::pow(e, static_cast<float>(n + 1));
        const float primaryPole = absorption(n);
        const float secondaryPole = absorption(n + 1);
        // The primary injection enters from the pre-delayed signal of the slot's own side.
        if (slot <= 7) {
            line.setInjectDistanceB(c);
            line.injectGainB = primaryGain;
            line.injectPoleB = primaryPole;
            line.injectFilterGainB = 1.0f - primaryPole;
            line.setInjectDistanceA(c * 0.5f);
            line.injectGainA = secondaryGain;
            line.injectPoleA = secondaryPole;
            line.injectFilterGainA = 1.0f - secondaryPole;
        } else {
            line.setInjectDistanceA(c);
            line.injectGainA = primaryGain;
            line.injectPoleA = primaryPole;
            line.injectFilterGainA = 1.0f - primaryPole;
            line.setInjectDistanceB(c * 0.5f);
            line.injectGainB = secondaryGain;
            line.injectPoleB = secondaryPole;
            line.injectFilterGainB = 1.0f - secondaryPole;
        }
        const Ear& ear = kHead[slot];
        line.setTapDistanceB(da + c + ear.delayB);
        line.tapGainB = ear.gainB;
        line.tapPoleB = ear.poleB;
        line.tapFilterGainB = 1.0f - ear.poleB;
        line.setTapDistanceA(da + c + ear.delayA);
        line.tapGainA = ear.gainA;
        line.tapPoleA = ear.poleA;
        line.tapFilterGainA = 1.0f - ear.poleA;
    }
}

// ---------------------------------------------------------------------------------------------
// Tone update

void KrvOrtoVerb::Voice::updateTone() noexcept
{
    matrixScale_ = 1.0f;
    const float theta = param(kDiffusion) * 0.7853982f;
    cosTheta_ = std::cos(theta);
    tanTheta_ = std::tan(theta);
    const float cos2 = cosTheta_ * cosTheta_;
    lineInputGain_ = cos2 * cos2 * std::pow(param(kDecayTime), 0.25f);
    wetGain_ = 4.0f * param(kWetLevel);
    preDelayInjectionGain_ = 0.6f;
    updatePreDelay();
    updateLineDamping();
    updateShelves();
}

void KrvOrtoVerb::Voice::updatePreDelay() noexcept
{
    const float hf = param(kHfDamping);
    const float pd = param(kPreDelay);
    const float delay = std::min(kMaxPreDelay, pd * pd * 4.0f * param(kRoomSize) * initialGap_);
    for (int index : {kPreDelayLeft, kPreDelayRight}) {
        DelayLine& line = lines_[static_cast<std::size_t>(index)];
        line.setLength(static_cast<float>(kPreDelayLength));
        // Nothing enters at the head but the injections.
        line.inputGain = 0.0f;
        line.inputPole = 0.0f;
        line.inputFilterGain = 1.0f;
        line.injectPoleA = hf;
        line.injectFilterGainA = 1.0f - hf;
        line.injectGainA = preDelayInjectionGain_;
        line.injectPoleB = 0.0f;
        line.injectFilterGainB = 1.0f;
        line.injectGainB = preDelayInjectionGain_;
        line.setInjectDistanceA(0.0f);
        line.setInjectDistanceB(0.0f);
        line.tapPoleA = line.tapPoleB = 0.0f;
        line.tapFilterGainA = line.tapFilterGainB = 1.0f;
        line.tapGainA = line.tapGainB = 1.0f;
        line.setTapDistanceA(delay);
        line.setTapDistanceB(delay);
    }
}

void KrvOrtoVerb::Voice::updateLineDamping() noexcept
{
    const float hf = param(kHfDamping);
    const float color = param(kColor);
    float v[100];
    v[0] = hf;
    for (int k = 1; k < 100; ++k)
        v[k] = (1.0f - v[k - 1]) * hf + v[k - 1];
    float shortest = std::numeric_limits<float>::infinity();
    for (int i = 0; i < kNumNetworkLines; ++i)
        shortest = std::min(shortest, static_cast<float>(lines_[static_cast<std::size_t>(i)].length()));
    shortest = std::max(shortest, 1.0f);
    // Longer lines damp more; "Color" 1 gives every line the plain "HF Damping" pole.
    for (int i = 0; i < kNumNetworkLines; ++i) {
        DelayLine& line = lines_[static_cast<std::size_t>(i)];
        line.inputGain = lineInputGain_;
        const float m = static_cast<float>(line.length()) / shortest;
        const int whole = static_cast<int>(m);
        const int o = std::clamp(whole, 0, 98);
        const float f = m - static_cast<float>(whole);
        const float pole = ((1.0f - f) * v[o] + f * v[o + 1]) * (1.0f - color) + hf * color;
        line.inputPole = pole;
        line.inputFilterGain = 1.0f - pole;
    }
}

double KrvOrtoVerb::Voice::shelfDecibels(float value) noexcept
{
    const double v = value;
    if (v >= 0.0 && v < 0.5)
        return (v - 0.5) * 96.0;
    if (v >= 0.5 && v <= 1.0)
        return (v - 0.5) * 36.0;
    return 0.0;
}

namespace {

struct ShelfTerms {
    double a, s, cs;
};

ShelfTerms shelfTerms(double dB, double frequency, double sampleRate)
{
    const double a = std::pow(10.0, dB / 40.0);
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    return {a, std::sqrt(a) / 0.2 * std::sin(w), std::cos(w)};
}

std::array<float, 5> normalised(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

// The rate the shelves are designed for: a rate that is not a positive number would give
// coefficients that are not finite.
double shelfRate(float sampleRate)
{
    return std::isfinite(sampleRate) && sampleRate > 0.0f ? sampleRate : 48000.0;
}

} // namespace

std::array<float, 5> KrvOrtoVerb::Voice::lowShelf(double dB, double frequency, double sampleRate) noexcept
{
    const auto [a, s, cs] = shelfTerms(dB, frequency, sampleRate);
    return normalised(a * ((a + 1) - (a - 1) * cs + s), 2 * a * ((a - 1) - (a + 1) * cs),
                      a * ((a + 1) - (a - 1) * cs - s), (a + 1) + (a - 1) * cs + s, -2 * ((a - 1) + (a + 1) * cs),
                      (a + 1) + (a - 1) * cs - s);
}

std::array<float, 5> KrvOrtoVerb::Voice::highShelf(double dB, double frequency, double sampleRate) noexcept
{
    const auto [a, s, cs] = shelfTerms(dB, frequency, sampleRate);
    return normalised(a * ((a + 1) + (a - 1) * cs + s), -2 * a * ((a - 1) + (a + 1) * cs),
                      a * ((a + 1) + (a - 1) * cs - s), (a + 1) - (a - 1) * cs + s, 2 * ((a - 1) - (a + 1) * cs),
                      (a + 1) - (a - 1) * cs - s);
}

void KrvOrtoVerb::Voice::updateShelves() noexcept
{
    const double rate = shelfRate(getModule()->getSampleRate());
    bass_ = lowShelf(shelfDecibels(param(kBassEq)), 50.0, rate);
    const double trebleFrequency = rate < 22050.0 ? rate * 0.25 : 8000.0;
    treble_ = highShelf(shelfDecibels(param(kTrebleEq)), trebleFrequency, rate);
}

// ---------------------------------------------------------------------------------------------
// Render

void KrvOrtoVerb::Voice::mixMatrix(const float* y, float t, float* next) noexcept
{
    float z[16];
    std::copy(y, y + 16, z);
    for (int bit = 1; bit < 16; bit <<= 1) {
        for (int j = 0; j < 16; ++j) {
            if ((j & bit) != 0)
                continue;
            const float a = z[j];
            const float b = z[j | bit];
            z[j] = a - t * b;
            z[j | bit] = t * a + b;
        }
    }
    for (int k = 0; k < 16; ++k)
        next[k] = z[kPermutation[k]];
}

bool KrvOrtoVerb::Voice::render(float** inputs, float** outputs, int offset, int count) noexcept
{
    if (geometryChanged_.exchange(false, std::memory_order_relaxed)) {
        rebuildGeometry();
        toneChanged_.store(false, std::memory_order_relaxed);
        updateTone();
    } else if (toneChanged_.exchange(false, std::memory_order_relaxed)) {
        updateTone();
    }
    if (clearRequested_.exchange(false, std::memory_order_relaxed)) {
        // The cheap part at once; the rings over the next blocks, while the lines stand still.
        shelfMemory_ = {};
        nextInput_ = {};
        preDelayOutput_ = {};
        wipePos_ = 0;
    }
    if (count <= 0 || !outputs || !outputs[0] || !outputs[1])
        return true;
    const float c = static_cast<KrvOrtoVerb*>(getModule())->getReverbSettings().getInputGain();
    const float dry = param(kDryLevel);
    const float directA = dry * directLevel_ * directGainA_;
    const float directB = dry * directLevel_ * directGainB_;
    const bool haveInputs = inputs && inputs[0] && inputs[1];
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float* inL = haveInputs ? inputs[0] + offset : nullptr;
    const float* inR = haveInputs ? inputs[1] + offset : nullptr;

    if (wipePos_ < kWipeTotal) {
        // Muted while the rings are wiped: the direct sound only.
        continueWipe(count);
        for (int i = 0; i < count; ++i) {
            const float xL = haveInputs ? c * inL[i] : 0.0f;
            const float xR = haveInputs ? c * inR[i] : 0.0f;
            outL[i] = xL * directA;
            outR[i] = xR * directB;
        }
        return true;
    }

    ringsZero_ = false;
    DelayLine& preLeft = lines_[kPreDelayLeft];
    DelayLine& preRight = lines_[kPreDelayRight];
    const float t = tanTheta_;
    const auto& tb = treble_;
    const auto& bb = bass_;
    for (int i = 0; i < count; ++i) {
        // A noise of about 6e-8 keeps the recirculating network out of denormals.
        noiseState_ = noiseState_ * 554118999u + 587682099u;
        const float noise = static_cast<float>(static_cast<std::int16_t>((noiseState_ >> 8) & 0xffffu)) * 1.8189894e-12f;
        const float xL = (haveInputs ? c * inL[i] : 0.0f) + noise;
        const float xR = (haveInputs ? c * inR[i] : 0.0f) + noise;

        float preL = 0.0f, preR = 0.0f, scratch = 0.0f;
        preDelayOutput_[0] = preLeft.tick(xL, 0.0f, preL, scratch, preDelayOutput_[0]);
        preDelayOutput_[1] = preRight.tick(xR, 0.0f, preR, scratch, preDelayOutput_[1]);

        float sumA = 0.0f, sumB = 0.0f;
        float y[kNumNetworkLines];
        for (int k = 0; k < kNumNetworkLines; ++k)
            y[k] = lines_[static_cast<std::size_t>(k)].tick(preL, preR, sumA, sumB, nextInput_[static_cast<std::size_t>(k)]);
        mixMatrix(y, t, nextInput_.data());

        float wet[2] = {sumA, sumB};
        for (int ch = 0; ch < 2; ++ch) {
            auto& m = shelfMemory_[static_cast<std::size_t>(ch)];
            const float x = wet[ch];
            const float lo = bb[0] * x + bb[1] * m[0] + bb[2] * m[1] - bb[3] * m[2] - bb[4] * m[3];
            m[1] = m[0];
            m[0] = x;
            m[3] = m[2];
            m[2] = lo;
            const float hi = tb[0] * lo + tb[1] * m[4] + tb[2] * m[5] - tb[3] * m[6] - tb[4] * m[7];
            m[5] = m[4];
            m[4] = lo;
            m[7] = m[6];
            m[6] = hi;
            wet[ch] = hi;
        }
        outL[i] = wet[0] * wetGain_ + xL * directA;
        outR[i] = wet[1] * wetGain_ + xR * directB;
    }
    return true;
}

} // namespace Krv
