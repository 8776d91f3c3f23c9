#pragma once
// One instance of a registered effect in the test host: its effect-parameters object made by the
// registered procedure and initialised with a controller, the fields of its algorithm context
// (buffers, private blocks, MIDI nodes, transport), and on request its GUI object.
#include "hosts/aaxtesthost/HostController.h"
#include "hosts/aaxtesthost/HostDescription.h"

#include <memory>
#include <vector>

namespace AaxTestHost {

using RenderProc = void (*)(VST2AAX_Context* const instancesBegin[], const void* instancesEnd);

class AaxInstance {
public:
    // Throws std::runtime_error when the effect has no such component or no instance can be made.
    AaxInstance(const EffectRecord& effect, size_t component, float sampleRate, int32_t maxBlock);
    ~AaxInstance(); // uninitialises and releases the objects
    AaxInstance(const AaxInstance&) = delete;
    AaxInstance& operator=(const AaxInstance&) = delete;

    AAX_IEffectParameters* parameters() const { return parameters_; }
    Controller& controller() { return *controller_.get(); }
    TransportState& transport() { return controller_->transport(); }
    MidiNode& midiIn() { return midiIn_; }
    MidiNode& midiOut() { return midiOut_; }
    int32_t numInputs() const { return static_cast<int32_t>(inputs_.size()); }
    int32_t numOutputs() const { return static_cast<int32_t>(outputs_.size()); }
    float* input(int32_t c) { return inputs_[static_cast<size_t>(c)].data(); }
    float* output(int32_t c) { return outputs_[static_cast<size_t>(c)].data(); }
    float* const* outputPointers() const { return outputPointers_.data(); }
    VST2AAX_Context* context() { return &context_; }
    RenderProc renderProc() const { return render_; }

    // Renders `frames` (at most maxBlock) with these MIDI packets; the clock advances.
    void render(int32_t frames, const std::vector<AAX_CMidiPacket>& packets = {});
    // Several instances of one component in one call of its procedure.
    static void renderTogether(const std::vector<AaxInstance*>& instances, int32_t frames);
    // The host's idle step: echoes the automation requests.
    void idle() { controller_->automation().echo(parameters_); }

    // The GUI object (made at first use, initialised with the parameters); null without one.
    AAX_IEffectGUI* gui();
    // The GUI's unknown, for closing it early (null once released).
    void releaseGui();

private:
    void prepare(int32_t frames);

    const EffectRecord& effect_;
    const ComponentRecord& component_;
    int32_t maxBlock_;
    Ref<Controller> controller_;
    AAX_IEffectParameters* parameters_ = nullptr; // holds one reference
    AAX_IEffectGUI* gui_ = nullptr; // holds one reference
    RenderProc render_ = nullptr;

    std::vector<std::vector<float>> inputs_, outputs_;
    std::vector<float*> inputPointers_, outputPointers_;
    int32_t bufferLength_ = 0;
    float sampleRate_;
    int64_t clock_ = 0;
    alignas(8) unsigned char midiPrivate_[8] = {};
    alignas(8) unsigned char parametersPrivate_[8] = {};
    RenderTransport renderTransport_;
    MidiNode midiIn_;
    MidiNode midiOut_;
    MidiNode transportNode_;
    VST2AAX_Context context_{};
};

} // namespace AaxTestHost
