// A tiny VST 2 instrument for the render host's tests, written directly on the interface header: each
// note-on starts a cosine of the note's pitch at full phase exactly on its event frame (so the first
// sample of a note is its amplitude, velocity / 127 * 0.5), each note-off stops it on its frame.
// It records what it sees of its host in a report the tests read.
//
// Built as TestSynth.so (VSTPluginMain) and, with TEST_SYNTH_MAIN_ONLY, as an older-style plug-in that
// exports only "main".
#include "tests/hosts/TestSynthReport.h"

#include "plugin/vst/VstInterface.h"

#include <cmath>
#include <cstring>
#include <new>

using MinihostTest::TestSynthReport;

namespace {

// Kept outside the synth so that it can still be read after effClose has deleted the instance.
// Creating another instance resets it.
TestSynthReport report;

constexpr int kVoices = 16;
constexpr int kMaxPendingEvents = 256;

// A note of -1 marks the voice as free. Phase and increment are in radians, the increment being
// the step per sample.
struct Voice {
    int note = -1;
    double phase = 0.0;
    double increment = 0.0;
    float amplitude = 0.0f;
};

// The AEffect handed to the host lives inside this object, so both are freed together. The pending
// array carries events from effProcessEvents to the next processReplacing, and frame is the
// position of the next block's first sample.
struct Synth {
    AEffect effect{};
    audioMasterCallback host = nullptr;
    float sampleRate = 44100.0f;
    Voice voices[kVoices];
    VstMidiEvent pending[kMaxPendingEvents];
    int pendingCount = 0;
    int64_t frame = 0;
};

Synth* synthOf(AEffect* e)
{
    return static_cast<Synth*>(e->object);
}

// Takes the first free voice. With all 16 busy the note is dropped and no sounding voice is
// stolen.
void noteOn(Synth& s, int note, int velocity)
{
    for (Voice& v : s.voices)
        if (v.note < 0) {
            v.note = note;
            v.phase = 0.0;
            // Equal temperament around note 69 at 440 Hz: note 81 gives 880 Hz. The step is fixed
            // here, so a later change of sample rate leaves sounding notes as they are.
            v.increment = 2.0 * M_PI * 440.0 * std::pow(2.0, (note - 69) / 12.0) / s.sampleRate;
            v.amplitude = velocity / 127.0f * 0.5f;
            return;
        }
}

// Frees every voice holding this key, so a key struck twice without a release is silenced by one
// note-off. The sound is cut at once, with no fade.
void noteOff(Synth& s, int note)
{
    for (Voice& v : s.voices)
        if (v.note == note)
            v.note = -1;
}

// The channel bits are masked off, so all channels play alike. A note-on with velocity 0 counts as
// a note-off, as MIDI defines it, and other messages are ignored.
void handle(Synth& s, const VstMidiEvent& e)
{
    const int status = static_cast<unsigned char>(e.midiData[0]) & 0xF0;
    const int note = e.midiData[1] & 0x7F;
    const int velocity = e.midiData[2] & 0x7F;
    if (status == 0x90 && velocity > 0)
        noteOn(s, note, velocity);
    else if (status == 0x80 || status == 0x90)
        noteOff(s, note);
}

VstIntPtr dispatcher(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    Synth* s = synthOf(e);
    switch (opcode) {
    case effOpen:
        report.opened = true;
        return 0;
    case effClose:
        report.closed = true;
        // This frees the AEffect as well, so the host must not use its pointer after effClose
        // returns.
        delete s;
        return 1;
    case effSetSampleRate:
        s->sampleRate = opt;
        report.sampleRate = opt;
        return 0;
    case effSetBlockSize:
        report.blockSize = value;
        return 0;
    case effSetProcessPrecision:
        report.processPrecision = value;
        return 1;
    case effMainsChanged:
        report.resumed = value != 0;
        if (value != 0) {
            ++report.mainsOnCount;
            // Remembers how many blocks had run before this switch-on, so blocks processed since
            // then can be told from earlier ones by subtraction.
            report.processCallsAtLastMainsOn = report.processCalls;
        }
        return 0;
    case effVendorSpecific:
        // The mini host's pointers ('M1n1' with 'sHDL' and 'sCFG').
        if (index == vstFourCC('M', '1', 'n', '1') && value == vstFourCC('s', 'H', 'D', 'L'))
            report.miniHostHandle = ptr;
        else if (index == vstFourCC('M', '1', 'n', '1') && value == vstFourCC('s', 'C', 'F', 'G'))
            report.miniHostConfiguration = ptr;
        return 0;
    case effStartProcess:
        report.startProcessSeen = true;
        return 0;
    case effGetEffectName:
        std::strcpy(static_cast<char*>(ptr), "Test Synth");
        return 1;
    case effGetVendorString:
        std::strcpy(static_cast<char*>(ptr), "Minihost Tests");
        return 1;
    case effGetPlugCategory:
        return kPlugCategSynth;
    case effProcessEvents: {
        // Kept for the next block only. The pointer array is longer than the record declares.
        const auto* list = static_cast<const VstEvents*>(ptr);
        // Reaching the array by its byte offset gives a plain pointer, which can be indexed past
        // the declared bound of the events member.
        auto* const* slots = reinterpret_cast<VstEvent* const*>(reinterpret_cast<const char*>(list) +
                                                                 offsetof(VstEvents, events));
        // Stops at 256 waiting events and leaves out the rest. The type is checked before the
        // cast, and each event is copied, so nothing here refers to the host's list after the
        // call.
        for (int i = 0; i < list->numEvents && s->pendingCount < kMaxPendingEvents; ++i)
            if (slots[i]->type == kVstMidiType)
                s->pending[s->pendingCount++] = *reinterpret_cast<const VstMidiEvent*>(slots[i]);
        return 1;
    }
    case effCanDo:
        return ptr && std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0 ? 1 : 0;
    case effGetVstVersion:
        return kVstVersion;
    default:
        return 0;
    }
}

// Queries the host first, then renders the block while applying the waiting events, and last
// clears them and advances the frame count. The host is asked from inside the call, so the report
// shows what it answers during processing.
void processReplacing(AEffect* e, float** /*inputs*/, float** outputs, VstInt32 frames)
{
    Synth& s = *synthOf(e);
    ++report.processCalls;
    if (frames > report.largestBlock)
        report.largestBlock = frames;
    report.hostSampleRate = s.host(e, audioMasterGetSampleRate, 0, 0, nullptr, 0.0f);
    report.hostBlockSize = s.host(e, audioMasterGetBlockSize, 0, 0, nullptr, 0.0f);
    report.processLevel = s.host(e, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0.0f);
    const auto* time = reinterpret_cast<const VstTimeInfo*>(
        s.host(e, audioMasterGetTime, 0, kVstTempoValid | kVstPpqPosValid, nullptr, 0.0f));
    // Starts true and stays false after the first mismatch. After one block of 512 frames the host
    // must report position 512; giving no time info also counts as a mismatch.
    if (!time || time->samplePos != static_cast<double>(s.frame))
        report.samplePosMatched = false;
    if (time) {
        if (report.processCalls == 1) {
            report.firstTempo = time->tempo;
            report.firstTimeInfoFlags = time->flags;
        }
        report.lastPpqPos = time->ppqPos;
        report.lastTempo = time->tempo;
        report.lastBarStartPos = time->barStartPos;
        report.lastTimeSigNumerator = time->timeSigNumerator;
        report.lastTimeSigDenominator = time->timeSigDenominator;
    }

    int next = 0;
    for (VstInt32 f = 0; f < frames; ++f) {
        // Events are applied before the sample of their frame is computed, so a note-on at delta
        // 10 is already heard in sample 10. The list is walked once from the front, which relies
        // on the host sending events in order of deltaFrames.
        while (next < s.pendingCount && s.pending[next].deltaFrames <= f) {
            const VstMidiEvent& ev = s.pending[next];
            // The report keeps the first 64 events, with their offset in the block and their
            // absolute frame: delta 10 in a block starting at 512 gives 522. Later events are
            // still played.
            if (report.eventCount < 64)
                report.events[report.eventCount++] = {ev.deltaFrames, s.frame + ev.deltaFrames,
                                                      static_cast<uint8_t>(ev.midiData[0]),
                                                      static_cast<uint8_t>(ev.midiData[1]),
                                                      static_cast<uint8_t>(ev.midiData[2])};
            handle(s, ev);
            ++next;
        }
        float sum = 0.0f;
        for (Voice& v : s.voices)
            if (v.note >= 0) {
                sum += v.amplitude * static_cast<float>(std::cos(v.phase));
                v.phase += v.increment;
            }
        outputs[0][f] = sum;
        outputs[1][f] = sum;
    }
    s.pendingCount = 0;
    // Advanced after the loop, because the recorded event frames above need the position of the
    // block's start.
    s.frame += frames;
    report.framesProcessed = s.frame;
}

// Starts a fresh report, questions the host, and then builds the instance. The host is called with
// a null effect because none exists yet.
AEffect* createSynth(audioMasterCallback host)
{
    report = TestSynthReport{};
    report.samplePosMatched = true;
    report.hostVersion = host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f);
    // A version of 0 is taken as a refusal, and the null return tells the host that no plug-in was
    // created.
    if (report.hostVersion == 0)
        return nullptr;
    host(nullptr, audioMasterGetVendorString, 0, 0, report.hostVendor, 0.0f);
    host(nullptr, audioMasterGetProductString, 0, 0, report.hostProduct, 0.0f);
    report.hostVendorVersion = host(nullptr, audioMasterGetVendorVersion, 0, 0, nullptr, 0.0f);
    report.canDoSendVstEvents = host(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>("sendVstEvents"), 0.0f);
    report.canDoSendVstTimeInfo =
        host(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>("sendVstTimeInfo"), 0.0f);
    report.canDoSomethingUnknown =
        host(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>("teleportAudio"), 0.0f);
    report.canDoIsKrvHost = host(nullptr, audioMasterCanDo, 0, 0, const_cast<char*>("isKrvHost"), 0.0f);

    auto* s = new (std::nothrow) Synth;
    if (!s)
        return nullptr;
    s->host = host;
    AEffect& e = s->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.processReplacing = processReplacing;
    e.numInputs = 0;
    e.numOutputs = 2;
    e.flags = effFlagsIsSynth | effFlagsCanReplacing;
    // The way back from the AEffect to its synth, on which synthOf and so every callback depends.
    e.object = s;
    e.uniqueID = vstFourCC('M', 'h', 'T', 's');
    e.version = 1;
    return &e;
}

} // namespace

// C linkage keeps the name unmangled, so a test can look it up in the loaded library. The pointer
// is valid only while the library stays loaded.
extern "C" __attribute__((visibility("default"))) const TestSynthReport* testSynthReport()
{
    return &report;
}

#ifdef TEST_SYNTH_MAIN_ONLY
// g++ will not define a function called main with this signature: give it the symbol name instead.
extern "C" __attribute__((visibility("default"))) AEffect* testSynthMain(audioMasterCallback host) asm("main");
extern "C" AEffect* testSynthMain(audioMasterCallback host)
{
    return createSynth(host);
}
#else
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    return createSynth(host);
}
#endif
