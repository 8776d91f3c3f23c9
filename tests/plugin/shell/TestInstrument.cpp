/*
 * Renders a constant level, note impulses and, if switched on, the inputs, while logging what
 * arrives. Both block entry points open a log entry, hand the work to the base class and then
 * advance the running frame count. MIDI messages are stamped from that count plus the position the
 * last render call reached, and note-ons leave an impulse for the next render call.
 */
#include "tests/plugin/shell/TestInstrument.h"

#include <stdexcept>

namespace ShellTest {

TestInstrument::TestInstrument(const std::string& uid) : InternalPlugin(nullptr, uid) {}

std::vector<ReceivedMidi> TestInstrument::received() const
{
    std::lock_guard<std::mutex> lock(logLock_);
    return received_;
}

std::vector<int> TestInstrument::blockLengths() const
{
    std::lock_guard<std::mutex> lock(logLock_);
    return blockLengths_;
}

void TestInstrument::clearLogs()
{
    std::lock_guard<std::mutex> lock(logLock_);
    received_.clear();
    blockLengths_.clear();
}

void TestInstrument::reserveLogs(std::size_t n)
{
    // Reserve takes a total, so the present size is added: with 10 entries logged and n = 100,
    // room is made for 110.
    std::lock_guard<std::mutex> lock(logLock_);
    received_.reserve(received_.size() + n);
    blockLengths_.reserve(blockLengths_.size() + n);
}

std::string TestInstrument::getParameterName(int index)
{
    static const char* names[NumParameters] = {"Level", "Pass inputs", "Spare"};
    return index >= 0 && index < NumParameters ? names[index] : "";
}

void TestInstrument::beginBlock(int frames)
{
    std::lock_guard<std::mutex> lock(logLock_);
    blockLengths_.push_back(frames);
    // rendered_ grows only after the block, so it is still the absolute frame of this block's
    // start.
    blockStart_ = rendered_;
    cursor_ = 0;
}

void TestInstrument::processWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                                       int frames) noexcept
{
    beginBlock(frames);
    InternalPlugin::processWithEvents(events, inputs, outputs, frames);
    rendered_ += frames;
}

void TestInstrument::processAddingWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                                             int frames) noexcept
{
    beginBlock(frames);
    InternalPlugin::processAddingWithEvents(events, inputs, outputs, frames);
    rendered_ += frames;
}

void TestInstrument::processMidiMessage(const uint8_t* bytes)
{
    {
        // The lock ends before the base class call, since logLock_ is not recursive and must not
        // be held if that call reads the logs.
        std::lock_guard<std::mutex> lock(logLock_);
        // After 512 rendered frames, a message that follows a render of offset 0 and 100 frames is
        // logged at 612.
        received_.push_back({blockStart_ + cursor_, bytes[0], bytes[1], bytes[2]});
    }
    InternalPlugin::processMidiMessage(bytes);
}

void TestInstrument::noteOn(uint8_t, uint8_t, uint8_t velocity)
{
    // Adds up, so two notes before the same render call give one impulse of their summed height.
    pendingImpulse_ += static_cast<float>(velocity) / 127.0f;
}

void TestInstrument::allNotesOff(uint8_t)
{
    ++allNotesOffCalls;
}

bool TestInstrument::render(float** inputs, float** outputs, int offset, int frames, bool adding)
{
    const float level = getParameter(Level);
    const bool pass = getParameter(PassInputs) >= 0.5f;
    const int channels = numOutputs.load(std::memory_order_relaxed);
    for (int ch = 0; ch < channels; ++ch) {
        float* out = outputs[ch];
        if (out == nullptr)
            continue;
        // Only the first two channels have an input to pass; further ones carry level and impulse
        // alone.
        const float* in = pass && inputs != nullptr && ch < 2 ? inputs[ch] : nullptr;
        for (int i = 0; i < frames; ++i) {
            float v = level + (i == 0 ? pendingImpulse_ : 0.0f) + (in != nullptr ? in[offset + i] : 0.0f);
            out[offset + i] = adding ? out[offset + i] + v : v;
        }
    }
    // Cleared after the channel loop, so that each output gets the same impulse.
    pendingImpulse_ = 0.0f;
    cursor_ = offset + frames;
    return true;
}

bool TestInstrument::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    // Kept by the block driver, which tells the shell.
    if (throwInBlock.load())
        throw std::runtime_error("block failed");
    return render(inputs, outputs, offset, frames, false);
}

bool TestInstrument::processAdding(float** inputs, float** outputs, int offset, int frames)
{
    return render(inputs, outputs, offset, frames, true);
}

} // namespace ShellTest
