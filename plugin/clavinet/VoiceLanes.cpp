#include "plugin/clavinet/VoiceLanes.h"

#include "plugin/clavinet/MyNote.h"
#include "plugin/clavinet/MyVsti.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CLAVINET_LANES 1
#define CLAVINET_AVX2 __attribute__((target("avx2")))
#endif

std::atomic<bool> VoiceLanes::allowed{true};

void VoiceLanes::allow(bool on) noexcept
{
    allowed.store(on, std::memory_order_relaxed);
}

#ifdef CLAVINET_LANES

namespace {

// Every voice state the per-sample loop carries, one entry per lane. Lanes beyond the voices given
// copy the first voice and count as finished from the start: they write nothing and add nothing.
struct VoiceLanesState {
    alignas(32) std::int32_t ringBase[VoiceLanes::kLanes]; // the ring's offset in the storage block
    alignas(32) std::int32_t length[VoiceLanes::kLanes];
    alignas(32) std::int32_t write[VoiceLanes::kLanes];
    alignas(32) std::int32_t delay[VoiceLanes::kLanes];
    alignas(32) std::int32_t lagA[VoiceLanes::kLanes];
    alignas(32) std::int32_t lagB[VoiceLanes::kLanes];
    alignas(32) std::int32_t waitA[VoiceLanes::kLanes];
    alignas(32) std::int32_t waitB[VoiceLanes::kLanes];
    alignas(32) std::int32_t counter[VoiceLanes::kLanes];
    alignas(32) std::int32_t step[VoiceLanes::kLanes];
    alignas(32) std::int32_t stage[VoiceLanes::kLanes];
    alignas(32) std::int32_t count1[VoiceLanes::kLanes];
    alignas(32) std::int32_t count2[VoiceLanes::kLanes];
    alignas(32) std::int32_t sustainStep[VoiceLanes::kLanes];
    alignas(32) std::int32_t releasing[VoiceLanes::kLanes]; // 0 or -1
    alignas(32) std::int32_t finished[VoiceLanes::kLanes]; // 0 or -1
    alignas(32) float level[VoiceLanes::kLanes];
    alignas(32) float rate[VoiceLanes::kLanes];
    alignas(32) float rate1[VoiceLanes::kLanes];
    alignas(32) float rate2[VoiceLanes::kLanes];
    alignas(32) float tuning[VoiceLanes::kLanes];
    alignas(32) float dispersion[VoiceLanes::kLanes];
    alignas(32) float a2[VoiceLanes::kLanes];
    alignas(32) float b2[VoiceLanes::kLanes];
    alignas(32) float blend[VoiceLanes::kLanes];
    alignas(32) float oneMinusBlend[VoiceLanes::kLanes];
    // The loop's filter states. The tuning all-pass's output is the dispersion all-pass's input,
    // and the dispersion's output the low-pass's input: one state each.
    alignas(32) float tx1[VoiceLanes::kLanes];
    alignas(32) float ty1[VoiceLanes::kLanes];
    alignas(32) float dy1[VoiceLanes::kLanes];
    alignas(32) float ly1[VoiceLanes::kLanes];
    alignas(32) float slow[VoiceLanes::kLanes];
    alignas(32) float fast[VoiceLanes::kLanes];
};

// The denormal guard in double precision, as MyNote's guarded does it for one float.
CLAVINET_AVX2 inline __m256 guarded(__m256 x, __m256d guard)
{
    const __m256d low = _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(x)), guard);
    const __m256d high = _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)), guard);
    return _mm256_set_m128(_mm256_cvtpd_ps(high), _mm256_cvtpd_ps(low));
}

// The same, quicker where every lane is far from the denormal range: a float of magnitude 2^-40 or
// more is left exactly as it is by adding 1e-24 in double precision and rounding back (its
// neighbours lie more than 2^-65 away), so the conversions are only needed below.
CLAVINET_AVX2 inline __m256 guardedQuick(__m256 x, __m256d guard)
{
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    const __m256 large = _mm256_cmp_ps(magnitude, _mm256_set1_ps(MyNote::kGuardExactAbove), _CMP_GE_OQ);
    if (_mm256_movemask_ps(large) == 0xFF)
        return x;
    return guarded(x, guard);
}

