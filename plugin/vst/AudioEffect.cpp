/*
 * Carries the host's calls from the plain functions in the AEffect record to the methods of the
 * object found in AEffect::object, and the effect's own requests back through callHost(). An
 * exception stops at those functions: it is counted, the host gets a neutral answer, and the count
 * is reported later on an idle call or at effClose. The constructor fills the record and effClose
 * ends the object's life. The record is a member of the object, so nobody may use it after that.
 * The text helpers format numbers digit by digit for the parameter displays.
 */
#include "plugin/vst/AudioEffect.h"

#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "plugin/vst/AEffEditor.h"
#include "plugin/vst/HostText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Gives null for a null record as well as for a cleared object, so callers need one test. The cast
// reverses the constructor's storing of this, so object must hold an AudioEffect pointer and not
// one to some other base.
AudioEffect* effectOf(AEffect* e)
{
    return e != nullptr ? static_cast<AudioEffect*>(e->object) : nullptr;
}

// Clears as many channels as the record's numOutputs says, so outputs must have that many entries;
// a null entry is skipped. With 2 outputs and 512 float frames, each buffer has 2048 bytes
// cleared.
template <typename Sample>
void silence(AEffect* e, Sample** outputs, VstInt32 sampleFrames)
{
    // A negative frame count has to stop here, because the cast below would turn it into a huge
    // size.
    if (e == nullptr || outputs == nullptr || sampleFrames <= 0)
        return;
    for (VstInt32 ch = 0; ch < e->numOutputs; ++ch)
        if (outputs[ch] != nullptr)
            std::memset(outputs[ch], 0, sizeof(Sample) * static_cast<std::size_t>(sampleFrames));
}

// Runs a replacing process call; without an object, or when the call throws, the host gets
// silence.
template <typename Sample, typename Call>
void replaceSafely(AEffect* e, Sample** outputs, VstInt32 sampleFrames, Call call)
{
    AudioEffect* effect = effectOf(e);
    if (effect == nullptr) {
        // A record without an object still tells how many outputs there are to clear.
        silence(e, outputs, sampleFrames);
        return;
    }
    try {
        call(effect);
    } catch (...) {
        effect->countKeptException();
        // Overwrites whatever the failed call had already written, so no half-finished block is
        // heard.
        silence(e, outputs, sampleFrames);
    }
}

// Size of a helper's text buffer: maxLen characters and the terminator.
std::size_t helperTextSize(VstInt32 maxLen)
{
    // Widens before adding 1, so the largest maxLen does not overflow. A maxLen of 8 gives 9; zero
    // or less leaves room for the terminator alone.
    return maxLen > 0 ? static_cast<std::size_t>(maxLen) + 1 : 1;
}

} // namespace

AudioEffect::AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams)
    : audioMaster(audioMaster), numPrograms(numPrograms), numParams(numParams)
{
    // Fields not set below, the initial delay among them, start as zero.
    std::memset(&cEffect, 0, sizeof(cEffect));
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = &dispatchEffectClass;
    cEffect.process = &processClass;
    cEffect.setParameter = &setParameterClass;
    cEffect.getParameter = &getParameterClass;
    cEffect.processReplacing = &processClassReplacing;
    // Installed although the flags below announce only float processing; a subclass that overrides
    // the double version also calls canDoubleReplacing().
    cEffect.processDoubleReplacing = &processClassDoubleReplacing;
    cEffect.numPrograms = numPrograms;
    cEffect.numParams = numParams;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = effFlagsCanReplacing;
    cEffect.ioRatio = 1.0f;
    // The way back from the record to this object; without it effectOf() finds nothing and every
    // host call is dropped.
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
}

AudioEffect::~AudioEffect()
{
    // The subclass part of this object is already destroyed here, so an editor's destructor must
    // not use it.
    delete editor;
}

void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    setFlag(effFlagsHasEditor, newEditor != nullptr);
}

