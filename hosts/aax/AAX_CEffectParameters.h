/*
 * Declares a base class that works as it stands: an effect derives from it, adds its parameters in
 * `EffectInit` and overrides the host calls it needs, while the rest keep a default answer. The
 * host-facing methods lead to `parameters_`, `packetDispatcher_` or `chunkParser_`. `Initialize`
 * has to come before anything that needs the controller, and `GetChunkSize` before `GetChunk`.
 * `AaxGuarded`, at the end, is the wrapper that the implementations run their bodies in.
 */
#pragma once
// The base of every effect-parameters object: the host's parameter calls answered from the
// parameter manager, the controls chunk 'elck' ("Complete Controls State") built with the chunk
// parser, and the packet dispatcher run on value updates and coefficient requests. No exception
// leaves a host-facing operation: it answers 0x8000FFFF instead.
//
// Threads: the host calls from whatever thread it likes; the parameters, the chunk parser and the
// wrappers take no lock (the dispatcher locks itself). The change count is atomic.
#include "hosts/aax/AAX_CChunkDataParser.h"
#include "hosts/aax/AAX_CPacketDispatcher.h"
#include "hosts/aax/AAX_CParameterManager.h"
#include "hosts/aax/AaxPluginInterfaces.h"
#include "hosts/aax/CACFUnknown.h"

#include <atomic>
#include <memory>
#include <set>

// Forward declarations are enough for the `unique_ptr` members as long as the destructor is
// defined in the source file, where the full types are visible.
class AAX_VAutomationDelegate;
class AAX_VController;
class AAX_VTransport;

class AAX_CEffectParameters : public AAX_IEffectParameters, public CACFUnknown {
public:
    AAX_CEffectParameters() = default;
    ~AAX_CEffectParameters() override;

    ACF_DECLARE_FORWARDING_UNKNOWN
    ACFRESULT InternalQueryInterface(const acfUID& iid, void** out) override;