// Whether every lane is at least the bound (false for NaN).
CLAVINET_AVX2 inline bool atLeast(__m256 x, float bound)
{
    return _mm256_movemask_ps(_mm256_cmp_ps(x, _mm256_set1_ps(bound), _CMP_GE_OQ)) == 0xFF;
}

// Whether a decay's next value is the value itself in every lane (bit for bit).
CLAVINET_AVX2 inline bool settled(__m256 decay, __m256 factor, __m256d guard)
{
    const __m256 next = guardedQuick(_mm256_mul_ps(decay, factor), guard);
    const __m256i same = _mm256_cmpeq_epi32(_mm256_castps_si256(next), _mm256_castps_si256(decay));
    return _mm256_movemask_ps(_mm256_castsi256_ps(same)) == 0xFF;
}

// One sample of a decay: a plain multiply where it cannot come near the denormal range within the
// block, nothing where it has settled, else the guarded multiply.
CLAVINET_AVX2 inline __m256 decayStep(__m256 decay, __m256 factor, bool plain, bool isSettled, __m256d guard)
{
    if (plain)
        return _mm256_mul_ps(decay, factor);
    if (isSettled)
        return decay;
    return guardedQuick(_mm256_mul_ps(decay, factor), guard);
}

CLAVINET_AVX2 inline __m256 saturate(__m256 x)
{
    return _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(x, x)),
                         _mm256_mul_ps(x, _mm256_set1_ps(0.5f)));
}

// Index i - lag of a ring, wrapped.
CLAVINET_AVX2 inline __m256i behind(__m256i i, __m256i lag, __m256i length)
{
    const __m256i k = _mm256_sub_epi32(i, lag);
    return _mm256_add_epi32(k, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), k), length));
}

// Index i + 1 of a ring, wrapped.
CLAVINET_AVX2 inline __m256i advance(__m256i i, __m256i length)
{
    const __m256i next = _mm256_add_epi32(i, _mm256_set1_epi32(1));
    return _mm256_andnot_si256(_mm256_cmpeq_epi32(next, length), next);
}

