/*
 * Presents one VST 2 effect to the host as an AAX parameters object. Create makes the effect and
 * the object that owns it, EffectInit opens the effect and mirrors its parameters, and the chunk
 * calls carry its state. Calls from the effect enter at VST2AAX_HostCallback, which finds the
 * object through the effect's user field and passes them to Callback. Both directions rely on
 * effect parameter i being AAX parameter i, with the master bypass after the last one, so
 * EffectInit must keep that order.
 */
#include "hosts/aax/VST2AAX_Parameters.h"

#include "framework/thread/MainThread.h"
#include "hosts/aax/AAX_VController.h"
#include "hosts/aax/VST2AAX_GUI.h"
#include "plugin/vst/AudioEffect.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr VstInt32 kVendorSpecificParameterMouse = vstFourCC('v', '2', 'a', 'x');
constexpr const char* kHostVendor = "VST2AAX";
constexpr VstIntPtr kHostVersion = 2048;

bool canDo(AEffect* effect, const char* what)
{
    // Only 1 counts as yes; in VST 2 an effect answers 0 for "don't know" and -1 for no.
    return effect->dispatcher(effect, effCanDo, 0, 0, const_cast<char*>(what), 0.0f) == 1;
}

bool hostCanDo(const char* what)
{
    static const char* const kYes[] = {"sendVstEvents",       "sendVstMidiEvent", "sendVstTimeInfo",
                                       "receiveVstEvents",    "receiveVstMidiEvent", "acceptIOChanges",
                                       "reportConnectionChanges"};
    if (what == nullptr)
        return false;
    for (const char* yes : kYes)
        if (std::strcmp(what, yes) == 0)
            return true;
    return false;
}

} // namespace

// ---- Creation and end --------------------------------------------------------------------------

IACFUnknown* VST2AAX_Parameters::Create()
{
    try {
        AEffect* effect = nullptr;
        {
            // Effects are made on the main thread: the thread that holds the main lock.
            Sunfold::MainThread::Lock mainLock;
            // The effect may already call the host while it is being made. Its user field leads to
            // no object yet, so only the questions that VST2AAX_HostCallback answers by itself get
            // a real reply.
            AudioEffect* made = createEffectInstance(&VST2AAX_HostCallback);
            effect = made != nullptr ? made->getAeffect() : nullptr;
        }
        if (effect == nullptr)
            return nullptr;
        auto* parameters = new VST2AAX_Parameters(effect);
        IACFUnknown* unknown = parameters->GetPrivateUnknown();
        unknown->AddRef();
        return unknown;
    } catch (...) {
        return nullptr;
    }
}

VST2AAX_Parameters::VST2AAX_Parameters(AEffect* effect) : effect_(effect)
{
    // Made before the user field is set, because from then on the effect's callbacks can reach
    // this object and Guarded needs the mutex.
    guard_ = std::make_unique<AAX_CMutex>();
    effect_->user = this;
    canBypass_ = canDo(effect_, "bypass");
    takesMidi_ = canDo(effect_, "receiveVstEvents");
    renderer_ = std::make_unique<VST2AAX_Renderer>(effect_->numInputs, effect_->numOutputs, takesMidi_);
}

VST2AAX_Parameters::~VST2AAX_Parameters()
{
    // The parameters' display delegates read the effect: they go before it.
    Parameters().RemoveAllParameters();
    try {
        Sunfold::MainThread::Lock mainLock;
        // Cuts the way back before the effect closes: callbacks made during effClose find no
        // object and get 0 instead of reaching one that is being destroyed.
        effect_->user = nullptr;
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f); // deletes the effect
    } catch (...) {
    }
}

// ---- Set-up ------------------------------------------------------------------------------------