void AudioEffect::reportKeptExceptions()
{
    // Tested before the lock is taken, since waiting for the lock or showing a box would stall the
    // audio.
    if (Sunfold::MainThread::isAudioThread())
        return;
    Sunfold::MainThread::Lock mainLock;
    // Reads the count once; exceptions counted from here on are left for the next report. With 5
    // counted and 3 reported earlier, the message speaks of 2.
    const std::uint64_t count = getKeptExceptionCount();
    if (count == reportedKeptExceptions_)
        return;
    const std::uint64_t fresh = count - reportedKeptExceptions_;
    // Stored before the box is shown, so that the same exceptions are not announced again if
    // showing it throws.
    reportedKeptExceptions_ = count;
    Sunfold::messageBox("Plug-in error",
                        "The plug-in caught " + std::to_string(fresh) +
                            (fresh == 1 ? " internal error" : " internal errors") +
                            " on its way to the host; the calls concerned did nothing (a failed audio block "
                            "played silence).",
                        true);
}

void AudioEffect::setFlag(VstInt32 flag, bool state)
{
    if (state)
        cEffect.flags |= flag;
    else
        cEffect.flags &= ~flag;
}

// Callers give the 0 of a missing callback their own meaning: getMasterVersion() makes it 1, and
// the pin queries read it as connected.
VstIntPtr AudioEffect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return audioMaster != nullptr ? audioMaster(&cEffect, opcode, index, value, ptr, opt) : 0;
}

// Opcodes without an answer of their own, and unknown ones, fall through to the common 0.
// Subclasses handle their opcodes first and pass the rest on to this one.
VstIntPtr AudioEffect::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case effOpen:
        open();
        break;
    // Only close() runs here; dispatchEffectClass() deletes the object once this call has
    // returned.
    case effClose:
        close();
        break;
    // The range is tested on the full value before the cast, so a large number cannot shrink into
    // a valid program.
    case effSetProgram:
        // A program outside the host's program count (negative too) changes nothing.
        if (value >= 0 && value < numPrograms)
            setProgram(static_cast<VstInt32>(value));
        break;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        if (ptr != nullptr)
            setProgramName(static_cast<char*>(ptr));
        break;
    case effGetProgramName:
        if (ptr != nullptr)
            getProgramName(static_cast<char*>(ptr));
        break;
    case effGetParamLabel:
    case effGetParamDisplay:
    case effGetParamName: {
        if (ptr == nullptr)
            break;
        char* text = static_cast<char*>(ptr);
        // The host gets an empty text instead of its buffer's old content. With 4 parameters,
        // index 4 and index -1 both end here.
        if (!isParameterIndex(index)) {
            *text = 0;
            break;
        }
        if (opcode == effGetParamLabel)
            getParameterLabel(index, text);
        else if (opcode == effGetParamDisplay)
            getParameterDisplay(index, text);
        else
            getParameterName(index, text);
        break;
    }
    case effSetSampleRate:
        setSampleRate(opt);
        break;
    case effSetBlockSize:
        // A size beyond what the interface's int holds is the largest it holds.
        setBlockSize(static_cast<VstInt32>(std::clamp<VstIntPtr>(value, INT32_MIN, INT32_MAX)));
        break;
    case effMainsChanged:
        if (value == 0)
            suspend();
        else
            resume();
        break;
    case effEditGetRect:
        // The pointer is passed on even when null, so an editor's getRect() has to test it as the
        // base one does.
        return editor != nullptr && editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        return editor != nullptr && editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor != nullptr)
            editor->close();
        break;
    case effEditIdle:
        if (editor != nullptr)
            editor->idle();
        break;
    case effIdentify:
        return vstFourCC('N', 'v', 'E', 'f');
    case effGetChunk:
        return ptr != nullptr ? getChunk(static_cast<void**>(ptr), index != 0) : 0;
    case effSetChunk:
        // The data pointer is not tested here, unlike for effGetChunk, so an override must expect
        // null. The byte count comes in value, and a non-zero index means one program.
        return setChunk(ptr, static_cast<VstInt32>(value), index != 0);
    default:
        break;
    }
    return 0;
}