// An 8 x 8 transpose: out[k] holds entry k of every in[l], lane l.
CLAVINET_AVX2 inline void transpose8(const __m256* in, __m256* out)
{
    const __m256 t0 = _mm256_unpacklo_ps(in[0], in[1]);
    const __m256 t1 = _mm256_unpackhi_ps(in[0], in[1]);
    const __m256 t2 = _mm256_unpacklo_ps(in[2], in[3]);
    const __m256 t3 = _mm256_unpackhi_ps(in[2], in[3]);
    const __m256 t4 = _mm256_unpacklo_ps(in[4], in[5]);
    const __m256 t5 = _mm256_unpackhi_ps(in[4], in[5]);
    const __m256 t6 = _mm256_unpacklo_ps(in[6], in[7]);
    const __m256 t7 = _mm256_unpackhi_ps(in[6], in[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    out[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    out[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    out[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    out[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    out[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    out[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    out[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    out[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Eight entries of one ring from index from on, wrapping at its length.
CLAVINET_AVX2 inline __m256 loadFromRing(const float* ring, std::int32_t from, std::int32_t length)
{
    if (from + VoiceLanes::kLanes <= length)
        return _mm256_loadu_ps(ring + from);
    alignas(32) float wrapped[VoiceLanes::kLanes];
    for (int k = 0, i = from; k < VoiceLanes::kLanes; ++k, ++i)
        wrapped[k] = ring[i < length ? i : i - length];
    return _mm256_load_ps(wrapped);
}

// Eight ring entries of every lane from its index on (wrapping at the lane's length), as one
// vector per sample.
// rows: room for kLanes vectors.
CLAVINET_AVX2 inline void loadRun(const float* base, const std::int32_t* ringBase, const std::int32_t* length,
                                  const std::int32_t* from, __m256* samples, __m256* rows)
{
    for (int l = 0; l < VoiceLanes::kLanes; ++l)
        rows[l] = loadFromRing(base + ringBase[l], from[l], length[l]);
    transpose8(rows, samples);
}

// The opposite: eight samples (one vector each) into the first count lanes' rings from their
// index on.
CLAVINET_AVX2 inline void storeRun(float* base, const std::int32_t* ringBase, const std::int32_t* length,
                                   const std::int32_t* from, const __m256* samples, int count, __m256* rows)
{
    transpose8(samples, rows);
    for (int l = 0; l < count; ++l) {
        float* ring = base + ringBase[l];
        if (from[l] + VoiceLanes::kLanes <= length[l]) {
            _mm256_storeu_ps(ring + from[l], rows[l]);
        } else {
            alignas(32) float wrapped[VoiceLanes::kLanes];
            _mm256_store_ps(wrapped, rows[l]);
            for (int k = 0, i = from[l]; k < VoiceLanes::kLanes; ++k, ++i)
                ring[i < length[l] ? i : i - length[l]] = wrapped[k];
        }
    }
}

CLAVINET_AVX2 inline __m256i loadInts(const std::int32_t* p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

CLAVINET_AVX2 inline void storeInts(std::int32_t* p, __m256i v)
{
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// The vectors every sample of a block reads and none changes, loaded once per block.
struct LaneConstants {
    __m256i ringBase;
    __m256i length;
    __m256i delay;
    __m256i lagA;
    __m256i lagB;
    __m256i waitA;
    __m256i waitB;
    // The next stages' counts, rates and steps: only filled in (and read) where a stage may change.
    __m256i count1;
    __m256i count2;
    __m256i sustainStep;
    __m256 rate1;
    __m256 rate2;
    // The lanes in their release stage as the block starts.
    __m256i releaseStage;
    __m256 tuning;
    __m256 dispersion;
    __m256 a2;
    __m256 b2;
    __m256 blend;
    __m256 oneMinusBlend;
    __m256 offset;
    __m256d guardUp;
    __m256d guardDown;
    __m256 slowFactor;
    __m256 fastFactor;
    __m256 gainA;
    __m256 gainB;
    // A decay that has come down to where the guard holds it (its next value is itself, in every
    // lane) stays there: it is left as it is for the block. One that cannot come near the denormal
    // range within the block takes the plain multiply.
    bool slowSettled;
    bool fastSettled;
    bool slowPlain;
    bool fastPlain;
    // Both combs of every lane already hear the string: no pickup is silenced in the block.
    bool combsHear;
};

// What each sample hands the next, every lane: the ring's write index, the envelope and lifecycle,
// the loop's filter states and the decays.
struct LaneCarry {
    __m256i write;
    __m256i counter;
    __m256i step;
    __m256i stage;
    __m256i releasing;
    __m256i finished;
    __m256 level;
    __m256 rate;
    __m256 tx1;
    __m256 ty1;
    __m256 dy1;
    __m256 ly1;
    __m256 slow;
    __m256 fast;
};

constexpr int kRun = VoiceLanes::kLanes;

// Samples i to i + kRun - 1 of every lane, in a block in which no lane changes its envelope stage
// and every string reads at least a run back while no pickup reads an entry a later sample of the
// run writes: renderLanes' steps for each sample, with the string and the pickups read and written
// a run at a time, contiguously per lane, rather than gathered sample by sample. First the
// envelope, lifecycle, string loop and decays sample by sample; then the run's samples into the
// rings and, lane by lane, the pickups and the output into the voice's row. A lane that finishes
// in the run gets its count in made and its last level in st. scratch: VoiceLanes::kScratchFloats
// of working room. True when every lane has finished.
template <bool kMayEnd>
CLAVINET_AVX2 inline __attribute__((always_inline)) bool
renderRun(const LaneConstants& c, LaneCarry& v, VoiceLanesState& st, int count, float* base, float* const* out,
          float* scratch, std::int32_t* made, int i)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i allSet = _mm256_set1_epi32(-1);
    const __m256i runOffsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The string's samples, then what the loop writes back; the envelope and decay of each sample,
    // then the same per lane; the rows of the transposes; the lanes' first indices (read, write and
    // both pickups').
    auto* x = reinterpret_cast<__m256*>(scratch);
    __m256* o = x;
    __m256* env = x + kRun;
    __m256* decay = x + 2 * kRun;
    __m256* laneEnv = x + 3 * kRun;
    __m256* laneDecay = x + 4 * kRun;
    __m256* rows = x + 5 * kRun;
    auto* from = reinterpret_cast<std::int32_t*>(x + 6 * kRun);
    std::int32_t* writeFrom = from + VoiceLanes::kLanes;
    std::int32_t* fromA = writeFrom + VoiceLanes::kLanes;
    std::int32_t* fromB = fromA + VoiceLanes::kLanes;
    storeInts(from, behind(v.write, c.delay, c.length));
    storeInts(writeFrom, v.write);
    loadRun(base, st.ringBase, st.length, from, x, rows);
    bool allFinished = false;
    for (int k = 0; k < kRun; ++k) {
        v.counter = _mm256_add_epi32(v.counter, v.step);
        v.level = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(v.level, c.offset), v.rate), v.level);
        // The lanes whose voices end at this sample.
        __m256i endsNow = v.finished;
        if constexpr (kMayEnd) {
            const __m256i n = _mm256_and_si256(c.releaseStage, v.counter);
            const __m256i nIsZero = _mm256_cmpeq_epi32(n, zero);
            endsNow = _mm256_blendv_epi8(v.finished, nIsZero, v.releasing);
            v.releasing = _mm256_or_si256(v.releasing, _mm256_xor_si256(nIsZero, allSet));
        }

        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x[k], v.ty1), c.tuning), v.tx1);
        const __m256 z =
            guardedQuick(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, v.dy1), c.dispersion), v.ty1), c.guardUp);
        v.tx1 = x[k];
        v.ty1 = y;
        const __m256 w = guardedQuick(
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(z, v.dy1), c.b2), _mm256_mul_ps(c.a2, v.ly1)), c.guardDown);
        v.dy1 = z;
        v.ly1 = w;
        o[k] = _mm256_add_ps(_mm256_mul_ps(c.oneMinusBlend, w), _mm256_mul_ps(c.blend, z));
        v.slow = decayStep(v.slow, c.slowFactor, c.slowPlain, c.slowSettled, c.guardUp);
        v.fast = decayStep(v.fast, c.fastFactor, c.fastPlain, c.fastSettled, c.guardUp);
        env[k] = v.level;
        decay[k] = _mm256_add_ps(v.slow, v.fast);

        if constexpr (kMayEnd) {
            const int ending = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(v.finished, endsNow)));
            if (ending != 0) {
                alignas(32) float lastLevel[VoiceLanes::kLanes];
                _mm256_store_ps(lastLevel, v.level);
                for (int l = 0; l < VoiceLanes::kLanes; ++l) {
                    if ((ending & (1 << l)) != 0) {
                        made[l] = i + k + 1;
                        st.level[l] = lastLevel[l];
                    }
                }
                v.finished = _mm256_or_si256(v.finished, endsNow);
                allFinished = allFinished || _mm256_movemask_ps(_mm256_castsi256_ps(v.finished)) == 0xFF;
            }
        }
    }
    // The run's samples into the rings (rows then holds each lane's, in time order); then, lane by
    // lane, the pickups read behind them and the output goes to the voice's row.
    storeRun(base, st.ringBase, st.length, writeFrom, o, count, rows);
    transpose8(env, laneEnv);
    transpose8(decay, laneDecay);
    storeInts(fromA, behind(v.write, c.lagA, c.length));
    storeInts(fromB, behind(v.write, c.lagB, c.length));
    const __m256i runIndex = _mm256_add_epi32(_mm256_set1_epi32(i), runOffsets);
    for (int l = 0; l < count; ++l) {
        const float* ring = base + st.ringBase[l];
        const __m256 s = saturate(rows[l]);
        __m256 a = saturate(loadFromRing(ring, fromA[l], st.length[l]));
        __m256 b = saturate(loadFromRing(ring, fromB[l], st.length[l]));
        if (!c.combsHear) {
            const __m256i hearsA = _mm256_cmpgt_epi32(runIndex, _mm256_set1_epi32(st.waitA[l] - 1));
            a = _mm256_and_ps(a, _mm256_castsi256_ps(hearsA));
            const __m256i hearsB = _mm256_cmpgt_epi32(runIndex, _mm256_set1_epi32(st.waitB[l] - 1));
            b = _mm256_and_ps(b, _mm256_castsi256_ps(hearsB));
        }
        const __m256 mixed =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(s, b), c.gainB), _mm256_mul_ps(_mm256_sub_ps(s, a), c.gainA));
        _mm256_storeu_ps(out[l] + i, _mm256_mul_ps(_mm256_mul_ps(mixed, laneEnv[l]), laneDecay[l]));
    }
    const __m256i moved = _mm256_add_epi32(v.write, _mm256_set1_epi32(kRun));
    v.write =
        _mm256_sub_epi32(moved, _mm256_and_si256(_mm256_cmpgt_epi32(moved, _mm256_sub_epi32(c.length, one)), c.length));
    return allFinished;
}