    AAX_Result Initialize(IACFUnknown* controller) override;
    AAX_Result Uninitialize() override;
    AAX_Result NotificationReceived(uint32_t type, const void* data, uint32_t size) override;
    AAX_Result GetNumberOfParameters(int32_t* count) const override;
    AAX_Result GetMasterBypassParameter(AAX_IString* id) const override;
    AAX_Result GetParameterIsAutomatable(const char* id, bool* automatable) const override;
    AAX_Result GetParameterNumberOfSteps(const char* id, int32_t* steps) const override;
    AAX_Result GetParameterName(const char* id, AAX_IString* name) const override;
    AAX_Result GetParameterNameOfLength(const char* id, AAX_IString* name, int32_t length) const override;
    AAX_Result GetParameterDefaultNormalizedValue(const char* id, double* value) const override;
    AAX_Result SetParameterDefaultNormalizedValue(const char* id, double value) override;
    AAX_Result GetParameterType(const char* id, int32_t* type) const override;
    AAX_Result GetParameterOrientation(const char* id, int32_t* orientation) const override;
    AAX_Result GetParameter(const char* id, AAX_IParameter** parameter) override;
    AAX_Result GetParameterIndex(const char* id, int32_t* index) const override;
    AAX_Result GetParameterIDFromIndex(int32_t index, AAX_IString* id) const override;
    AAX_Result GetParameterValueInfo(const char* id, int32_t selector, int32_t* value) const override;
    AAX_Result GetParameterValueFromString(const char* id, double* value, const AAX_IString& text) const override;
    AAX_Result GetParameterStringFromValue(const char* id, double value, AAX_IString* text,
                                           int32_t maxLength) const override;
    AAX_Result GetParameterValueString(const char* id, AAX_IString* text, int32_t maxLength) const override;
    AAX_Result GetParameterNormalizedValue(const char* id, double* value) const override;
    AAX_Result SetParameterNormalizedValue(const char* id, double value) override;
    AAX_Result SetParameterNormalizedRelative(const char* id, double delta) override;
    AAX_Result TouchParameter(const char* id) override;
    AAX_Result ReleaseParameter(const char* id) override;
    AAX_Result UpdateParameterTouch(const char* id, bool touched) override;
    AAX_Result UpdateParameterNormalizedValue(const char* id, double value, int32_t source) override;
    AAX_Result UpdateParameterNormalizedRelative(const char* id, double delta) override;
    AAX_Result GenerateCoefficients() override;
    AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) const override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, uint32_t* id) const override;
    AAX_Result GetChunkSize(uint32_t id, uint32_t* size) const override;
    AAX_Result GetChunk(uint32_t id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(uint32_t id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* equal) const override;
    AAX_Result GetNumberOfChanges(int32_t* count) const override;
    // From here on the defaults do no work. Some answer success, so the host carries on as if the
    // call had been handled; others answer unimplemented.
    AAX_Result TimerWakeup() override { return AAX_SUCCESS; }
    AAX_Result GetCurveData(uint32_t, const float*, uint32_t, float*) const override { return AAX_ERROR_UNIMPLEMENTED; }
    AAX_Result GetCustomData(uint32_t, uint32_t, void*, uint32_t* written) const override
    {
        // Reports zero bytes written, so a host that reads the count finds no data; the pointer
        // may be null.
        if (written != nullptr)
            *written = 0;
        return AAX_SUCCESS;
    }
    AAX_Result SetCustomData(uint32_t, uint32_t, const void*) override { return AAX_SUCCESS; }
    AAX_Result DoMIDITransfers() override { return AAX_SUCCESS; }
    AAX_Result UpdateMIDINodes(AAX_CFieldIndex, void*) override { return AAX_ERROR_UNIMPLEMENTED; }
    AAX_Result UpdateControlMIDINodes(uint32_t, void*) override { return AAX_SUCCESS; }
    AAX_Result RenderAudio_Hybrid(void*) override { return AAX_SUCCESS; }

    // Runs once the controller is known; the effect's own set-up.
    virtual AAX_Result EffectInit() { return AAX_SUCCESS; }

    // Gives the effect the manager itself, so that `EffectInit` can fill it. Parameters added
    // after `Initialize` are saved and loaded like the others, but a master bypass added that late
    // is not filtered.
    AAX_CParameterManager& Parameters() { return parameters_; }
    const AAX_CParameterManager& Parameters() const { return parameters_; }
    // Null before `Initialize` and again after `Uninitialize`, so callers outside that span must
    // check. The object keeps ownership.
    AAX_VController* Controller() const { return controller_.get(); }
    AAX_VTransport* Transport() const { return transport_.get(); }

    // A parameter registered under this ID is reported to the host as the master bypass and is
    // left out of the controls chunk.
    static constexpr const char* kMasterBypassID = "MasterBypassID";
    static constexpr const char* kControlsChunkName = "Complete Controls State";

protected:
    // The controls chunk of the unfiltered parameters, built into the parser.
    void BuildChunkData() const;
    // Builds the list and remembers its size; `GetControlsChunk` refuses to write when the size
    // has changed since.
    AAX_Result GetControlsChunkSize(uint32_t* size) const;
    AAX_Result GetControlsChunk(AAX_SPlugInChunk* chunk) const;
    // Applies only entries whose name and type match a parameter; the remaining parameters keep
    // their values.
    AAX_Result SetControlsChunk(const AAX_SPlugInChunk* chunk);

    // The dispatcher already has its controller when `EffectInit` runs, so the effect can set up
    // its packets there.
    AAX_CPacketDispatcher& PacketDispatcher() { return packetDispatcher_; }

    // Raised once for each `UpdateParameterNormalizedValue` that finds its parameter. A derived
    // class that changes state by another route can raise it too.
    std::atomic<int32_t> numChanges_{0};

private:
    // The set is filled by `Initialize`, so before that nothing is filtered. Saving, loading and
    // comparing must all ask this, or a skipped parameter would look like a missing entry.
    bool IsFiltered(const char* id) const { return filtered_.count(AAX_CString(id)) != 0; }

    // Zero until the first size request, which no built list matches, because even an empty one
    // has the 4 marker bytes.
    mutable int32_t controlsChunkSize_ = 0;
    // Scratch space shared by saving, loading and comparing. It is mutable because the host's
    // size, fetch and compare calls are const yet refill it. Each operation fills it before
    // reading, so nothing may rely on its contents between calls, and two such calls must not
    // overlap.
    mutable AAX_CChunkDataParser chunkParser_;
    AAX_CPacketDispatcher packetDispatcher_;
    AAX_CParameterManager parameters_;
    std::set<AAX_CString> filtered_;
    // The wrappers live from `Initialize` to `Uninitialize`. The dispatcher and the parameter
    // manager hold raw pointers to the controller and the delegate, so those must be detached
    // before the wrappers are reset.
    std::unique_ptr<AAX_VController> controller_;
    std::unique_ptr<AAX_VTransport> transport_;
    std::unique_ptr<AAX_VAutomationDelegate> automation_;
};

// Runs `body` and turns any exception into 0x8000FFFF.
template <class F>
AAX_Result AaxGuarded(F&& body) noexcept
{
    // The result of `body` passes through unchanged. Work done before an exception is not undone:
    // if loading a chunk throws halfway, the parameters already set keep their new values.
    try {
        return body();
    } catch (...) {
        return ACF_E_UNEXPECTED;
    }
}