void AudioEffect::setParameterAutomated(VstInt32 index, float value)
{
    // The effect takes the value before the host hears of it, so a host that reads the parameter
    // back during the callback sees the new one. The index is not checked on this path.
    setParameter(index, value);
    callHost(audioMasterAutomate, index, 0, nullptr, value);
}

VstInt32 AudioEffect::getMasterVersion()
{
    const VstIntPtr version = callHost(audioMasterVersion);
    // An answer of 0, from the host or from a missing callback, counts as version 1.
    return version != 0 ? static_cast<VstInt32>(version) : 1;
}

VstInt32 AudioEffect::getCurrentUniqueId()
{
    return static_cast<VstInt32>(callHost(audioMasterCurrentId));
}

void AudioEffect::masterIdle()
{
    callHost(audioMasterIdle);
}

bool AudioEffect::isInputConnected(VstInt32 input)
{
    // The host answers 0 for a connected pin, hence the comparison. The third argument picks the
    // side: 0 for inputs, 1 for outputs.
    return callHost(audioMasterPinConnected, input, 0) == 0;
}

bool AudioEffect::isOutputConnected(VstInt32 output)
{
    return callHost(audioMasterPinConnected, output, 1) == 0;
}

// ---- Value-to-text helpers ----------------------------------------------------------------------

void AudioEffect::dB2string(float value, char* text, VstInt32 maxLen)
{
    // Zero and negative levels have no logarithm and are shown as minus infinity. A level of 1 is
    // 0 dB and becomes "0.000000".
    if (value <= 0)
        copyHostText(text, "-oo", helperTextSize(maxLen));
    else
        float2string(static_cast<float>(20.0 * std::log10(value)), text, maxLen);
}

void AudioEffect::Hz2string(float samples, char* text, VstInt32 maxLen)
{
    // Takes a period in samples: 100 samples at 44100 give "441.0000". A period of zero shows as 0
    // instead of being divided by.
    float2string(samples != 0 ? sampleRate / samples : 0.0f, text, maxLen);
}

void AudioEffect::ms2string(float samples, char* text, VstInt32 maxLen)
{
    // At 44100, 441 samples give "10.00000".
    float2string(samples * 1000.0f / sampleRate, text, maxLen);
}

