#pragma once
// An instrument for shell tests, with two sources: a DC level (parameter 0) on every output, and
// an impulse of velocity / 127 at the frame of each note-on. It logs the MIDI it receives with the
// absolute frame (counted in its own rendered frames) and the length of every block it renders.
#include "framework/module/InternalPlugin.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ShellTest {

struct ReceivedMidi {
    std::int64_t frame;
    std::uint8_t status, data1, data2;
};

class TestInstrument : public Sunfold::InternalPlugin {
public:
    enum Parameter { Level, PassInputs, Spare, NumParameters };

    // Give a uid: a made-up one waits for the clock's next second.
    explicit TestInstrument(const std::string& uid);

    // Copies of the logs (take them between blocks).
    std::vector<ReceivedMidi> received() const;
    std::vector<int> blockLengths() const;
    void clearLogs();
    // Makes room so that logging does not allocate during the next blocks.
    void reserveLogs(std::size_t n);

    std::atomic<bool> idle{false};
    // Makes every block throw out of processWithEvents (a fault inside an instrument).
    std::atomic<bool> throwInBlock{false};
    std::atomic<int> allNotesOffCalls{0};
    std::atomic<float> lastSampleRate{0.0f};
    // The outputs it reports and renders, each with the same signal (set before it plays).
    std::atomic<int> numOutputs{2};
    std::atomic<unsigned> lastBlockSize{0};
    // From this module rate on (0: never) its rate-bound memory is more than any address space
    // holds; below it, a megabyte.
    std::atomic<float> memoryBeyondReachFrom{0.0f};

    // InternalPlugin
    bool isIdle() override { return idle.load(); }
    void processWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                           int frames) noexcept override;
    void processAddingWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                                 int frames) noexcept override;
    void processMidiMessage(const uint8_t* bytes) override;
    void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
    void allNotesOff(uint8_t channel) override;
    std::string getPluginKey() override { return "@ShellTestInstrument"; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return numOutputs.load(); }
    std::string getPluginName() override { return "Shell Test Instrument"; }
    int getNumParameters() override { return NumParameters; }
    std::string getParameterName(int index) override;
    void parameterChanged(int, float) override {}
    void setSampleRate(float sampleRate) override { lastSampleRate = sampleRate; }
    void setBlockSize(unsigned blockSize) override { lastBlockSize = blockSize; }
    std::size_t rateBoundBytes(float moduleRate) override
    {
        const float from = memoryBeyondReachFrom.load();
        return from > 0.0f && moduleRate >= from ? std::size_t(1) << 62 : std::size_t(1) << 20;
    }
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    bool processAdding(float** inputs, float** outputs, int offset, int frames) override;

private:
    bool render(float** inputs, float** outputs, int offset, int frames, bool adding);
    void beginBlock(int frames);

    mutable std::mutex logLock_;
    std::vector<ReceivedMidi> received_;
    std::vector<int> blockLengths_;
    std::int64_t blockStart_ = 0;
    std::int64_t rendered_ = 0;
    int cursor_ = 0;
    float pendingImpulse_ = 0.0f;
};

} // namespace ShellTest
