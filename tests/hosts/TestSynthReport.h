#pragma once
// What the test synth saw of its host, read by the tests through the exported testSynthReport().
#include <cstdint>

namespace MinihostTest {

struct ReceivedEvent {
    int32_t deltaFrames;
    int64_t absoluteFrame; // the synth's own frame count at the start of the block, plus deltaFrames
    uint8_t status;
    uint8_t data1;
    uint8_t data2;
};

struct TestSynthReport {
    // Asked from the entry point.
    intptr_t hostVersion;
    char hostVendor[64];
    char hostProduct[64];
    intptr_t hostVendorVersion;
    intptr_t canDoSendVstEvents;
    intptr_t canDoSendVstTimeInfo;
    intptr_t canDoSomethingUnknown;

    // Set by the dispatcher.
    bool opened;
    bool closed;
    bool resumed;
    bool startProcessSeen;
    float sampleRate;
    intptr_t blockSize;
    intptr_t processPrecision;

    // Asked during processing.
    intptr_t hostSampleRate;
    intptr_t hostBlockSize;
    intptr_t processLevel;
    int32_t processCalls;
    int32_t largestBlock;
    int64_t framesProcessed;
    bool samplePosMatched; // every block's time info samplePos equals the frames processed before it
    double firstTempo;
    int32_t firstTimeInfoFlags;
    double lastPpqPos;
    double lastBarStartPos;
    int32_t lastTimeSigNumerator;
    int32_t lastTimeSigDenominator;

    int32_t eventCount;
    ReceivedEvent events[64];

    // The mini host's side.
    intptr_t canDoIsKrvHost;
    void* miniHostHandle; // 'M1n1' 'sHDL'
    void* miniHostConfiguration; // 'M1n1' 'sCFG'
    int32_t mainsOnCount; // effMainsChanged with 1
    int32_t processCallsAtLastMainsOn;
    double lastTempo;
};

} // namespace MinihostTest

extern "C" const MinihostTest::TestSynthReport* testSynthReport();
