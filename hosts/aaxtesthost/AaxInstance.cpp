/*
 * Plays the host for one effect instance and drives its render procedure directly. The constructor
 * creates and initialises the parameters object, sizes the buffers from the component's
 * description and points the context's fields at members of this object. A render sets the frame
 * count, calls the procedure over a run of context pointers, then moves the clock on and empties
 * the MIDI input. The GUI object is made on request from its own procedure and has to go before
 * the parameters object it was initialised with.
 */
#include "hosts/aaxtesthost/AaxInstance.h"

#include "hosts/aax/AaxIds.h"

#include <stdexcept>

namespace AaxTestHost {

namespace {

// A stem that is not mono counts as two channels, whatever its format.
int32_t channelsOf(AAX_CPropertyValue stem)
{
    return stem == AAX_eStemFormat_Mono ? 1 : 2;
}

// The cast back from void* holds only if `iid` is the id of interface I, so callers must pair the
// two. A non-null result carries its own reference, which the caller has to release.
template <class I>
I* queryObject(IACFUnknown* unknown, const acfUID& iid)
{
    void* out = nullptr;
    if (unknown == nullptr || unknown->QueryInterface(iid, &out) != ACF_OK)
        return nullptr;
    return static_cast<I*>(out);
}

} // namespace

// The effect and component records are kept by reference, so they must outlive the instance. The
// transport members are built from the controller's transport, which works because `controller_`
// is declared, and so constructed, before them.
AaxInstance::AaxInstance(const EffectRecord& effect, size_t component, float sampleRate, int32_t maxBlock)
    : effect_(effect),
      component_(component < effect.components.size() ? effect.components[component]
                                                      : throw std::runtime_error("no such component")),
      maxBlock_(maxBlock), controller_(new Controller(sampleRate)), sampleRate_(sampleRate),
      renderTransport_(controller_->transport()), transportNode_(&renderTransport_)
{
    if (!component_.hasProcessProc)
        throw std::runtime_error("the component has no render procedure");
    render_ = reinterpret_cast<RenderProc>(component_.processProc);
    auto procedure = effect_.procs.find(kAaxProcEffectParameters);
    if (procedure == effect_.procs.end())
        throw std::runtime_error("the effect registered no parameters procedure");
    IACFUnknown* made = reinterpret_cast<AAX_CreateObjectProc>(procedure->second)();
    if (made == nullptr)
        throw std::runtime_error("the parameters procedure made no object");
    parameters_ = queryObject<AAX_IEffectParameters>(made, AaxIds::IID_EffectParameters);
    // The query took its own reference, so the one from creation is given back whether or not the
    // query succeeded.
    made->Release();
    if (parameters_ == nullptr)
        throw std::runtime_error("the parameters object lacks its interface");
    const AAX_Result init = parameters_->Initialize(controller_.get());
    if (init != AAX_SUCCESS) {
        // The destructor does not run when a constructor throws, so the reference is given back
        // here.
        parameters_->Release();
        throw std::runtime_error("the parameters object refused to initialise: " + std::to_string(init));
    }

    const int32_t numIn = channelsOf(component_.property(AAX_eProperty_InputStemFormat));
    // An aux output stem adds two channels: a stereo main output with three aux stems gives 2 + 2
    // * 3 = 8 outputs.
    const int32_t numOut = channelsOf(component_.property(AAX_eProperty_OutputStemFormat)) +
                           2 * static_cast<int32_t>(component_.auxOutputStems.size());
    inputs_.assign(static_cast<size_t>(numIn), std::vector<float>(static_cast<size_t>(maxBlock_)));
    outputs_.assign(static_cast<size_t>(numOut), std::vector<float>(static_cast<size_t>(maxBlock_)));
    for (auto& b : inputs_)
        inputPointers_.push_back(b.data());
    for (auto& b : outputs_)
        outputPointers_.push_back(b.data());

    // Private blocks are handed to the plug-in to fill before the first render.
    for (const auto& [field, size] : component_.privateData) {
        // The size is capped at 8 because both private blocks are eight bytes long.
        unsigned char* block = field == kFieldParameters ? parametersPrivate_ : midiPrivate_;
        parameters_->ResetFieldData(field, block, static_cast<uint32_t>(std::min<int32_t>(size, 8)));
    }

    context_.inputs = inputPointers_.data();
    context_.outputs = outputPointers_.data();
    context_.bufferLength = &bufferLength_;
    context_.sampleRate = &sampleRate_;
    context_.clock = &clock_;
    // One context field serves both cases: the MIDI node if the component described one, else the
    // private block.
    context_.midiIn = component_.midiNode(kFieldMidiIn) != nullptr ? static_cast<void*>(&midiIn_)
                                                                    : static_cast<void*>(midiPrivate_);
    context_.midiOut = component_.midiNode(kFieldMidiOut) != nullptr ? &midiOut_ : nullptr;
    context_.transport = component_.midiNode(kFieldTransport) != nullptr ? &transportNode_ : nullptr;
    // The context gets the block's address, not its contents, so the procedure reads whatever
    // pointer the block holds at render time.
    context_.parameters = reinterpret_cast<void* const*>(parametersPrivate_);
}

AaxInstance::~AaxInstance()
{
    releaseGui();
    if (parameters_ != nullptr) {
        parameters_->Uninitialize();
        parameters_->Release();
    }
}

void AaxInstance::prepare(int32_t frames)
{
    if (frames < 0 || frames > maxBlock_)
        throw std::runtime_error("block longer than the instance's buffers");
    bufferLength_ = frames;
}

void AaxInstance::render(int32_t frames, const std::vector<AAX_CMidiPacket>& packets)
{
    prepare(frames);
    midiIn_.setPackets(packets);
    VST2AAX_Context* contexts[] = {&context_};
    // The clock moves only after the call, so the procedure sees the position of the block's first
    // frame: 0, 512, 1024 for blocks of 512.
    render_(contexts, contexts + 1);
    clock_ += frames;
    // Emptied so that a later renderTogether(), which sets no packets itself, does not deliver
    // these again.
    midiIn_.setPackets({});
}

void AaxInstance::renderTogether(const std::vector<AaxInstance*>& instances, int32_t frames)
{
    if (instances.empty())
        return;
    std::vector<VST2AAX_Context*> contexts;
    for (AaxInstance* instance : instances) {
        instance->prepare(frames);
        contexts.push_back(&instance->context_);
    }
    // The first instance's procedure renders them all, which is why the instances must share one
    // component.
    instances.front()->render_(contexts.data(), contexts.data() + contexts.size());
    for (AaxInstance* instance : instances) {
        instance->clock_ += frames;
        instance->midiIn_.setPackets({});
    }
}

AAX_IEffectGUI* AaxInstance::gui()
{
    if (gui_ != nullptr)
        return gui_;
    auto procedure = effect_.procs.find(kAaxProcEffectGUI);
    if (procedure == effect_.procs.end())
        return nullptr;
    IACFUnknown* made = reinterpret_cast<AAX_CreateObjectProc>(procedure->second)();
    if (made == nullptr)
        return nullptr;
    gui_ = queryObject<AAX_IEffectGUI>(made, AaxIds::IID_EffectGUI);
    made->Release();
    if (gui_ != nullptr)
        gui_->Initialize(parameters_);
    return gui_;
}

void AaxInstance::releaseGui()
{
    if (gui_ == nullptr)
        return;
    gui_->SetViewContainer(nullptr);
    gui_->Uninitialize();
    gui_->Release();
    gui_ = nullptr;
}

} // namespace AaxTestHost
