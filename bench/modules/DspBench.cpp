// The shared DSP blocks at 48 kHz in 128-frame blocks, 96 voices each (one block object per
// voice). One iteration renders one block of every voice. Counters: ns_per_sample is the time of
// one voice for one stereo frame; budget_% is the share of the real-time budget the 96 voices take
// (block time over 128 / 48000 s); reserved_kB the memory one voice's lines hold.
#include "modules/dsp/ButterFilter.h"
#include "modules/dsp/CytomicMixSVF.h"
#include "modules/dsp/VariableDelay.h"
#include "modules/dsp/VariableDelayPair.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr int kVoices = 96;
constexpr int kBlock = 128;
constexpr double kRate = 48000.0;

struct Input {
    std::vector<float> left, right;
    Input() : left(kBlock), right(kBlock)
    {
        for (int i = 0; i < kBlock; ++i) {
            left[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(i));
            right[static_cast<std::size_t>(i)] = 0.3f * std::cos(0.031f * static_cast<float>(i));
        }
    }
};

using Clock = std::chrono::steady_clock;

// The counters of a run that rendered one block of every voice per iteration: nanoseconds per
// voice and frame, and the per cent of one block's audio time (128 / 48000 s) an iteration takes.
void report(benchmark::State& state, Clock::duration elapsed, int voices = kVoices)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * voices * kBlock);
    state.counters["ns_per_sample"] = seconds * 1e9 / (iterations * voices * kBlock);
    state.counters["budget_%"] = 100.0 * seconds / (iterations * kBlock / kRate);
}

// A steady filter per voice: coefficients computed once.
template <typename Filter> void steady(benchmark::State& state, Filter& prototype)
{
    std::vector<Filter> filters(kVoices, prototype);
    const Input in;
    std::vector<float> l(kBlock), r(kBlock);
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (Filter& f : filters) {
            l = in.left;
            r = in.right;
            f.process(l.data(), r.data(), kBlock);
            benchmark::DoNotOptimize(l.data());
            benchmark::DoNotOptimize(r.data());
        }
    }
    report(state, Clock::now() - begin);
}

void BM_Svf(benchmark::State& state)
{
    Sunfold::Dsp::CytomicMixSVF<float> f;
    f.setMode(0);
    f.setCutoffAndResonance(0.02f, 0.7f);
    steady(state, f);
}
BENCHMARK(BM_Svf);

void BM_Svf24(benchmark::State& state)
{
    Sunfold::Dsp::CytomicMixSVF24<float> f;
    f.setMode(0);
    f.setCutoffAndResonance(0.02f, 0.7f);
    steady(state, f);
}
BENCHMARK(BM_Svf24);

// The four-pole filter whose cutoff moves at every sample (a glide or an audio-rate link): the
// coefficients are recomputed per sample.
void BM_Svf24Gliding(benchmark::State& state)
{
    std::vector<Sunfold::Dsp::CytomicMixSVF24<float>> filters(kVoices);
    const Input in;
    std::vector<float> l(kBlock), r(kBlock);
    float cutoff = 0.01f;
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (auto& f : filters) {
            l = in.left;
            r = in.right;
            for (int i = 0; i < kBlock; ++i) {
                cutoff = cutoff > 0.2f ? 0.01f : cutoff + 1e-5f;
                f.setCutoffAndResonance(cutoff, 0.7f);
                f.tick(l[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)]);
            }
            benchmark::DoNotOptimize(l.data());
        }
    }
    report(state, Clock::now() - begin);
}
BENCHMARK(BM_Svf24Gliding);

// The 24 dB Butterworth with its coefficients designed once per block (a modulated cutoff).
void BM_Butter24Modulated(benchmark::State& state)
{
    std::vector<Sunfold::Dsp::ButterFilter<float, 2>> filters(kVoices);
    const Input in;
    std::vector<float> l(kBlock), r(kBlock);
    float cutoff = 0.01f;
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (auto& f : filters) {
            cutoff = cutoff > 0.2f ? 0.01f : cutoff + 1e-4f;
            f.updateCoefficients(cutoff, 0.5f);
            l = in.left;
            r = in.right;
            f.process(l.data(), r.data(), kBlock);
            benchmark::DoNotOptimize(l.data());
        }
    }
    report(state, Clock::now() - begin);
}
BENCHMARK(BM_Butter24Modulated);