// MyNote::renderBlock, one voice per lane. Branches become selections between both outcomes;
// every float and double operation is the scalar one, in the same order. kStageChanges: some lane
// may change its envelope stage within the block (else the stages stay as they are). kMayEnd: some
// lane may finish within the block (else every release runs on past it, and no lane outside a
// release is marked releasing). runs: every lane's string reads at least a run of kLanes samples
// back, and its pickups read no entry that a later sample of a run writes (lag at most
// length - kLanes): where the stages stay as they are, whole runs then go to renderRun.
template <bool kStageChanges, bool kMayEnd>
CLAVINET_AVX2 void renderLanes(VoiceLanesState& st, int count, float* base, float* const* out, float* scratch,
                               int* produced, int frames, float gainA, float gainB, bool runs)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i allSet = _mm256_set1_epi32(-1);
    const __m256 zeroF = _mm256_setzero_ps();

    LaneConstants c;
    c.ringBase = loadInts(st.ringBase);
    c.length = loadInts(st.length);
    c.delay = loadInts(st.delay);
    c.lagA = loadInts(st.lagA);
    c.lagB = loadInts(st.lagB);
    c.waitA = loadInts(st.waitA);
    c.waitB = loadInts(st.waitB);
    c.count1 = kStageChanges ? loadInts(st.count1) : zero;
    c.count2 = kStageChanges ? loadInts(st.count2) : zero;
    c.sustainStep = kStageChanges ? loadInts(st.sustainStep) : zero;
    c.rate1 = kStageChanges ? _mm256_load_ps(st.rate1) : zeroF;
    c.rate2 = kStageChanges ? _mm256_load_ps(st.rate2) : zeroF;
    c.tuning = _mm256_load_ps(st.tuning);
    c.dispersion = _mm256_load_ps(st.dispersion);
    c.a2 = _mm256_load_ps(st.a2);
    c.b2 = _mm256_load_ps(st.b2);
    c.blend = _mm256_load_ps(st.blend);
    c.oneMinusBlend = _mm256_load_ps(st.oneMinusBlend);
    c.offset = _mm256_set1_ps(MyNote::kEnvelopeOffset);
    c.guardUp = _mm256_set1_pd(MyNote::kDenormalGuard);
    c.guardDown = _mm256_set1_pd(-MyNote::kDenormalGuard);
    c.slowFactor = _mm256_set1_ps(MyNote::kSlowDecay);
    c.fastFactor = _mm256_set1_ps(MyNote::kFastDecay);
    c.gainA = _mm256_set1_ps(gainA);
    c.gainB = _mm256_set1_ps(gainB);

    LaneCarry v;
    v.write = loadInts(st.write);
    v.counter = loadInts(st.counter);
    v.step = loadInts(st.step);
    v.stage = loadInts(st.stage);
    v.releasing = loadInts(st.releasing);
    v.finished = loadInts(st.finished);
    v.level = _mm256_load_ps(st.level);
    v.rate = _mm256_load_ps(st.rate);
    v.tx1 = _mm256_load_ps(st.tx1);
    v.ty1 = _mm256_load_ps(st.ty1);
    v.dy1 = _mm256_load_ps(st.dy1);
    v.ly1 = _mm256_load_ps(st.ly1);
    v.slow = _mm256_load_ps(st.slow);
    v.fast = _mm256_load_ps(st.fast);

    c.slowSettled = settled(v.slow, c.slowFactor, c.guardUp);
    c.fastSettled = settled(v.fast, c.fastFactor, c.guardUp);
    c.slowPlain = frames <= MyNote::kDecayPlainFrames && atLeast(v.slow, MyNote::kDecayPlainAbove);
    c.fastPlain = frames <= MyNote::kDecayPlainFrames && atLeast(v.fast, MyNote::kDecayPlainAbove);
    c.combsHear =
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_or_si256(c.waitA, c.waitB), zero))) == 0;
    c.releaseStage = _mm256_cmpeq_epi32(v.stage, two);
    // Where no lane ends, a lane in its release is releasing from the first sample on, and a lane
    // outside it stays as it is.
    if (!kMayEnd && frames > 0)
        v.releasing = _mm256_or_si256(v.releasing, c.releaseStage);
    // The samples each lane gives: all of them, or up to the one that finishes its voice.
    alignas(32) std::int32_t made[VoiceLanes::kLanes];
    // The envelope level each lane ends on (a finished voice keeps the level of its last sample).
    alignas(32) float lastLevel[VoiceLanes::kLanes];
    for (int l = 0; l < VoiceLanes::kLanes; ++l)
        made[l] = frames;

    alignas(32) float written[VoiceLanes::kLanes];
    alignas(32) std::int32_t where[VoiceLanes::kLanes];
    for (int i = 0; i < frames; ++i) {
        if constexpr (!kStageChanges) {
            if (runs && i + kRun <= frames) {
                const bool allFinished = renderRun<kMayEnd>(c, v, st, count, base, out, scratch, made, i);
                i += kRun - 1;
                if (allFinished)
                    break;
                continue;
            }
        }
        const __m256i index = _mm256_set1_epi32(i);

        // 1. Envelope: an update where the counter runs, a stage change where it ran out before
        // the release, silence where the release ran out. Without stage changes in the block,
        // every live lane updates (a lane whose release runs out finishes then).
        __m256i n;
        if constexpr (kStageChanges) {
            const __m256i inRelease = _mm256_cmpeq_epi32(v.stage, two);
            const __m256i ranOut = _mm256_cmpeq_epi32(v.counter, zero);
            const __m256i runs = _mm256_xor_si256(ranOut, allSet);
            const __m256i changes = _mm256_andnot_si256(inRelease, ranOut);
            const __m256i counted = _mm256_add_epi32(v.counter, v.step);
            const __m256 moved = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(v.level, c.offset), v.rate), v.level);
            const __m256i nextStage = _mm256_add_epi32(v.stage, one);
            const __m256i toSustain = _mm256_cmpeq_epi32(nextStage, one);
            const __m256i stageCount = _mm256_blendv_epi8(c.count2, c.count1, toSustain);
            const __m256 stageRate = _mm256_blendv_ps(c.rate2, c.rate1, _mm256_castsi256_ps(toSustain));
            const __m256i stageStep = _mm256_blendv_epi8(allSet, c.sustainStep, toSustain);
            v.level = _mm256_blendv_ps(
                _mm256_blendv_ps(v.level, zeroF, _mm256_castsi256_ps(inRelease)), moved, _mm256_castsi256_ps(runs));
            v.counter = _mm256_blendv_epi8(_mm256_blendv_epi8(v.counter, stageCount, changes), counted, runs);
            v.rate = _mm256_blendv_ps(v.rate, stageRate, _mm256_castsi256_ps(changes));
            v.step = _mm256_blendv_epi8(v.step, stageStep, changes);
            v.stage = _mm256_blendv_epi8(v.stage, nextStage, changes);
            n = _mm256_and_si256(_mm256_and_si256(inRelease, runs), counted);
        } else {
            v.counter = _mm256_add_epi32(v.counter, v.step);
            v.level = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(v.level, c.offset), v.rate), v.level);
            n = _mm256_and_si256(c.releaseStage, v.counter);
        }

        // 2. Lifecycle.
        const __m256i nIsZero = _mm256_cmpeq_epi32(n, zero);
        const __m256i endsNow = _mm256_blendv_epi8(v.finished, nIsZero, v.releasing);
        v.releasing = _mm256_or_si256(v.releasing, _mm256_xor_si256(nIsZero, allSet));

        // 3. String loop.
        const __m256 x = _mm256_i32gather_ps(base, _mm256_add_epi32(c.ringBase, behind(v.write, c.delay, c.length)), 4);
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, v.ty1), c.tuning), v.tx1);
        const __m256 z =
            guardedQuick(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, v.dy1), c.dispersion), v.ty1), c.guardUp);
        v.tx1 = x;
        v.ty1 = y;
        const __m256 w = guardedQuick(
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(z, v.dy1), c.b2), _mm256_mul_ps(c.a2, v.ly1)), c.guardDown);
        v.dy1 = z;
        v.ly1 = w;
        const __m256 o = _mm256_add_ps(_mm256_mul_ps(c.oneMinusBlend, w), _mm256_mul_ps(c.blend, z));
        _mm256_store_ps(written, o);
        _mm256_store_si256(reinterpret_cast<__m256i*>(where), _mm256_add_epi32(c.ringBase, v.write));
        for (int l = 0; l < count; ++l)
            base[where[l]] = written[l];

        // 4. Saturator.
        const __m256 s = saturate(o);

        // 5. Pickups: silent for their first samples (wait), then the ring lag samples back.
        const __m256i hearsA = _mm256_cmpgt_epi32(index, _mm256_sub_epi32(c.waitA, one));
        const __m256 fromA =
            _mm256_i32gather_ps(base, _mm256_add_epi32(c.ringBase, behind(v.write, c.lagA, c.length)), 4);
        const __m256 a = _mm256_and_ps(saturate(fromA), _mm256_castsi256_ps(hearsA));
        const __m256i hearsB = _mm256_cmpgt_epi32(index, _mm256_sub_epi32(c.waitB, one));
        const __m256 fromB =
            _mm256_i32gather_ps(base, _mm256_add_epi32(c.ringBase, behind(v.write, c.lagB, c.length)), 4);
        const __m256 b = _mm256_and_ps(saturate(fromB), _mm256_castsi256_ps(hearsB));
        v.write = advance(v.write, c.length);

        // 6. Natural decay.
        v.slow = decayStep(v.slow, c.slowFactor, c.slowPlain, c.slowSettled, c.guardUp);
        v.fast = decayStep(v.fast, c.fastFactor, c.fastPlain, c.fastSettled, c.guardUp);

        // 7. Output.
        const __m256 mixed =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(s, b), c.gainB), _mm256_mul_ps(_mm256_sub_ps(s, a), c.gainA));
        const __m256 result = _mm256_mul_ps(_mm256_mul_ps(mixed, v.level), _mm256_add_ps(v.slow, v.fast));
        _mm256_store_ps(written, result);
        for (int l = 0; l < count; ++l)
            out[l][i] = written[l];

        // A lane that finishes stops giving samples here; what it computes after is never used.
        const int ending = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(v.finished, endsNow)));
        if (ending != 0) {
            _mm256_store_ps(lastLevel, v.level);
            for (int l = 0; l < VoiceLanes::kLanes; ++l) {
                if ((ending & (1 << l)) != 0) {
                    made[l] = i + 1;
                    st.level[l] = lastLevel[l];
                }
            }
            v.finished = _mm256_or_si256(v.finished, endsNow);
            if (_mm256_movemask_ps(_mm256_castsi256_ps(v.finished)) == 0xFF)
                break;
        }
    }

    storeInts(st.write, v.write);
    storeInts(st.counter, v.counter);
    storeInts(st.step, v.step);
    storeInts(st.stage, v.stage);
    storeInts(st.releasing, v.releasing);
    storeInts(st.finished, v.finished);
    _mm256_store_ps(lastLevel, v.level);
    for (int l = 0; l < VoiceLanes::kLanes; ++l)
        if (made[l] == frames)
            st.level[l] = lastLevel[l];
    _mm256_store_ps(st.rate, v.rate);
    _mm256_store_ps(st.tx1, v.tx1);
    _mm256_store_ps(st.ty1, v.ty1);
    _mm256_store_ps(st.dy1, v.dy1);
    _mm256_store_ps(st.ly1, v.ly1);
    _mm256_store_ps(st.slow, v.slow);
    _mm256_store_ps(st.fast, v.fast);
    for (int l = 0; l < count; ++l)
        produced[l] = made[l];
}

