#pragma once
// One cycle of a waveform in a power-of-two table: interpolated reads for the oscillators, harmonic
// synthesis and the FFT for building band-limited tables, and plain step storage for the free-draw
// curve.
//
// Threads: built and written on the thread that makes the table (main or editor thread); once a
// table is published, the audio thread only reads it. Construction, fromHarmonics and fft allocate
// or may allocate; the reads never do.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Sunfold::Dsp {

template <typename T> class Wavetable {
public:
    Wavetable() noexcept = default;

    // size samples (a power of two), all 0; a size of 0 holds no samples.
    explicit Wavetable(std::uint64_t size)
        : size_(size),
          data_(size != 0 ? std::make_unique<T[]>(size) : nullptr),
          sizeD_(static_cast<double>(size)),
          invSize_(size != 0 ? 1.0 / static_cast<double>(size) : 0.0),
          mask_(size != 0 ? size - 1 : 0)
    {
    }

    Wavetable(Wavetable&& other) noexcept { swap(other); }
    Wavetable& operator=(Wavetable&& other) noexcept
    {
        Wavetable(std::move(other)).swap(*this);
        return *this;
    }
    Wavetable(const Wavetable&) = delete;
    Wavetable& operator=(const Wavetable&) = delete;

    std::uint64_t size() const noexcept { return size_; }
    double sizeD() const noexcept { return sizeD_; }
    double invSize() const noexcept { return invSize_; }
    std::uint64_t mask() const noexcept { return mask_; }
    T* data() noexcept { return data_.get(); }
    const T* data() const noexcept { return data_.get(); }
    T& operator[](std::uint64_t i) noexcept { return data_[i]; }
    const T& operator[](std::uint64_t i) const noexcept { return data_[i]; }

    // 6-point, fifth-order read at a fractional position: passes through every sample and
    // reproduces polynomials up to the fourth degree exactly. Indices wrap at the table size.
    T readInterpolated(T x) const noexcept
    {
        const auto i = static_cast<std::int64_t>(x); // toward zero
        const T t = x - static_cast<T>(i);
        const T* d = data_.get();
        const auto at = [&](std::int64_t k) { return d[static_cast<std::uint64_t>(i + k) & mask_]; };
        const T ym2 = at(-2), ym1 = at(-1), y0 = at(0), y1 = at(1), y2 = at(2), y3 = at(3);
        const T a5 = (ym1 - y2) * T(25) + (y1 - y0) * T(50) + (y3 - ym2) * T(5);
        const T a4 = y0 * T(126) - y1 * T(124) + y2 * T(61) - ym1 * T(64) - y3 * T(12) + ym2 * T(13);
        const T a3 = y1 * T(66) - y0 * T(70) - y2 * T(33) + ym1 * T(39) + y3 * T(7) - ym2 * T(9);
        const T a2 = (y1 + ym1) * T(16) - ym2 - y0 * T(30) - y2;
        const T a1 = (y1 - ym1) * T(16) + (ym2 - y2) * T(2);
        return y0 + (t / T(24)) * (a1 + t * (a2 + t * (a3 + t * (a4 + t * a5))));
    }

    // Linear read at a fractional position, with the same wrapped indices.
    T readLinear(T x) const noexcept
    {
        const auto i = static_cast<std::int64_t>(x);
        const T t = x - static_cast<T>(i);
        const T y0 = data_[static_cast<std::uint64_t>(i) & mask_];
        const T y1 = data_[static_cast<std::uint64_t>(i + 1) & mask_];
        return y0 + (y1 - y0) * t;
    }

    // Fills the table with the cycle of the first n harmonics (bin 0 is the constant term):
    // sample j = sum of levels[k] cos(2 pi k j / size + (phases[k] - 0.5) 2 pi), scaled to a peak of
    // 1 (all zeros stay zeros). levels and phases hold size entries each and are overwritten as
    // work space. Allocates a scratch array.
    void fromHarmonics(T* levels, T* phases, unsigned n)
    {
        if (size_ == 0)
            return;
        const std::uint64_t count = std::min<std::uint64_t>(n, size_);
        constexpr T kTwoPi = T(6.2831855);
        for (std::uint64_t k = 0; k < count; ++k) {
            const T a = (phases[k] - T(0.5)) * kTwoPi;
            const T level = levels[k];
            levels[k] = std::cos(a) * level;
            phases[k] = std::sin(a) * level;
        }
        for (std::uint64_t k = count; k < size_; ++k)
            levels[k] = phases[k] = T(0);
        std::vector<T> imaginary(size_);
        fft(levels, phases, data_.get(), imaginary.data(), true);
        normalisePeak();
    }

    // Radix-2 FFT of size points; inIm may be null (imaginary input 0). The forward transform is
    // X[k] = sum x[n] e^(-2 pi i k n / N); the inverse uses e^(+2 pi i k n / N), scales by 1 / N and
    // then scales the real output to a peak absolute value of 1 (unless it is all zeros). Twiddles
    // and butterflies run in double precision. Inputs and outputs may be the same arrays.
    void fft(const T* inRe, const T* inIm, T* outRe, T* outIm, bool inverse) const
    {
        const std::uint64_t n = size_;
        if (n == 0)
            return;
        std::copy(inRe, inRe + n, outRe);
        if (inIm != nullptr)
            std::copy(inIm, inIm + n, outIm);
        else
            std::fill(outIm, outIm + n, T(0));
        permuteBitReversed(outRe, outIm);

        const double sign = inverse ? 1.0 : -1.0;
        double angle = static_cast<double>(6.2831855f);
        for (std::uint64_t len = 2; len <= n; len <<= 1) {
            angle *= 0.5;
            const std::uint64_t half = len >> 1;
            const double cosA = std::cos(angle);
            const double sinA = sign * std::sin(angle);
            // w_k = cos(k a) + i sign sin(k a), by the three-term recurrences.
            double wc = 1.0, ws = 0.0, wcPrev = cosA, wsPrev = -sinA;
            for (std::uint64_t k = 0; k < half; ++k) {
                for (std::uint64_t j = k; j < n; j += len) {
                    const std::uint64_t m = j + half;
                    const double tr = wc * outRe[m] - ws * outIm[m];
                    const double ti = wc * outIm[m] + ws * outRe[m];
                    const double re = outRe[j], im = outIm[j];
                    outRe[m] = static_cast<T>(re - tr);
                    outIm[m] = static_cast<T>(im - ti);
                    outRe[j] = static_cast<T>(re + tr);
                    outIm[j] = static_cast<T>(im + ti);
                }
                const double wcNext = 2.0 * cosA * wc - wcPrev;
                const double wsNext = 2.0 * cosA * ws - wsPrev;
                wcPrev = wc;
                wsPrev = ws;
                wc = wcNext;
                ws = wsNext;
            }
        }
        if (!inverse)
            return;
        const double scale = 1.0 / static_cast<double>(n);
        T peak = T(0);
        for (std::uint64_t k = 0; k < n; ++k) {
            outRe[k] = static_cast<T>(outRe[k] * scale);
            outIm[k] = static_cast<T>(outIm[k] * scale);
            peak = std::max(peak, std::abs(outRe[k]));
        }
        if (peak != T(0)) {
            const T gain = T(1) / peak;
            for (std::uint64_t k = 0; k < n; ++k)
                outRe[k] *= gain;
        }
    }

private:
    void swap(Wavetable& other) noexcept
    {
        std::swap(size_, other.size_);
        std::swap(data_, other.data_);
        std::swap(sizeD_, other.sizeD_);
        std::swap(invSize_, other.invSize_);
        std::swap(mask_, other.mask_);
    }

    void permuteBitReversed(T* re, T* im) const noexcept
    {
        for (std::uint64_t i = 1, j = 0; i < size_; ++i) {
            std::uint64_t bit = size_ >> 1;
            for (; j & bit; bit >>= 1)
                j ^= bit;
            j |= bit;
            if (i < j) {
                std::swap(re[i], re[j]);
                std::swap(im[i], im[j]);
            }
        }
    }

    void normalisePeak() noexcept
    {
        T peak = T(0);
        for (std::uint64_t k = 0; k < size_; ++k)
            peak = std::max(peak, std::abs(data_[k]));
        if (peak == T(0))
            return;
        const T gain = T(1) / peak;
        for (std::uint64_t k = 0; k < size_; ++k)
            data_[k] *= gain;
    }

    std::uint64_t size_ = 0;
    std::unique_ptr<T[]> data_;
    double sizeD_ = 0.0;
    double invSize_ = 0.0;
    std::uint64_t mask_ = 0;
};

} // namespace Sunfold::Dsp