void BM_Butter12Steady(benchmark::State& state)
{
    Sunfold::Dsp::ButterFilter<float, 1> f;
    f.updateCoefficients(0.05f, 0.5f);
    steady(state, f);
}
BENCHMARK(BM_Butter12Steady);

// A stereo pair of lines per voice, as the stereo delay runs them: read the next sample, write
// the new one, 250 ms long.
void BM_DelayReadNextWrite(benchmark::State& state)
{
    std::vector<Sunfold::Dsp::VariableDelay> lines(2 * kVoices);
    for (auto& line : lines) {
        line.reserve(Sunfold::Dsp::VariableDelay::samplesFor(1.0, kRate));
        line.setLength(12024);
    }
    const Input in;
    std::vector<float> l(kBlock), r(kBlock);
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (int v = 0; v < kVoices; ++v) {
            auto& a = lines[static_cast<std::size_t>(2 * v)];
            auto& b = lines[static_cast<std::size_t>(2 * v + 1)];
            for (int i = 0; i < kBlock; ++i) {
                const auto k = static_cast<std::size_t>(i);
                l[k] = a.readNext();
                r[k] = b.readNext();
                a.write(in.left[k] + 0.5f * l[k]);
                b.write(in.right[k] + 0.5f * r[k]);
            }
            benchmark::DoNotOptimize(l.data());
        }
    }
    report(state, Clock::now() - begin);
    state.counters["reserved_kB"] = 2.0 * lines[0].reserved() * sizeof(float) / 1024.0;
}
BENCHMARK(BM_DelayReadNextWrite);

// A stereo pair of lines per voice read at a moving fractional delay, as the chorus runs them.
void BM_DelayWriteFractionalRead(benchmark::State& state)
{
    std::vector<Sunfold::Dsp::VariableDelay> lines(2 * kVoices);
    for (auto& line : lines) {
        line.reserve(2880);
        line.resize(2880);
        line.setLength(2646);
    }
    const Input in;
    std::vector<float> l(kBlock), r(kBlock);
    float sweep = 0.0f;
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (int v = 0; v < kVoices; ++v) {
            auto& a = lines[static_cast<std::size_t>(2 * v)];
            auto& b = lines[static_cast<std::size_t>(2 * v + 1)];
            for (int i = 0; i < kBlock; ++i) {
                const auto k = static_cast<std::size_t>(i);
                sweep = sweep >= 1.0f ? 0.0f : sweep + 1e-4f;
                a.write(in.left[k]);
                b.write(in.right[k]);
                l[k] = a.read(1.0f + 600.0f * (1.0f + sweep));
                r[k] = b.read(1.0f + 600.0f * (1.0f - sweep));
            }
            benchmark::DoNotOptimize(l.data());
        }
    }
    report(state, Clock::now() - begin);
}
BENCHMARK(BM_DelayWriteFractionalRead);

// The block that starts every voice of a two-line unit per channel at once: prepare and wipe after
// each voice played a 128-frame note at a 137-sample delay.
void BM_DelayPairStartAfterNote(benchmark::State& state)
{
    std::vector<Sunfold::Dsp::VariableDelayPair> units(2 * kVoices);
    for (auto& u : units)
        u.reserve(static_cast<float>(kRate));
    const auto begin = Clock::now();
    for (auto _ : state) {
        for (auto& u : units) {
            u.prepare(static_cast<float>(kRate));
            u.lineA.clear();
            u.lineB.clear();
            for (int i = 0; i < kBlock; ++i) {
                u.lineA.write(0.1f);
                u.lineB.write(u.lineA.read(137.7f));
            }
        }
        benchmark::ClobberMemory();
    }
    report(state, Clock::now() - begin);
    state.counters["reserved_kB"] = 4.0 * units[0].lineA.reserved() * sizeof(float) / 1024.0;
}
BENCHMARK(BM_DelayPairStartAfterNote);

} // namespace
