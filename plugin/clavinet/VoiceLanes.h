#pragma once
// Plain clavinet voices (no bend, no glide) rendered eight at a time, one voice per SIMD lane:
// the same float and double operations as MyNote::renderBlock in the same order, so every lane
// gives bit for bit the samples its voice gives alone. Chosen at run time: the lanes need AVX2,
// and the project runs on any x86-64 (elsewhere the voices render one by one).
//
// Audio thread only, inside the instrument's block.

#include <atomic>

class MyNote;

class VoiceLanes {
public:
    static constexpr int kLanes = 8;
    // Floats of the working room render needs besides its output (32-byte aligned).
    static constexpr int kScratchFloats = 7 * kLanes * kLanes;

    // Whether this processor renders lanes (and they are allowed).
    static bool available() noexcept;
    // Any thread: lanes on (the default) or off, to compare the paths (tests, benchmarks).
    static void allow(bool on) noexcept;

    // Renders up to frames samples of count (1 to kLanes) plain voices whose rings all lie in the
    // storage block that starts at base, each to its own row of out. Each lane stops after the
    // sample that finishes its voice, and produced[l] says how many it wrote (what follows in the
    // row is left undefined). scratch: kScratchFloats of working room (memory the caller has
    // touched, so the audio thread's stack stays shallow). Only call when available().
    static void render(MyNote* const* voices, int count, float* base, float* const* out, float* scratch, int* produced,
                       int frames) noexcept;

private:
    static std::atomic<bool> allowed;
};
