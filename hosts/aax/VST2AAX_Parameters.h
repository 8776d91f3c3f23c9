#pragma once
// The AAX effect-parameters object of one instance: it owns the product's VST 2 effect, mirrors its
// parameters as "ctl0000", "ctl0001", ... plus "MasterBypassID", carries its state in the controls
// chunk and the plug-in chunk, and answers the effect's host callback (vendor string "VST2AAX").
#include "hosts/aax/AAX_CEffectParameters.h"
#include "hosts/aax/AAX_CMutex.h"
#include "hosts/aax/AAX_CParameter.h"
#include "hosts/aax/VST2AAX_RenderAudio.h"
#include "plugin/vst/VstInterface.h"

#include <atomic>
#include <memory>

class VST2AAX_GUI;

// The text of a mirrored parameter is the effect's own current text, whatever value is asked for.
template <typename T>
class VST2AAX_DisplayDelegate : public AAX_IDisplayDelegate<T> {
public:
    VST2AAX_DisplayDelegate(AEffect* effect, int32_t index) : effect_(effect), index_(index) {}
    VST2AAX_DisplayDelegate* Clone() const override { return new VST2AAX_DisplayDelegate(*this); }
    bool ValueToString(T value, int32_t, AAX_CString* text) const override { return ValueToString(value, text); }
    bool ValueToString(T, AAX_CString* text) const override
    {
        char display[64] = {};
        effect_->dispatcher(effect_, effGetParamDisplay, index_, 0, display, 0.0f);
        display[sizeof display - 1] = '\0';
        text->Set(display);
        return true;
    }
    bool StringToValue(const AAX_CString&, T*) const override { return false; }

private:
    AEffect* effect_;
    int32_t index_;
};

// The audioMaster callback the adapter gives the VST 2 effect.
VstIntPtr VST2AAX_HostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt);

class VST2AAX_Parameters : public AAX_CEffectParameters {
public:
    // The effect-parameters creation procedure: the new object's unknown with one reference, or
    // null when the plug-in factory yields no effect (or anything throws).
    static IACFUnknown* Create();

    ~VST2AAX_Parameters() override;

    AAX_Result UpdateParameterNormalizedValue(const char* id, double value, int32_t source) override;
    AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) const override;
    AAX_Result GetNumberOfChunks(int32_t* count) const override;
    AAX_Result GetChunkIDFromIndex(int32_t index, uint32_t* id) const override;
    AAX_Result GetChunkSize(uint32_t id, uint32_t* size) const override;
    AAX_Result GetChunk(uint32_t id, AAX_SPlugInChunk* chunk) const override;
    AAX_Result SetChunk(uint32_t id, const AAX_SPlugInChunk* chunk) override;
    AAX_Result EffectInit() override;

    // What the render procedure, the editor object and the host callback use.
    AEffect* Effect() const { return effect_; }
    VstTimeInfo& TimeInfo() { return timeInfo_; }
    VST2AAX_Renderer& Renderer() { return *renderer_; }
    bool CanBypass() const { return canBypass_; }
    bool TakesMidi() const { return takesMidi_; }
    bool& LastBypass() { return lastBypass_; }
    // The master bypass, read by position (after the effect's parameters): no pointer to keep
    // past Uninitialize, which deletes the parameters.
    bool MasterBypass() const;
    void SetEditorObject(VST2AAX_GUI* gui) { editor_.store(gui, std::memory_order_release); }
    VST2AAX_GUI* EditorObject() const { return editor_.load(std::memory_order_acquire); }
    // The AAX id of a VST 2 index ("" out of range).
    AAX_CString IdOfIndex(int32_t index) const;

    // The host callback's work for an instance.
    VstIntPtr Callback(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    static constexpr int32_t kBlockSize = VST2AAX_Renderer::kMaxPiece;
    static constexpr const char* kPluginChunkName = "Plugin Chunk";

private:
    explicit VST2AAX_Parameters(AEffect* effect);

    // Runs `action` under the automation guard; dropped (0) when another thread holds it.
    template <class F>
    VstIntPtr Guarded(F&& action);
    bool HasProgramChunks() const { return (effect_->flags & effFlagsProgramChunks) != 0; }

    // ---- Set at creation; the effect is owned ----
    AEffect* effect_;
    bool canBypass_ = false;
    bool takesMidi_ = false;
    std::unique_ptr<VST2AAX_Renderer> renderer_;

    // ---- Audio thread only ----
    VstTimeInfo timeInfo_{};
    bool lastBypass_ = false;

    // ---- The GUI thread sets it; the host callback reads it from any thread ----
    std::atomic<VST2AAX_GUI*> editor_{nullptr};

    // ---- The automation guard: the depth belongs to the thread that owns the mutex ----
    std::unique_ptr<AAX_CMutex> guard_;
    int32_t guardDepth_ = 0;

    // ---- The host's chunk calls ----
    mutable VstIntPtr lastPluginChunkSize_ = 0;
};
