#include "plugin/product/KrvVstToEffectWrapper.h"

#include "engine/plugin/KrvVoice.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/util/Base64.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace Krv {

// The wrapper renders the hosted effect itself; its one voice only carries the module's bypass and
// modulated values.
class KrvVstToEffectWrapper::Voice : public KrvPlugin::KrvVoice {
public:
    using KrvPlugin::KrvVoice::KrvVoice;
    int getNumOutputChannels() override { return 2; }
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override
    {
        (void)inputs;
        (void)outputs;
        (void)offset;
        (void)count;
        return false;
    }
};

namespace {

// The hosted effect writes a C string into a fresh zeroed buffer; the last byte stays a terminator
// whatever it writes within the buffer.
template <class F>
std::string hostedText(F&& write)
{
    char text[KrvVstToEffectWrapper::kHostedTextSize] = {};
    write(text);
    text[sizeof text - 1] = 0;
    return text;
}

} // namespace

KrvVstToEffectWrapper::KrvVstToEffectWrapper(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvEffect(registry, uid)
{
}

KrvVstToEffectWrapper::~KrvVstToEffectWrapper()
{
    setEffect(nullptr);
}

void KrvVstToEffectWrapper::setEffect(AudioEffect* effect)
{
    if (hostedEffect_) {
        AEffect* e = hostedEffect_->getAeffect();
        e->user = nullptr;
        // The static dispatcher deletes the effect after effClose.
        e->dispatcher(e, effClose, 0, 0, nullptr, 0.0f);
        hostedEffect_ = nullptr;
    }
    numHosted_ = 0;
    hostedValues_.reset();
    hostedDefaults_.reset();
    hostedPending_.reset();
    anyPending_.store(false, std::memory_order_relaxed);
    if (!effect)
        return;
    hostedEffect_ = effect;
    AEffect* e = effect->getAeffect();
    e->user = this;
    const int n = e->numParams > 0 ? e->numParams : 0;
    hostedValues_ = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(n));
    hostedDefaults_ = std::make_unique<float[]>(static_cast<size_t>(n));
    hostedPending_ = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        hostedDefaults_[i] = effect->getParameter(i);
        hostedValues_[i].store(hostedDefaults_[i], std::memory_order_relaxed);
        hostedPending_[i].store(false, std::memory_order_relaxed);
    }
    numHosted_ = n;
}

void KrvVstToEffectWrapper::restartHostedEffect()
{
    if (!hostedEffect_)
        return;
    // A host that has not told its rate or size yet: the values the callback answers without one,
    // rather than a rate of 0 (an effect dividing by it would render infinities).
    const float rate = getSampleRate();
    const unsigned size = getBlockSize();
    // Through the effect's own dispatcher, not its record's: the record keeps every exception
    // from a host, and what the effect cannot have here (the memory of its voices at the new rate:
    // std::bad_alloc) is the module's failure, which its maker hears of (the patch's read is
    // refused, a switch of the oversampling goes back, the host's change steps it down).
    hostedEffect_->dispatcher(effMainsChanged, 0, 0, nullptr, 0.0f);
    hostedEffect_->dispatcher(effSetSampleRate, 0, 0, nullptr, rate > 0.0f ? rate : float(kDefaultSampleRate));
    hostedEffect_->dispatcher(effSetBlockSize, 0, size > 0 ? VstIntPtr(size) : kDefaultBlockSize, nullptr, 0.0f);
    hostedEffect_->dispatcher(effMainsChanged, 0, 1, nullptr, 0.0f);
}

void KrvVstToEffectWrapper::attachToEvents(Sunfold::LocalEvents* hub)
{
    attaching_ = true;
    try {
        KrvEffect::attachToEvents(hub);
    } catch (...) {
        attaching_ = false;
        throw;
    }
    attaching_ = false;
    restartHostedEffect();
}

void KrvVstToEffectWrapper::detachFromEvents()
{
    if (hostedEffect_) {
        AEffect* e = hostedEffect_->getAeffect();
        e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0.0f);
    }
    KrvEffect::detachFromEvents();
}