AAX_Result VST2AAX_Parameters::EffectInit()
{
    effect_->dispatcher(effect_, effOpen, 0, 0, nullptr, 0.0f);
    // Stays in force when there is no controller to ask.
    float rate = 44100.0f;
    if (Controller() != nullptr)
        Controller()->GetSampleRate(&rate);
    // Rate and block size are set while the effect is switched off, as VST 2 expects; it is
    // switched on again after both.
    effect_->dispatcher(effect_, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect_->dispatcher(effect_, effSetSampleRate, 0, 0, nullptr, rate);
    effect_->dispatcher(effect_, effSetBlockSize, 0, kBlockSize, nullptr, 0.0f);
    effect_->dispatcher(effect_, effMainsChanged, 0, 1, nullptr, 0.0f);
    timeInfo_.sampleRate = rate;

    for (int32_t i = 0; i < effect_->numParams; ++i) {
        char id[16];
        // Index 7 becomes "ctl0007". The number has at least four digits, and the 16 bytes hold
        // even the largest index.
        std::snprintf(id, sizeof id, "ctl%04d", static_cast<int>(i));
        char name[256] = {};
        effect_->dispatcher(effect_, effGetParamName, i, 0, name, 0.0f);
        // The effect writes the name itself, so the last byte is forced to zero in case it filled
        // the buffer.
        name[sizeof name - 1] = '\0';
        // The starting value comes from the effect. With a linear taper from 0 to 1, the
        // normalized value equals the VST 2 value: 0.25 stays 0.25.
        auto* parameter = new AAX_CParameter<float>(id, AAX_CString(name), effect_->getParameter(effect_, i),
                                                    AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
                                                    VST2AAX_DisplayDelegate<float>(effect_, i), true);
        parameter->SetNumberOfSteps(1000);
        Parameters().AddParameter(parameter);
    }
    auto* bypass = new AAX_CParameter<bool>(kMasterBypassID, AAX_CString("Master Bypass"), false,
                                            AAX_CBinaryTaperDelegate<bool>(),
                                            AAX_CBinaryDisplayDelegate<bool>("bypass", "on"), true);
    bypass->SetNumberOfSteps(2);
    bypass->SetType(AAX_eParameterType_Discrete);
    // Added last: with 10 effect parameters at 0 to 9, the bypass gets index 10, where
    // MasterBypass looks for it.
    Parameters().AddParameter(bypass);
    return AAX_SUCCESS;
}

bool VST2AAX_Parameters::MasterBypass() const
{
    bool value = false;
    const AAX_IParameter* bypass = Parameters().GetParameter(effect_->numParams);
    return bypass != nullptr && bypass->GetValueAsBool(&value) && value;
}

// Returned by value, so the text from Get() lasts only as long as the returned string; callers
// keep that string or use the text within the same expression.
AAX_CString VST2AAX_Parameters::IdOfIndex(int32_t index) const
{
    AAX_CString id;
    GetParameterIDFromIndex(index, &id);
    return id;
}

// ---- Host calls --------------------------------------------------------------------------------

AAX_Result VST2AAX_Parameters::UpdateParameterNormalizedValue(const char* id, double value, int32_t)
{
    return AaxGuarded([&] {
        AAX_IParameter* parameter = Parameters().GetParameterByID(id);
        if (parameter == nullptr)
            return AAX_ERROR_INVALID_PARAMETER_ID;
        parameter->UpdateNormalizedValue(value);
        // The result is kept and returned at the end, so the effect gets the new value even if
        // marking the parameter dirty fails.
        const AAX_Result result = PacketDispatcher().SetDirty(id);
        // The master bypass sits after the effect's parameters and never reaches the effect.
        const int32_t index = Parameters().GetParameterIndex(id);
        if (index >= 0 && index < effect_->numParams)
            effect_->setParameter(effect_, index, static_cast<float>(value));
        numChanges_.fetch_add(1, std::memory_order_relaxed);
        return result;
    });
}

AAX_Result VST2AAX_Parameters::ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) const
{
    if (data == nullptr)
        return AAX_SUCCESS;
    // Stores the address of this object, not a copy of it, for the algorithm to find the instance.
    // Bytes beyond the pointer are zero, and a block too small for a pointer is only zeroed below.
    if (field == kFieldParameters && size >= sizeof(void*)) {
        const VST2AAX_Parameters* self = this;
        std::memset(data, 0, size);
        std::memcpy(data, &self, sizeof self);
        return AAX_SUCCESS;
    }
    std::memset(data, 0, size);
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_Parameters::GetNumberOfChunks(int32_t* count) const
{
    *count = HasProgramChunks() ? 2 : 1;
    return AAX_SUCCESS;
}

AAX_Result VST2AAX_Parameters::GetChunkIDFromIndex(int32_t index, uint32_t* id) const
{
    if (index == 0) {
        *id = kAaxControlsChunkId;
        return AAX_SUCCESS;
    }
    // The effect's chunk goes by its VST 2 unique id. GetChunkSize, GetChunk and SetChunk compare
    // with the same id and leave other ids to the base class.
    if (index == 1) {
        *id = static_cast<uint32_t>(effect_->uniqueID);
        return AAX_SUCCESS;
    }
    *id = 0;
    return AAX_ERROR_INVALID_CHUNK_INDEX;
}

AAX_Result VST2AAX_Parameters::GetChunkSize(uint32_t id, uint32_t* size) const
{
    if (id == static_cast<uint32_t>(effect_->uniqueID)) {
        if (!HasProgramChunks()) {
            *size = 0;
            return AAX_ERROR_INVALID_CHUNK_ID;
        }
        void* data = nullptr;
        const VstIntPtr length = effect_->dispatcher(effect_, effGetChunk, 0, 0, &data, 0.0f);
        // Remembers the announced size as the limit for GetChunk. A length that is negative or
        // does not fit the int32_t fSize counts as 0.
        lastPluginChunkSize_ = length > 0 && length <= INT32_MAX ? length : 0;
        *size = static_cast<uint32_t>(lastPluginChunkSize_);
        return AAX_SUCCESS;
    }
    return AAX_CEffectParameters::GetChunkSize(id, size);
}

AAX_Result VST2AAX_Parameters::GetChunk(uint32_t id, AAX_SPlugInChunk* chunk) const
{
    if (id == static_cast<uint32_t>(effect_->uniqueID)) {
        if (!HasProgramChunks())
            return AAX_ERROR_INVALID_CHUNK_ID;
        return AaxGuarded([&] {
            void* data = nullptr;
            // The effect is asked again, and its state may have changed size since. After an
            // announced 5000 bytes, 4800 are accepted and fSize says 4800, while 5200 are refused.
            // Index 0 asks for the whole bank, not one program.
            const VstIntPtr length = effect_->dispatcher(effect_, effGetChunk, 0, 0, &data, 0.0f);
            // The host sized its buffer from the last GetChunkSize: nothing longer is written.
            if (length < 0 || length > lastPluginChunkSize_ || (length > 0 && data == nullptr))
                return AAX_ERROR_INCORRECT_CHUNK_SIZE;
            chunk->fSize = static_cast<int32_t>(length);
            if (length > 0)
                std::memcpy(chunk->fData, data, static_cast<size_t>(length));
            // All 32 bytes are cleared and at most 31 copied, so the name always ends in a zero.
            std::memset(chunk->fName, 0, sizeof chunk->fName);
            std::strncpy(chunk->fName, kPluginChunkName, sizeof chunk->fName - 1);
            return AAX_SUCCESS;
        });
    }
    return AAX_CEffectParameters::GetChunk(id, chunk);
}

AAX_Result VST2AAX_Parameters::SetChunk(uint32_t id, const AAX_SPlugInChunk* chunk)
{
    if (id == static_cast<uint32_t>(effect_->uniqueID)) {
        if (!HasProgramChunks())
            return AAX_ERROR_INVALID_CHUNK_ID;
        if (chunk == nullptr || chunk->fSize < 0)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        return AaxGuarded([&] {
            // Index 0 again means the whole bank, matching what GetChunk saved. The cast is needed
            // because the dispatcher takes a plain void pointer for reading and writing alike.
            effect_->dispatcher(effect_, effSetChunk, 0, chunk->fSize, const_cast<char*>(chunk->fData), 0.0f);
            return AAX_SUCCESS;
        });
    }
    return AAX_CEffectParameters::SetChunk(id, chunk);
}

// ---- The effect's host callback ----------------------------------------------------------------

template <class F>
VstIntPtr VST2AAX_Parameters::Guarded(F&& action)
{
    if (!guard_)
        return 0;
    // An action can make the effect call back on the same thread. The owner then only raises the
    // depth, as a second TryLock is not needed: outer call 1, nested call 2.
    if (guard_->IsOwnedByCaller()) {
        ++guardDepth_;
    } else {
        if (!guard_->TryLock())
            return 0; // another thread drives the parameters: the request is dropped
        guardDepth_ = 1;
    }
    // Leaves through a destructor, so an exception from the action also lowers the depth. Only the
    // outermost call, going from 1 to 0, unlocks.
    struct Leave {
        VST2AAX_Parameters& self;
        ~Leave()
        {
            if (--self.guardDepth_ == 0)
                self.guard_->Unlock();
        }
    } leave{*this};
    return action();
}

VstIntPtr VST2AAX_Parameters::Callback(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // Works in two steps: requests that need no parameter index are answered here, while the four
    // that break out share the index check and the guard below.
    switch (opcode) {
    case audioMasterGetTime:
        // The effect gets a pointer into this object, which is valid only as long as the object
        // lives.
        return reinterpret_cast<VstIntPtr>(&timeInfo_);
    case audioMasterProcessEvents:
        renderer_->appendMidiOut(static_cast<const VstEvents*>(ptr));
        return 0;
    case audioMasterUpdateDisplay:
        // The request does not say what changed, so every parameter is read from the effect again.
        for (int32_t i = 0; i < effect_->numParams; ++i)
            SetParameterNormalizedValue(IdOfIndex(i).Get(), effect_->getParameter(effect_, i));
        return 0;
    case audioMasterIOChanged:
        if (Controller() != nullptr)
            Controller()->SetSignalLatency(effect_->initialDelay);
        return 0;
    case audioMasterSizeWindow:
        if (VST2AAX_GUI* gui = EditorObject())
            gui->ResizeView();
        return 0;
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit:
    case audioMasterVendorSpecific:
        break;
    default:
        return 0;
    }
    if (opcode == audioMasterVendorSpecific && value != kVendorSpecificParameterMouse)
        return 0;
    // The upper bound also keeps the effect away from the master bypass, whose index is numParams.
    if (index < 0 || index >= effect_->numParams)
        return 0;
    return Guarded([&]() -> VstIntPtr {
        const AAX_CString id = IdOfIndex(index);
        switch (opcode) {
        case audioMasterAutomate:
            SetParameterNormalizedValue(id.Get(), opt);
            return 0;
        case audioMasterBeginEdit:
            TouchParameter(id.Get());
            return 0;
        case audioMasterEndEdit:
            ReleaseParameter(id.Get());
            return 0;
        // Only the parameter mouse request gets here, since other vendor values were turned away
        // above. The answer 1 tells the effect that the host took the gesture.
        default: {
            VST2AAX_GUI* gui = EditorObject();
            return gui != nullptr && gui->HandleParameterMouse(index) ? 1 : 0;
        }
        }
    });
}

VstIntPtr VST2AAX_HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt)
{
    try {
        // These questions are answered without the object, because effects commonly ask them while
        // still being constructed.
        switch (opcode) {
        case audioMasterVersion:
            return kHostVersion;
        case audioMasterWantMidi:
        case audioMasterGetCurrentProcessLevel:
            return 0;
        case audioMasterGetVendorString:
            // 1: the effect reads the text only from a host that says it wrote one.
            if (ptr == nullptr)
                return 0;
            std::strcpy(static_cast<char*>(ptr), kHostVendor);
            return 1;
        case audioMasterCanDo:
            return hostCanDo(static_cast<const char*>(ptr)) ? 1 : 0;
        default:
            break;
        }
        // The user field is null before the VST2AAX_Parameters constructor sets it and again once
        // the destructor has cleared it.
        if (effect == nullptr || effect->user == nullptr)
            return 0;
        return static_cast<VST2AAX_Parameters*>(effect->user)->Callback(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}
