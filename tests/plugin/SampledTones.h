#pragma once
// Tones for the samples of the product-library tests' packages, and the amplitude of a tone in
// what the product plays: each sample of a package a tone of its own frequency, so that the
// output tells which sample plays, and how loud.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace PluginTest {

// 16-bit little-endian mono frames of a sine at the amplitude given (full scale 1).
inline std::string toneBytes(int frames, double hz, double amplitude, double rate)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v =
            static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(6.283185307179586 * hz * i / rate)));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
    }
    return bytes;
}

// The amplitude of the frequency in samples [begin, end) of the signal: exact for a stretch of
// whole periods.
inline double amplitudeAt(const std::vector<float>& signal, double hz, std::size_t begin, std::size_t end, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        const double phase = 6.283185307179586 * hz * static_cast<double>(i) / rate;
        re += signal[i] * std::cos(phase);
        im += signal[i] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(end - begin);
}

} // namespace PluginTest
