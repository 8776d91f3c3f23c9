/*
 * Records what the test host is asked, renders a module into one buffer and finds the strongest
 * frequency in a signal. realHost appends to the single record that hostRecord hands out; it
 * outlives each test, so a test that reads it has to empty it first. The samples from renderModule
 * can go straight to peakFrequency, together with the rate the module ran at.
 */
#include "plugin/product/ProductTestSupport.h"

#include <algorithm>

namespace ProductTest {

HostRecord& hostRecord()
{
    static HostRecord record;
    return record;
}

VstIntPtr realHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    hostRecord().opcodes.push_back(opcode);
    if (opcode == audioMasterCanDo) {
        // A null text is recorded as empty, because a std::string cannot be built from a null
        // pointer.
        hostRecord().canDoTexts.emplace_back(ptr ? static_cast<const char*>(ptr) : "");
        return kRealHostCanDoAnswer;
    }
    return 0;
}

std::vector<float> renderModule(Sunfold::InternalPlugin& module, int frames, int block,
                                const std::vector<std::vector<std::uint8_t>>& midiFirst)
{
    for (const auto& m : midiFirst) {
        std::uint8_t bytes[4] = {m[0], m[1], m[2], 0};
        module.processMidiMessage(bytes);
    }
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    std::vector<float> out;
    out.reserve(static_cast<size_t>(frames));
    for (int done = 0; done < frames; done += block) {
        // The last block may be short: 1000 frames in blocks of 256 end with 232.
        const int n = std::min(block, frames - done);
        // The same buffers serve as input and output, so uncleared they would feed one block's
        // output into the next.
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* channels[2] = {left.data(), right.data()};
        module.processReplacing(channels, channels, 0, n);
        out.insert(out.end(), left.begin(), left.begin() + n);
    }
    return out;
}

double peakFrequency(const std::vector<float>& signal, double rate, double lo, double hi)
{
    const double twoPi = 6.283185307179586;
    double best = 0.0;
    double bestFrequency = lo;
    const size_t n = signal.size();
    for (double f = lo; f <= hi; f += 1.0) {
        const double w = twoPi * f / rate;
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i) {
            // A Hann window keeps a strong partial from leaking over a weaker fundamental's bin.
            const double hann = 0.5 - 0.5 * std::cos(twoPi * double(i) / double(n));
            re += hann * signal[i] * std::cos(w * double(i));
            im -= hann * signal[i] * std::sin(w * double(i));
        }
        const double m = re * re + im * im;
        // Strictly greater: a tie keeps the lower frequency, and a silent or empty signal returns
        // lo.
        if (m > best) {
            best = m;
            bestFrequency = f;
        }
    }
    return bestFrequency;
}

} // namespace ProductTest
