#pragma once
// Switches flush-to-zero and denormals-are-zero on for an audio block and restores the
// processor's previous mode afterwards (MXCSR on x86-64; nothing elsewhere).

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define SUNFOLD_HAS_MXCSR 1
#else
#define SUNFOLD_HAS_MXCSR 0
#endif

namespace Sunfold::Dsp {

class DenormalGuard {
public:
    static constexpr unsigned kFlushToZeroBit = 0x8000;
    static constexpr unsigned kDenormalsAreZeroBit = 0x40;
    static constexpr unsigned kExceptionMaskBits = 0x1F80;
    static constexpr unsigned kDenormalMaskBit = 0x100;
    static constexpr unsigned kUnderflowMaskBit = 0x800;

    // Enters: saves the mode, masks the denormal and underflow exceptions and switches
    // flush-to-zero and denormals-are-zero on.
    DenormalGuard() noexcept { enter(); }
    // Restores, unless restore() already did.
    ~DenormalGuard() { restore(); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

    void enter() noexcept
    {
#if SUNFOLD_HAS_MXCSR
        const unsigned csr = _mm_getcsr();
        ftzWasOn = (csr & kFlushToZeroBit) != 0;
        dazWasOn = (csr & kDenormalsAreZeroBit) != 0;
        masks = csr & kExceptionMaskBits;
        // Loading the register is costly: a host that already runs in this mode keeps it as is.
        const unsigned wanted = csr | kDenormalMaskBit | kUnderflowMaskBit | kFlushToZeroBit | kDenormalsAreZeroBit;
        if (wanted != csr)
            _mm_setcsr(wanted);
#endif
        active_ = true;
    }

    // Sets the exception masks back exactly and switches flush-to-zero and denormals-are-zero
    // off again where they were off. Only the first call after entering does anything.
    void restore() noexcept
    {
        if (!active_)
            return;
        active_ = false;
#if SUNFOLD_HAS_MXCSR
        const unsigned now = _mm_getcsr();
        unsigned csr = (now & ~kExceptionMaskBits) | masks;
        if (!ftzWasOn)
            csr &= ~kFlushToZeroBit;
        if (!dazWasOn)
            csr &= ~kDenormalsAreZeroBit;
        if (csr != now)
            _mm_setcsr(csr);
#endif
    }

    bool ftzWasOn = false;
    bool dazWasOn = false;
    unsigned masks = 0;

private:
    bool active_ = false;
};

} // namespace Sunfold::Dsp