void KrvVstToEffectWrapper::setSampleRate(float sampleRate)
{
    KrvEffect::setSampleRate(sampleRate);
    if (isAttached() && !attaching_)
        restartHostedEffect();
}

void KrvVstToEffectWrapper::setBlockSize(unsigned blockSize)
{
    KrvEffect::setBlockSize(blockSize);
    if (isAttached() && !attaching_)
        restartHostedEffect();
}

std::string KrvVstToEffectWrapper::getParameterName(int index)
{
    if (index < kNumEffectParameters)
        return KrvEffect::getParameterName(index);
    if (!hostedEffect_ || index - kNumEffectParameters >= numHosted_)
        return "";
    return hostedText([&](char* text) { hostedEffect_->getParameterName(index - kNumEffectParameters, text); });
}

float KrvVstToEffectWrapper::getParameterDefault(int index)
{
    if (index < kNumEffectParameters)
        return KrvEffect::getParameterDefault(index);
    // The hosted effect's values when it came, its own defaults.
    const int hosted = index - kNumEffectParameters;
    return hosted < numHosted_ ? hostedDefaults_[hosted] : 0.0f;
}

float KrvVstToEffectWrapper::getParameter(int index)
{
    if (index < kNumEffectParameters)
        return KrvEffect::getParameter(index);
    const int hosted = index - kNumEffectParameters;
    if (hosted >= numHosted_)
        return 0.0f;
    return hostedValues_[hosted].load(std::memory_order_relaxed);
}

void KrvVstToEffectWrapper::setParameter(int index, float value)
{
    if (index < kNumEffectParameters) {
        KrvEffect::setParameter(index, value);
        return;
    }
    const int hosted = index - kNumEffectParameters;
    if (hosted >= numHosted_)
        return;
    hostedValues_[hosted].store(value, std::memory_order_relaxed);
    // Release: the render that sees the flag sees the value.
    hostedPending_[hosted].store(true, std::memory_order_release);
    anyPending_.store(true, std::memory_order_release);
}

void KrvVstToEffectWrapper::applyPendingParameters() noexcept
{
    if (!hostedEffect_ || !anyPending_.load(std::memory_order_relaxed) ||
        !anyPending_.exchange(false, std::memory_order_acquire))
        return;
    for (int i = 0; i < numHosted_; ++i) {
        if (hostedPending_[i].exchange(false, std::memory_order_acquire))
            hostedEffect_->setParameter(i, hostedValues_[i].load(std::memory_order_relaxed));
    }
}

std::string KrvVstToEffectWrapper::getParameterDisplay(int index, float value)
{
    if (index >= kNumEffectParameters) {
        const int hosted = index - kNumEffectParameters;
        if (!hostedEffect_ || hosted >= numHosted_)
            return "";
        // The text of the value given (the newest one set, whether or not a block has handed it
        // over): the hosted effect's own values belong to its blocks. Only an effect that cannot
        // format a value it does not hold is asked for the text of its own.
        return hostedText([&](char* text) {
            if (!hostedEffect_->getParameterDisplayForValue(hosted, value, text))
                hostedEffect_->getParameterDisplay(hosted, text);
        });
    }
    if (index == kDryWet || index == kEffectUnused)
        return Sunfold::InternalPlugin::getParameterDisplay(index, value);
    return KrvEffect::getParameterDisplay(index, value);
}

bool KrvVstToEffectWrapper::loadState(const picojson::value& state, bool fullRead)
{
    bool chunkRead = true;
    if (hostedEffect_ && state.is<picojson::object>()) {
        const picojson::object& o = state.get<picojson::object>();
        auto found = o.find("chunk");
        if (found != o.end()) {
            // A chunk that is not Base64 text leaves the hosted effect as it is.
            chunkRead = false;
            if (found->second.is<std::string>()) {
                try {
                    std::string bytes = Sunfold::base64Decode(found->second.get<std::string>());
                    hostedEffect_->setChunk(bytes.data(), static_cast<VstInt32>(bytes.size()), true);
                    chunkRead = true;
                } catch (const Poco::Exception&) {
                }
            }
        }
    }
    const bool read = KrvEffect::loadState(state, fullRead);
    return read && chunkRead;
}