bool detectAvx2()
{
    __builtin_cpu_init(); // this may run before the runtime's own initialisation
    return __builtin_cpu_supports("avx2");
}

// Known when the library loads, never first asked on the audio thread.
const bool hasAvx2 = detectAvx2();

} // namespace

bool VoiceLanes::available() noexcept
{
    return hasAvx2 && allowed.load(std::memory_order_relaxed);
}

void VoiceLanes::render(MyNote* const* voices, int count, float* base, float* const* out, float* scratch, int* produced,
                        int frames) noexcept
{
    // Most blocks change no lane's stage: an attack or a release that runs on, a held key. Runs
    // need every string to read at least a run back, and no pickup to reach an entry a later
    // sample of the run writes.
    bool stageChanges = false;
    bool mayEnd = false;
    bool runs = true;
    for (int l = 0; l < count; ++l) {
        const MyNote& v = *voices[l];
        const bool runsOn = v.stage == 2 ? v.counter > 0 : v.counterStep == 0 || v.counter >= frames;
        stageChanges = stageChanges || !runsOn;
        mayEnd = mayEnd || (v.stage == 2 ? v.counter <= frames : v.releasing);
        const int room = v.ringLength - kLanes;
        runs = runs && v.delay >= kLanes && v.pickupADelay - 1 <= room && v.pickupBDelay - 1 <= room;
    }

    VoiceLanesState st;
    for (int l = 0; l < kLanes; ++l) {
        const MyNote& v = *voices[l < count ? l : 0];
        st.ringBase[l] = static_cast<std::int32_t>(v.string - base);
        st.length[l] = v.ringLength;
        st.write[l] = v.writeIndex;
        st.delay[l] = v.delay;
        st.lagA[l] = v.pickupADelay - 1;
        st.lagB[l] = v.pickupBDelay - 1;
        st.waitA[l] = v.pickupAWait;
        st.waitB[l] = v.pickupBWait;
        st.counter[l] = v.counter;
        st.step[l] = v.counterStep;
        st.stage[l] = v.stage;
        if (stageChanges) {
            st.count1[l] = v.stageCounts[1];
            st.count2[l] = v.stageCounts[2];
            st.sustainStep[l] = v.origin == Note::kKeyOrigin ? 0 : -1;
            st.rate1[l] = v.stageRates[1];
            st.rate2[l] = v.stageRates[2];
        }
        st.releasing[l] = v.releasing ? -1 : 0;
        st.finished[l] = l < count && !v.finished ? 0 : -1;
        st.level[l] = v.level;
        st.rate[l] = v.rate;
        st.tuning[l] = v.tuningCoefficient;
        st.dispersion[l] = v.dispersionCoefficient;
        st.a2[l] = v.lowpassA2;
        st.b2[l] = v.lowpassB2;
        st.blend[l] = v.blend;
        st.oneMinusBlend[l] = 1.0f - v.blend;
        st.tx1[l] = v.tuningX1;
        st.ty1[l] = v.tuningY1;
        st.dy1[l] = v.dispersionY1;
        st.ly1[l] = v.lowpassY1;
        st.slow[l] = v.slowDecay;
        st.fast[l] = v.fastDecay;
    }

    const MyVsti::VoiceParameters& p = voices[0]->owner->getVoiceParameters();
    if (stageChanges)
        renderLanes<true, true>(st, count, base, out, scratch, produced, frames, p.pickupAGain, p.pickupBGain, false);
    else if (mayEnd)
        renderLanes<false, true>(st, count, base, out, scratch, produced, frames, p.pickupAGain, p.pickupBGain, runs);
    else
        renderLanes<false, false>(st, count, base, out, scratch, produced, frames, p.pickupAGain, p.pickupBGain, runs);

    for (int l = 0; l < count; ++l) {
        MyNote& v = *voices[l];
        const int made = produced[l];
        v.writeIndex = st.write[l];
        v.pickupAWait = std::max(0, v.pickupAWait - made);
        v.pickupBWait = std::max(0, v.pickupBWait - made);
        v.counter = st.counter[l];
        v.counterStep = st.step[l];
        v.stage = st.stage[l];
        v.countSamples(made);
        v.releasing = st.releasing[l] != 0;
        v.finished = st.finished[l] != 0;
        v.level = st.level[l];
        v.rate = st.rate[l];
        v.tuningX1 = st.tx1[l];
        v.tuningY1 = st.ty1[l];
        v.dispersionY1 = st.dy1[l];
        v.lowpassY1 = st.ly1[l];
        v.slowDecay = st.slow[l];
        v.fastDecay = st.fast[l];
    }
}

#else

bool VoiceLanes::available() noexcept
{
    return false;
}

void VoiceLanes::render(MyNote* const*, int, float*, float* const*, float*, int* produced, int) noexcept
{
    produced[0] = 0;
}

#endif
