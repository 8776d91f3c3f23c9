/*
 * Adds the wider set of VST 2 opcodes to AudioEffect: the dispatcher unpacks the four general
 * arguments into typed ones, calls the matching method and turns bool answers into 1 or 0. Opcodes
 * it does not know go to the base dispatcher. In the other direction, small wrappers put a request
 * into the same general arguments and send it through callHost(), whose 0 without a callback reads
 * as false, null or zero. The speaker helpers manage arrangements of varying length, which must be
 * allocated and released through them.
 */
#include "plugin/vst/AudioEffectX.h"

#include "plugin/vst/AEffEditor.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The speakers of an arrangement allocated for more than the eight the record declares.
VstSpeakerProperties* speakersOf(VstSpeakerArrangement* arrangement)
{
    // Going by byte offset instead of through the declared array lets callers index past its end.
    // The block must really be that long, as allocateArrangement() makes it.
    return reinterpret_cast<VstSpeakerProperties*>(reinterpret_cast<char*>(arrangement) +
                                                   offsetof(VstSpeakerArrangement, speakers));
}

} // namespace

// Exceptions are not caught here; they travel on to dispatchEffectClass(), which counts them and
// answers 0. An override should pass on what it does not handle, or the opcodes of both classes
// are lost.
VstIntPtr AudioEffectX::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    // Here, and wherever no null test precedes the call, ptr is passed on as it came, so the
    // method has to deal with null itself.
    case effProcessEvents:
        return processEvents(static_cast<VstEvents*>(ptr));
    case effCanBeAutomated:
        return canParameterBeAutomated(index) ? 1 : 0;
    case effString2Parameter:
        // A null text is passed on deliberately: in VST 2 it asks whether the parameter accepts
        // text at all.
        return string2parameter(index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProgramNameIndexed:
        // The category comes in value and the program in index, so the two swap places on the way
        // to the method.
        return ptr != nullptr && getProgramNameIndexed(static_cast<VstInt32>(value), index, static_cast<char*>(ptr))
                   ? 1
                   : 0;
    case effGetInputProperties:
        return ptr != nullptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
        return ptr != nullptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effOfflineNotify:
        // The number of files comes in value, and a non-zero index marks the start.
        return offlineNotify(static_cast<VstAudioFile*>(ptr), static_cast<VstInt32>(value), index != 0) ? 1 : 0;
    case effOfflinePrepare:
        return offlinePrepare(static_cast<VstOfflineTask*>(ptr), static_cast<VstInt32>(value)) ? 1 : 0;
    case effOfflineRun:
        return offlineRun(static_cast<VstOfflineTask*>(ptr), static_cast<VstInt32>(value)) ? 1 : 0;
    case effProcessVarIo:
        return processVariableIo(static_cast<VstVariableIo*>(ptr)) ? 1 : 0;
    case effSetSpeakerArrangement:
        // The input arrangement travels as an integer in value and the output one in ptr; this
        // works because VstIntPtr is as wide as a pointer.
        return setSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement*>(value),
                                     static_cast<VstSpeakerArrangement*>(ptr))
                   ? 1
                   : 0;
    case effGetSpeakerArrangement:
        return getSpeakerArrangement(reinterpret_cast<VstSpeakerArrangement**>(value),
                                     static_cast<VstSpeakerArrangement**>(ptr))
                   ? 1
                   : 0;
    case effSetBypass:
        return setBypass(value != 0) ? 1 : 0;
    case effGetEffectName:
        return ptr != nullptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return ptr != nullptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return ptr != nullptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effVendorSpecific:
        return vendorSpecific(index, value, ptr, opt);
    case effCanDo:
        // Not reduced to 1 or 0, because the answer has three cases: 1 for yes, 0 for unknown and
        // -1 for no.
        return ptr != nullptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetParameterProperties:
        return ptr != nullptr && getParameterProperties(index, static_cast<VstParameterProperties*>(ptr)) ? 1 : 0;
    case effGetVstVersion:
        return getVstVersion();
    case effEditKeyDown:
    case effEditKeyUp: {
        if (editor == nullptr)
            return 0;
        // The key is spread over three arguments: the character in index, the virtual key in value
        // and the modifier bits in opt as a float, so 2.0 becomes 2.
        VstKeyCode keyCode{index, static_cast<unsigned char>(value), static_cast<unsigned char>(opt)};
        const bool used = opcode == effEditKeyDown ? editor->onKeyDown(keyCode) : editor->onKeyUp(keyCode);
        // A 0 tells the host that the editor did not use the key, just as when there is no editor.
        return used ? 1 : 0;
    }
    case effSetEditKnobMode:
        return editor != nullptr && editor->setKnobMode(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetMidiProgramName:
        return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
    case effGetCurrentMidiProgram:
        return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effGetMidiProgramCategory:
        return getMidiProgramCategory(index, static_cast<MidiProgramCategory*>(ptr));
    case effHasMidiProgramsChanged:
        return hasMidiProgramsChanged(index) ? 1 : 0;
    case effGetMidiKeyName:
        return getMidiKeyName(index, static_cast<MidiKeyName*>(ptr)) ? 1 : 0;
    case effBeginSetProgram:
        return beginSetProgram() ? 1 : 0;
    case effEndSetProgram:
        return endSetProgram() ? 1 : 0;
    case effShellGetNextPlugin:
        return getNextShellPlugin(static_cast<char*>(ptr));
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetTotalSampleToProcess:
        return setTotalSampleToProcess(static_cast<VstInt32>(value));
    case effSetPanLaw:
        return setPanLaw(static_cast<VstInt32>(value), opt) ? 1 : 0;
    case effBeginLoadBank:
        // Passed on as a number, since a refusal (-1) must stay distinct from no answer (0); the
        // same holds for effBeginLoadProgram.
        return beginLoadBank(static_cast<VstPatchChunkInfo*>(ptr));
    case effBeginLoadProgram:
        return beginLoadProgram(static_cast<VstPatchChunkInfo*>(ptr));
    case effSetProcessPrecision:
        return setProcessPrecision(static_cast<VstInt32>(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // Opening, closing, programs, parameter texts, chunks and the basic editor calls are
        // handled there.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// Asks the host for events each time processing is switched on. A subclass that overrides this and
// still wants them has to call it.
void AudioEffectX::resume()
{
    // A local array because canDo() takes a writable char pointer, which a string literal does not
    // convert to.
    char midiEvents[] = "receiveVstMidiEvent";
    // A synth asks without canDo() being consulted. Comparing with 1 matters, since a -1 means no.
    if ((cEffect.flags & effFlagsIsSynth) != 0 || canDo(midiEvents) == 1)
        wantEvents(1);
}

// Pair it with endEdit() for the same index, around the setParameterAutomated() calls of one
// gesture, so that the host can record them as one.
bool AudioEffectX::beginEdit(VstInt32 index)
{
    return callHost(audioMasterBeginEdit, index) != 0;
}

bool AudioEffectX::endEdit(VstInt32 index)
{
    return callHost(audioMasterEndEdit, index) != 0;
}

// Change the channel counts or the delay in the record first, then call this so that the host
// reads them again.
bool AudioEffectX::ioChanged()
{
    return callHost(audioMasterIOChanged) != 0;
}

double AudioEffectX::updateSampleRate()
{
    // The rate comes back as a whole number. It is written straight to the member without
    // setSampleRate(), so an override of that method does not hear of it. An answer of 0 keeps the
    // old rate.
    const VstIntPtr rate = callHost(audioMasterGetSampleRate);
    if (rate > 0)
        sampleRate = static_cast<float>(rate);
    return sampleRate;
}

VstInt32 AudioEffectX::updateBlockSize()
{
    // As with the rate, setBlockSize() is not called and an answer of 0 keeps the old size.
    const VstIntPtr size = callHost(audioMasterGetBlockSize);
    if (size > 0)
        blockSize = static_cast<VstInt32>(size);
    return blockSize;
}

VstInt32 AudioEffectX::getInputLatency()
{
    return static_cast<VstInt32>(callHost(audioMasterGetInputLatency));
}

VstInt32 AudioEffectX::getOutputLatency()
{
    return static_cast<VstInt32>(callHost(audioMasterGetOutputLatency));
}

bool AudioEffectX::getSpeakerArrangement(VstSpeakerArrangement** pluginInput, VstSpeakerArrangement** pluginOutput)
{
    // Both results are nulled, so a host that ignores the false does not follow a stale pointer.
    if (pluginInput != nullptr)
        *pluginInput = nullptr;
    if (pluginOutput != nullptr)
        *pluginOutput = nullptr;
    return false;
}

VstTimeInfo* AudioEffectX::getTimeInfo(VstInt32 filter)
{
    // The filter travels in value and names the fields the effect wants. The result is the host's
    // own structure: do not free it, and test it for null, which is what a missing callback gives.
    return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

VstInt32 AudioEffectX::getCurrentProcessLevel()
{
    return static_cast<VstInt32>(callHost(audioMasterGetCurrentProcessLevel));
}

VstInt32 AudioEffectX::getAutomationState()
{
    return static_cast<VstInt32>(callHost(audioMasterGetAutomationState));
}

bool AudioEffectX::getHostVendorString(char* text)
{
    if (text == nullptr)
        return false;
    *text = 0;
    // The text was emptied first, so it is a valid string even if the host writes nothing. The
    // host is not told the buffer's size, so the caller must provide the full length the interface
    // allows for such a string.
    return callHost(audioMasterGetVendorString, 0, 0, text) != 0;
}

bool AudioEffectX::getHostProductString(char* text)
{
    if (text == nullptr)
        return false;
    *text = 0;
    // The same rules on emptying and buffer length apply as in getHostVendorString().
    return callHost(audioMasterGetProductString, 0, 0, text) != 0;
}

VstInt32 AudioEffectX::getHostVendorVersion()
{
    return static_cast<VstInt32>(callHost(audioMasterGetVendorVersion));
}

VstIntPtr AudioEffectX::hostVendorSpecific(VstInt32 lArg1, VstIntPtr lArg2, void* ptrArg, float floatArg)
{
    return callHost(audioMasterVendorSpecific, lArg1, lArg2, ptrArg, floatArg);
}

VstInt32 AudioEffectX::canHostDo(char* text)
{
    return callHost(audioMasterCanDo, 0, 0, text) != 0 ? 1 : 0;
}

VstInt32 AudioEffectX::getHostLanguage()
{
    return static_cast<VstInt32>(callHost(audioMasterGetLanguage));
}

void* AudioEffectX::getDirectory()
{
    // The memory behind the pointer is the host's and must not be freed.
    return reinterpret_cast<void*>(callHost(audioMasterGetDirectory));
}

VstPlugCategory AudioEffectX::getPlugCategory()
{
    // Derived from the synth flag alone; an effect that wants another category overrides this.
    return (cEffect.flags & effFlagsIsSynth) != 0 ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

bool AudioEffectX::sizeWindow(VstInt32 width, VstInt32 height)
{
    // The width goes in index and the height in value. False means the host did not agree to
    // resize, or there is no callback.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}

bool AudioEffectX::openFileSelector(VstFileSelect* ptr)
{
    // After a success, hand the same structure to closeFileSelector(), so that the host can
    // release what it attached to it.
    return ptr != nullptr && callHost(audioMasterOpenFileSelector, 0, 0, ptr) != 0;
}

bool AudioEffectX::closeFileSelector(VstFileSelect* ptr)
{
    return ptr != nullptr && callHost(audioMasterCloseFileSelector, 0, 0, ptr) != 0;
}

// ---- Speaker arrangements -----------------------------------------------------------------------

bool AudioEffectX::allocateArrangement(VstSpeakerArrangement** arrangement, VstInt32 nbChannels)
{
    if (arrangement == nullptr)
        return false;
    // Releases the previous block, so the pointer must be null or come from this function; an
    // uninitialised one would be passed to free().
    deallocateArrangement(arrangement);
    const std::size_t channels = nbChannels > 0 ? static_cast<std::size_t>(nbChannels) : 0;
    // The size grows with the channels: ten need the leading fields and ten speakers, more than
    // the record declares.
    std::size_t size = offsetof(VstSpeakerArrangement, speakers) + channels * sizeof(VstSpeakerProperties);
    // Never less than the declared record, so with 2 channels all eight declared speakers can
    // still be read.
    if (size < sizeof(VstSpeakerArrangement))
        size = sizeof(VstSpeakerArrangement);
    // Zeroed memory makes every speaker name an empty string.
    auto* allocated = static_cast<VstSpeakerArrangement*>(std::calloc(1, size));
    // The caller's pointer is already null here, because the old block was released above.
    if (allocated == nullptr)
        return false;
    allocated->numChannels = static_cast<VstInt32>(channels);
    *arrangement = allocated;
    return true;
}

bool AudioEffectX::deallocateArrangement(VstSpeakerArrangement** arrangement)
{
    if (arrangement == nullptr)
        return false;
    // Freeing null does nothing, and the pointer is nulled afterwards, so a second call has no
    // further effect.
    std::free(*arrangement);
    *arrangement = nullptr;
    return true;
}

bool AudioEffectX::copySpeaker(VstSpeakerProperties* to, VstSpeakerProperties* from)
{
    if (to == nullptr || from == nullptr)
        return false;
    // Stops one short of the buffer, so a source name without a terminator is cut and the
    // terminator still fits.
    const std::size_t nameLength = strnlen(from->name, sizeof(from->name) - 1);
    std::memcpy(to->name, from->name, nameLength);
    to->name[nameLength] = 0;
    to->azimuth = from->azimuth;
    to->elevation = from->elevation;
    to->radius = from->radius;
    to->reserved = from->reserved;
    to->type = from->type;
    std::memcpy(to->future, from->future, sizeof(to->future));
    return true;
}

// The target must not be the source's own block, because allocating releases the target before
// anything is copied.
bool AudioEffectX::matchArrangement(VstSpeakerArrangement** to, VstSpeakerArrangement* from)
{
    if (from == nullptr || !allocateArrangement(to, from->numChannels))
        return false;
    (*to)->type = from->type;
    // Reached through speakersOf() because either arrangement may hold more than eight speakers.
    VstSpeakerProperties* target = speakersOf(*to);
    VstSpeakerProperties* source = speakersOf(from);
    // Counts by the new block, where a negative channel number has become 0. The source must
    // really hold that many speakers.
    for (VstInt32 i = 0; i < (*to)->numChannels; ++i)
        copySpeaker(&target[i], &source[i]);
    return true;
}

// ---- Offline processing -------------------------------------------------------------------------

bool AudioEffectX::offlineRead(VstOfflineTask* offline, VstInt32 option, bool readSource)
{
    // The choice between source and target goes in index, and the option in value.
    return callHost(audioMasterOfflineRead, readSource ? 1 : 0, option, offline) != 0;
}

bool AudioEffectX::offlineWrite(VstOfflineTask* offline, VstInt32 option)
{
    return callHost(audioMasterOfflineWrite, 0, option, offline) != 0;
}

bool AudioEffectX::offlineStart(VstAudioFile* ptr, VstInt32 numAudioFiles, VstInt32 numNewAudioFiles)
{
    // The counts cross over: the new files go in index and the existing ones in value.
    return callHost(audioMasterOfflineStart, numNewAudioFiles, numAudioFiles, ptr) != 0;
}

VstInt32 AudioEffectX::offlineGetCurrentPass()
{
    return callHost(audioMasterOfflineGetCurrentPass) != 0 ? 1 : 0;
}

VstInt32 AudioEffectX::offlineGetCurrentMetaPass()
{
    return callHost(audioMasterOfflineGetCurrentMetaPass) != 0 ? 1 : 0;
}

// ---- Deprecated calls ---------------------------------------------------------------------------

void AudioEffectX::wantEvents(VstInt32 filter)
{
    // The filter goes in value; resume() sends 1.
    callHost(audioMasterWantMidi, 0, filter);
}

VstInt32 AudioEffectX::tempoAt(VstInt32 pos)
{
    // The answer is in ten-thousandths of a beat per minute at that sample position: 1200000
    // stands for 120.
    return static_cast<VstInt32>(callHost(audioMasterTempoAt, 0, pos));
}

VstInt32 AudioEffectX::getNumAutomatableParameters()
{
    return static_cast<VstInt32>(callHost(audioMasterGetNumAutomatableParameters));
}

VstInt32 AudioEffectX::getParameterQuantization()
{
    return static_cast<VstInt32>(callHost(audioMasterGetParameterQuantization));
}

bool AudioEffectX::needIdle()
{
    // Asks for effIdle calls, which are also among those on which dispatchEffectClass() reports
    // kept exceptions.
    return callHost(audioMasterNeedIdle) != 0;
}

AEffect* AudioEffectX::getPreviousPlug(VstInt32 input)
{
    // The record belongs to another plug-in, so it is neither to be changed nor freed; null when
    // there is none.
    return reinterpret_cast<AEffect*>(callHost(audioMasterGetPreviousPlug, 0, input));
}

AEffect* AudioEffectX::getNextPlug(VstInt32 output)
{
    return reinterpret_cast<AEffect*>(callHost(audioMasterGetNextPlug, 0, output));
}

VstInt32 AudioEffectX::willProcessReplacing()
{
    // The host answers 1 for replacing, 2 for accumulating and 0 when it does not say.
    return static_cast<VstInt32>(callHost(audioMasterWillReplaceOrAccumulate));
}

void AudioEffectX::setOutputSamplerate(float samplerate)
{
    // The rate travels in opt, so unlike the answer in updateSampleRate() it keeps its fraction.
    callHost(audioMasterSetOutputSampleRate, 0, 0, nullptr, samplerate);
}

VstSpeakerArrangement* AudioEffectX::getInputSpeakerArrangement()
{
    // This block was not allocated here, so it must not go to deallocateArrangement(). To keep the
    // content, copy it with matchArrangement().
    return reinterpret_cast<VstSpeakerArrangement*>(callHost(audioMasterGetInputSpeakerArrangement));
}

VstSpeakerArrangement* AudioEffectX::getOutputSpeakerArrangement()
{
    return reinterpret_cast<VstSpeakerArrangement*>(callHost(audioMasterGetOutputSpeakerArrangement));
}

void* AudioEffectX::openWindow(VstWindow* window)
{
    // Keep the structure, since closeWindow() needs the same one to end what was opened here.
    return reinterpret_cast<void*>(callHost(audioMasterOpenWindow, 0, 0, window));
}

bool AudioEffectX::closeWindow(VstWindow* window)
{
    return callHost(audioMasterCloseWindow, 0, 0, window) != 0;
}