void KrvVstToEffectWrapper::saveState(picojson::value& state)
{
    KrvEffect::saveState(state);
    if (!hostedEffect_ || !state.is<picojson::object>())
        return;
    void* data = nullptr;
    const VstInt32 size = hostedEffect_->getChunk(&data, true);
    if (size > 0 && data)
        state.get<picojson::object>()["chunk"] =
            picojson::value(Sunfold::base64Encode(data, static_cast<std::size_t>(size)));
}

bool KrvVstToEffectWrapper::processReplacing(float** inputs, float** outputs, int offset, int frames) noexcept
{
    (void)inputs;
    if (!hostedEffect_)
        return true;
    applyPendingParameters();
    // Through the effect's record: its functions keep any exception inside.
    AEffect* e = hostedEffect_->getAeffect();
    // While more events wait than one list holds, each list plays for one frame and the next one
    // follows, so a burst is through within the piece it came in and what came behind it plays
    // near its own frame; the last list plays the rest of the piece.
    const int total = std::max(frames, 0);
    int done = 0;
    do {
        e->dispatcher(e, effProcessEvents, 0, 0, midiOut_.swapEvents(), 0.0f);
        const int n = midiOut_.hasWaitingEvents() ? std::min(1, total - done) : total - done;
        float* channels[2] = {outputs[0] + offset + done, outputs[1] + offset + done};
        e->processReplacing(e, channels, channels, n);
        done += n;
    } while (done < total);
    return true;
}

void KrvVstToEffectWrapper::processMidiMessage(const uint8_t* bytes)
{
    midiOut_.sendMidiEvent(bytes[0], bytes[1], bytes[2], bytes[3], 0);
}

Sunfold::IVoiceManager* KrvVstToEffectWrapper::createVoiceManager()
{
    return makeVoiceManager<Voice>();
}

VstIntPtr KrvVstToEffectWrapper::hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                              void* ptr, float opt)
{
    auto* wrapper = effect ? static_cast<KrvVstToEffectWrapper*>(effect->user) : nullptr;
    if (wrapper)
        return wrapper->answerHost(opcode, index, value, ptr, opt);
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterAutomate:
    case audioMasterIdle:
    case audioMasterIOChanged:
    case audioMasterSizeWindow:
    case audioMasterUpdateDisplay:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return 0;
    case audioMasterGetSampleRate:
        return kDefaultSampleRate;
    case audioMasterGetBlockSize:
        return kDefaultBlockSize;
    // Their answer is a pointer: 1 would be taken for an address.
    case audioMasterGetTime:
    case audioMasterGetDirectory:
        return 0;
    default:
        return 1;
    }
}

VstIntPtr KrvVstToEffectWrapper::answerHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterAutomate:
    case audioMasterIdle:
    case audioMasterIOChanged:
    case audioMasterSizeWindow:
    case audioMasterUpdateDisplay:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
        return 0;
    // Before attachment the module has no rate or size of its own yet.
    case audioMasterGetSampleRate:
        return isAttached() ? static_cast<VstIntPtr>(getSampleRate()) : kDefaultSampleRate;
    case audioMasterGetBlockSize:
        return isAttached() ? static_cast<VstIntPtr>(getBlockSize()) : kDefaultBlockSize;
    case audioMasterCanDo:
        if (ptr) {
            const std::string_view text(static_cast<const char*>(ptr));
            if (text == "receiveVstEvents" || text == "receiveVstMidiEvent" || text == "sendVstEvents" ||
                text == "sendVstMidiEvent" || text == "sizeWindow")
                return 1;
        }
        break;
    default:
        break;
    }
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* hostPlugin = hub ? hub->getHostPlugin() : nullptr;
    if (!hostPlugin)
        return opcode == audioMasterGetTime || opcode == audioMasterGetDirectory ? 0 : 1;
    // The real host sees the plug-in's own record, as if the plug-in had asked.
    auto* host = dynamic_cast<AudioEffect*>(hostPlugin);
    if (!host)
        return opcode == audioMasterGetTime || opcode == audioMasterGetDirectory ? 0 : 1;
    return host->forwardToHost(opcode, index, value, ptr, opt);
}

} // namespace Krv
