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

// MyNote::renderBlock, one voice per lane. Branches become selections between both outcomes;
// every float and double operation is the scalar one, in the same order. kStageChanges: some lane
// may change its envelope stage within the block (else the stages stay as they are). kMayEnd: some
// lane may finish within the block (else every release runs on past it, and no lane outside a
// release is marked releasing). runs: every
// lane's string reads at least a run of kLanes samples back, and its pickups read no entry that a
// later sample of a run writes (lag at most length - kLanes): the string and pickups are then read
// and written a run at a time, contiguously per lane, rather than gathered sample by sample.
template <bool kStageChanges, bool kMayEnd>
CLAVINET_AVX2 void renderLanes(VoiceLanesState& st, int count, float* base, float* const* out, float* scratch,
                               int* produced, int frames, float gainA, float gainB, bool runs)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i allSet = _mm256_set1_epi32(-1);
    const __m256 zeroF = _mm256_setzero_ps();
    const __m256 offset = _mm256_set1_ps(MyNote::kEnvelopeOffset);
    const __m256d guardUp = _mm256_set1_pd(MyNote::kDenormalGuard);
    const __m256d guardDown = _mm256_set1_pd(-MyNote::kDenormalGuard);
    const __m256 slowFactor = _mm256_set1_ps(MyNote::kSlowDecay);
    const __m256 fastFactor = _mm256_set1_ps(MyNote::kFastDecay);
    const __m256 gainAv = _mm256_set1_ps(gainA);
    const __m256 gainBv = _mm256_set1_ps(gainB);

    const __m256i ringBase = loadInts(st.ringBase);
    const __m256i length = loadInts(st.length);
    const __m256i delay = loadInts(st.delay);
    const __m256i lagA = loadInts(st.lagA);
    const __m256i lagB = loadInts(st.lagB);
    const __m256i waitA = loadInts(st.waitA);
    const __m256i waitB = loadInts(st.waitB);
    // The next stages' counts, rates and steps: only filled in (and read) where a stage may change.
    const __m256i count1 = kStageChanges ? loadInts(st.count1) : zero;
    const __m256i count2 = kStageChanges ? loadInts(st.count2) : zero;
    const __m256i sustainStep = kStageChanges ? loadInts(st.sustainStep) : zero;
    const __m256 rate1 = kStageChanges ? _mm256_load_ps(st.rate1) : zeroF;
    const __m256 rate2 = kStageChanges ? _mm256_load_ps(st.rate2) : zeroF;
    const __m256 tuning = _mm256_load_ps(st.tuning);
    const __m256 dispersion = _mm256_load_ps(st.dispersion);
    const __m256 a2 = _mm256_load_ps(st.a2);
    const __m256 b2 = _mm256_load_ps(st.b2);
    const __m256 blend = _mm256_load_ps(st.blend);
    const __m256 oneMinusBlend = _mm256_load_ps(st.oneMinusBlend);

    __m256i write = loadInts(st.write);
    __m256i counter = loadInts(st.counter);
    __m256i step = loadInts(st.step);
    __m256i stage = loadInts(st.stage);
    __m256i releasing = loadInts(st.releasing);
    __m256i finished = loadInts(st.finished);
    __m256 level = _mm256_load_ps(st.level);
    __m256 rate = _mm256_load_ps(st.rate);
    __m256 tx1 = _mm256_load_ps(st.tx1);
    __m256 ty1 = _mm256_load_ps(st.ty1);
    __m256 dy1 = _mm256_load_ps(st.dy1);
    __m256 ly1 = _mm256_load_ps(st.ly1);
    __m256 slow = _mm256_load_ps(st.slow);
    __m256 fast = _mm256_load_ps(st.fast);
    // A decay that has come down to where the guard holds it (its next value is itself, in every
    // lane) stays there: it is left as it is for the block.
    const bool slowSettled = settled(slow, slowFactor, guardUp);
    const bool fastSettled = settled(fast, fastFactor, guardUp);
    const bool slowPlain = frames <= MyNote::kDecayPlainFrames && atLeast(slow, MyNote::kDecayPlainAbove);
    const bool fastPlain = frames <= MyNote::kDecayPlainFrames && atLeast(fast, MyNote::kDecayPlainAbove);
    // Both combs of every lane already hear the string: no pickup is silenced in the block.
    const bool combsHear =
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_or_si256(waitA, waitB), zero))) == 0;
    const __m256i runOffsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i releaseStage = _mm256_cmpeq_epi32(stage, two);
    // Where no lane ends, a lane in its release is releasing from the first sample on, and a lane
    // outside it stays as it is.
    if (!kMayEnd && frames > 0)
        releasing = _mm256_or_si256(releasing, releaseStage);
    // The samples each lane gives: all of them, or up to the one that finishes its voice.
    alignas(32) std::int32_t made[VoiceLanes::kLanes];
    // The envelope level each lane ends on (a finished voice keeps the level of its last sample).
    alignas(32) float lastLevel[VoiceLanes::kLanes];
    for (int l = 0; l < VoiceLanes::kLanes; ++l)
        made[l] = frames;

    alignas(32) float written[VoiceLanes::kLanes];
    alignas(32) std::int32_t where[VoiceLanes::kLanes];
    constexpr int kRun = VoiceLanes::kLanes;
    for (int i = 0; i < frames; ++i) {
        if constexpr (!kStageChanges) {
            if (runs && i + kRun <= frames) {
                // The string's samples, then what the loop writes back; the envelope and decay of
                // each sample, then the same per lane; the rows of the transposes; the lanes' first
                // indices (read, write and both pickups').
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
                storeInts(from, behind(write, delay, length));
                storeInts(writeFrom, write);
                loadRun(base, st.ringBase, st.length, from, x, rows);
                bool allFinished = false;
                for (int k = 0; k < kRun; ++k) {
                    counter = _mm256_add_epi32(counter, step);
                    level = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(level, offset), rate), level);
                    // The lanes whose voices end at this sample.
                    __m256i endsNow = finished;
                    if constexpr (kMayEnd) {
                        const __m256i n = _mm256_and_si256(releaseStage, counter);
                        const __m256i nIsZero = _mm256_cmpeq_epi32(n, zero);
                        endsNow = _mm256_blendv_epi8(finished, nIsZero, releasing);
                        releasing = _mm256_or_si256(releasing, _mm256_xor_si256(nIsZero, allSet));
                    }

                    const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x[k], ty1), tuning), tx1);
                    const __m256 z =
                        guardedQuick(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, dy1), dispersion), ty1), guardUp);
                    tx1 = x[k];
                    ty1 = y;
                    const __m256 w = guardedQuick(
                        _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(z, dy1), b2), _mm256_mul_ps(a2, ly1)), guardDown);
                    dy1 = z;
                    ly1 = w;
                    o[k] = _mm256_add_ps(_mm256_mul_ps(oneMinusBlend, w), _mm256_mul_ps(blend, z));
                    slow = decayStep(slow, slowFactor, slowPlain, slowSettled, guardUp);
                    fast = decayStep(fast, fastFactor, fastPlain, fastSettled, guardUp);
                    env[k] = level;
                    decay[k] = _mm256_add_ps(slow, fast);

                    if constexpr (kMayEnd) {
                        const int ending =
                            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(finished, endsNow)));
                        if (ending != 0) {
                            _mm256_store_ps(lastLevel, level);
                            for (int l = 0; l < VoiceLanes::kLanes; ++l) {
                                if ((ending & (1 << l)) != 0) {
                                    made[l] = i + k + 1;
                                    st.level[l] = lastLevel[l];
                                }
                            }
                            finished = _mm256_or_si256(finished, endsNow);
                            allFinished = allFinished || _mm256_movemask_ps(_mm256_castsi256_ps(finished)) == 0xFF;
                        }
                    }
                }
                // The run's samples into the rings (rows then holds each lane's, in time order);
                // then, lane by lane, the pickups read behind them and the output goes to the
                // voice's row.
                storeRun(base, st.ringBase, st.length, writeFrom, o, count, rows);
                transpose8(env, laneEnv);
                transpose8(decay, laneDecay);
                storeInts(fromA, behind(write, lagA, length));
                storeInts(fromB, behind(write, lagB, length));
                const __m256i runIndex = _mm256_add_epi32(_mm256_set1_epi32(i), runOffsets);
                for (int l = 0; l < count; ++l) {
                    const float* ring = base + st.ringBase[l];
                    const __m256 s = saturate(rows[l]);
                    __m256 a = saturate(loadFromRing(ring, fromA[l], st.length[l]));
                    __m256 b = saturate(loadFromRing(ring, fromB[l], st.length[l]));
                    if (!combsHear) {
                        const __m256i hearsA = _mm256_cmpgt_epi32(runIndex, _mm256_set1_epi32(st.waitA[l] - 1));
                        a = _mm256_and_ps(a, _mm256_castsi256_ps(hearsA));
                        const __m256i hearsB = _mm256_cmpgt_epi32(runIndex, _mm256_set1_epi32(st.waitB[l] - 1));
                        b = _mm256_and_ps(b, _mm256_castsi256_ps(hearsB));
                    }
                    const __m256 mixed = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(s, b), gainBv),
                                                       _mm256_mul_ps(_mm256_sub_ps(s, a), gainAv));
                    _mm256_storeu_ps(out[l] + i, _mm256_mul_ps(_mm256_mul_ps(mixed, laneEnv[l]), laneDecay[l]));
                }
                const __m256i moved = _mm256_add_epi32(write, _mm256_set1_epi32(kRun));
                write = _mm256_sub_epi32(moved, _mm256_and_si256(_mm256_cmpgt_epi32(moved, _mm256_sub_epi32(length, one)), length));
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
            const __m256i inRelease = _mm256_cmpeq_epi32(stage, two);
            const __m256i ranOut = _mm256_cmpeq_epi32(counter, zero);
            const __m256i runs = _mm256_xor_si256(ranOut, allSet);
            const __m256i changes = _mm256_andnot_si256(inRelease, ranOut);
            const __m256i counted = _mm256_add_epi32(counter, step);
            const __m256 moved = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(level, offset), rate), level);
            const __m256i nextStage = _mm256_add_epi32(stage, one);
            const __m256i toSustain = _mm256_cmpeq_epi32(nextStage, one);
            const __m256i stageCount = _mm256_blendv_epi8(count2, count1, toSustain);
            const __m256 stageRate = _mm256_blendv_ps(rate2, rate1, _mm256_castsi256_ps(toSustain));
            const __m256i stageStep = _mm256_blendv_epi8(allSet, sustainStep, toSustain);
            level = _mm256_blendv_ps(_mm256_blendv_ps(level, zeroF, _mm256_castsi256_ps(inRelease)), moved,
                                     _mm256_castsi256_ps(runs));
            counter = _mm256_blendv_epi8(_mm256_blendv_epi8(counter, stageCount, changes), counted, runs);
            rate = _mm256_blendv_ps(rate, stageRate, _mm256_castsi256_ps(changes));
            step = _mm256_blendv_epi8(step, stageStep, changes);
            stage = _mm256_blendv_epi8(stage, nextStage, changes);
            n = _mm256_and_si256(_mm256_and_si256(inRelease, runs), counted);
        } else {
            counter = _mm256_add_epi32(counter, step);
            level = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(level, offset), rate), level);
            n = _mm256_and_si256(releaseStage, counter);
        }

        // 2. Lifecycle.
        const __m256i nIsZero = _mm256_cmpeq_epi32(n, zero);
        const __m256i endsNow = _mm256_blendv_epi8(finished, nIsZero, releasing);
        releasing = _mm256_or_si256(releasing, _mm256_xor_si256(nIsZero, allSet));

        // 3. String loop.
        const __m256 x = _mm256_i32gather_ps(base, _mm256_add_epi32(ringBase, behind(write, delay, length)), 4);
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, ty1), tuning), tx1);
        const __m256 z = guardedQuick(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(y, dy1), dispersion), ty1), guardUp);
        tx1 = x;
        ty1 = y;
        const __m256 w = guardedQuick(
            _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(z, dy1), b2), _mm256_mul_ps(a2, ly1)), guardDown);
        dy1 = z;
        ly1 = w;
        const __m256 o = _mm256_add_ps(_mm256_mul_ps(oneMinusBlend, w), _mm256_mul_ps(blend, z));
        _mm256_store_ps(written, o);
        _mm256_store_si256(reinterpret_cast<__m256i*>(where), _mm256_add_epi32(ringBase, write));
        for (int l = 0; l < count; ++l)
            base[where[l]] = written[l];

        // 4. Saturator.
        const __m256 s = saturate(o);

        // 5. Pickups: silent for their first samples (wait), then the ring lag samples back.
        const __m256i hearsA = _mm256_cmpgt_epi32(index, _mm256_sub_epi32(waitA, one));
        const __m256 fromA = _mm256_i32gather_ps(base, _mm256_add_epi32(ringBase, behind(write, lagA, length)), 4);
        const __m256 a = _mm256_and_ps(saturate(fromA), _mm256_castsi256_ps(hearsA));
        const __m256i hearsB = _mm256_cmpgt_epi32(index, _mm256_sub_epi32(waitB, one));
        const __m256 fromB = _mm256_i32gather_ps(base, _mm256_add_epi32(ringBase, behind(write, lagB, length)), 4);
        const __m256 b = _mm256_and_ps(saturate(fromB), _mm256_castsi256_ps(hearsB));
        write = advance(write, length);

        // 6. Natural decay.
        slow = decayStep(slow, slowFactor, slowPlain, slowSettled, guardUp);
        fast = decayStep(fast, fastFactor, fastPlain, fastSettled, guardUp);

        // 7. Output.
        const __m256 mixed =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(s, b), gainBv), _mm256_mul_ps(_mm256_sub_ps(s, a), gainAv));
        const __m256 result = _mm256_mul_ps(_mm256_mul_ps(mixed, level), _mm256_add_ps(slow, fast));
        _mm256_store_ps(written, result);
        for (int l = 0; l < count; ++l)
            out[l][i] = written[l];

        // A lane that finishes stops giving samples here; what it computes after is never used.
        const int ending = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(finished, endsNow)));
        if (ending != 0) {
            _mm256_store_ps(lastLevel, level);
            for (int l = 0; l < VoiceLanes::kLanes; ++l) {
                if ((ending & (1 << l)) != 0) {
                    made[l] = i + 1;
                    st.level[l] = lastLevel[l];
                }
            }
            finished = _mm256_or_si256(finished, endsNow);
            if (_mm256_movemask_ps(_mm256_castsi256_ps(finished)) == 0xFF)
                break;
        }
    }

    storeInts(st.write, write);
    storeInts(st.counter, counter);
    storeInts(st.step, step);
    storeInts(st.stage, stage);
    storeInts(st.releasing, releasing);
    storeInts(st.finished, finished);
    _mm256_store_ps(lastLevel, level);
    for (int l = 0; l < VoiceLanes::kLanes; ++l)
        if (made[l] == frames)
            st.level[l] = lastLevel[l];
    _mm256_store_ps(st.rate, rate);
    _mm256_store_ps(st.tx1, tx1);
    _mm256_store_ps(st.ty1, ty1);
    _mm256_store_ps(st.dy1, dy1);
    _mm256_store_ps(st.ly1, ly1);
    _mm256_store_ps(st.slow, slow);
    _mm256_store_ps(st.fast, fast);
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