void AudioEffect::float2string(float value, char* text, VstInt32 maxLen)
{
    const std::size_t size = helperTextSize(maxLen);
    double v = value;
    // Must come before the range test: every comparison with NaN is false, so it would pass and
    // reach the integer cast.
    if (std::isnan(v)) {
        copyHostText(text, "NaN", size);
        return;
    }
    // The limits are what eight characters hold: eight digits, or a sign and seven digits.
    // Infinities end here too.
    if (v > 99999999.0 || v < -9999999.0) {
        copyHostText(text, "Huge!", size);
        return;
    }
    // Eight characters in all where the integer part allows: sign, integer digits, point and as
    // many truncated fraction digits as fill the rest. An integer part that needs all eight is
    // written whole, without the point.
    char out[16];
    int count = 0;
    if (v < 0) {
        out[count++] = '-';
        v = -v;
    }
    const double integral = std::floor(v);
    char digits[12];
    int numDigits = 0;
    // Digits come out lowest first and are reversed below. The numDigits test makes zero yield one
    // digit.
    for (auto i = static_cast<std::uint64_t>(integral); numDigits == 0 || i > 0; i /= 10)
        digits[numDigits++] = static_cast<char>('0' + i % 10);
    while (numDigits > 0)
        out[count++] = digits[--numDigits];
    // For -12.5 the sign and digits take 3 places and the point a fourth, leaving 4 digits:
    // "-12.5000". A seven-digit number ends in its point, as in "1234567.".
    if (count < 8) {
        out[count++] = '.';
        const int fractionDigits = 8 - count;
        // Truncating instead of rounding keeps the fraction from carrying into the integer part
        // already written.
        auto fraction = static_cast<std::uint64_t>((v - integral) * std::pow(10.0, fractionDigits));
        // Filled from the right to keep leading zeros: 3.0625 has the fraction 62500, written as
        // 062500.
        for (int i = count + fractionDigits - 1; i >= count; --i) {
            out[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        count += fractionDigits;
    }
    copyHostText(text, std::string_view(out, static_cast<std::size_t>(count)), size);
}

void AudioEffect::int2string(VstInt32 value, char* text, VstInt32 maxLen)
{
    const std::size_t size = helperTextSize(maxLen);
    // Only positive numbers are limited to eight digits; the lowest negative one takes 11
    // characters, which out can hold.
    if (value >= 100000000) {
        copyHostText(text, "Huge!", size);
        return;
    }
    char out[16];
    int count = 0;
    // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
    std::int64_t v = value;
    if (v < 0) {
        out[count++] = '-';
        v = -v;
    }
    char digits[12];
    int numDigits = 0;
    for (; numDigits == 0 || v > 0; v /= 10)
        digits[numDigits++] = static_cast<char>('0' + v % 10);
    while (numDigits > 0)
        out[count++] = digits[--numDigits];
    copyHostText(text, std::string_view(out, static_cast<std::size_t>(count)), size);
}

// ---- The functions stored in the AEffect record -------------------------------------------------

VstIntPtr AudioEffect::dispatchEffectClass(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                           float opt)
{
    AudioEffect* effect = effectOf(e);
    if (effect == nullptr)
        return 0;
    VstIntPtr result = 0;
    try {
        result = effect->dispatcher(opcode, index, value, ptr, opt);
    } catch (...) {
        effect->countKeptException();
        result = 0;
    }
    // The host's idle calls come on its main thread, and so does effClose: the count is reported
    // there, never on an audio thread.
    if (opcode == effIdle || opcode == effEditIdle || opcode == effClose) {
        // Building or showing the report may throw as well; that exception is dropped uncounted.
        // The report needs the object, so it comes before the delete.
        try {
            effect->reportKeptExceptions();
        } catch (...) {
        }
    }
    if (opcode == effClose) {
        // Cleared before the delete, so a call arriving through the record while the destructor
        // runs finds no object. The delete happens even when close() threw.
        e->object = nullptr;
        try {
            delete effect;
        } catch (...) {
        }
        // Neither the effect nor the record may be touched from here on.
        return 1;
    }
    return result;
}

void AudioEffect::processClass(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    if (AudioEffect* effect = effectOf(e)) {
        try {
            effect->process(inputs, outputs, sampleFrames);
        } catch (...) {
            // The outputs are left alone, unlike in replaceSafely(): this call adds to what the
            // buffers hold, and clearing them would wipe other sound.
            effect->countKeptException();
        }
    }
}

void AudioEffect::processClassReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    replaceSafely(e, outputs, sampleFrames,
                  [&](AudioEffect* effect) { effect->processReplacing(inputs, outputs, sampleFrames); });
}

void AudioEffect::processClassDoubleReplacing(AEffect* e, double** inputs, double** outputs, VstInt32 sampleFrames)
{
    replaceSafely(e, outputs, sampleFrames,
                  [&](AudioEffect* effect) { effect->processDoubleReplacing(inputs, outputs, sampleFrames); });
}

void AudioEffect::setParameterClass(AEffect* e, VstInt32 index, float value)
{
    // An index outside the record's numParams stops here, so on this path an override receives
    // only valid ones.
    AudioEffect* effect = effectOf(e);
    if (effect == nullptr || !effect->isParameterIndex(index))
        return;
    try {
        effect->setParameter(index, value);
    } catch (...) {
        effect->countKeptException();
    }
}

float AudioEffect::getParameterClass(AEffect* e, VstInt32 index)
{
    AudioEffect* effect = effectOf(e);
    if (effect == nullptr || !effect->isParameterIndex(index))
        return 0;
    try {
        return effect->getParameter(index);
    } catch (...) {
        effect->countKeptException();
        return 0;
    }
}
