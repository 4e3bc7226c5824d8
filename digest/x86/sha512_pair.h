#pragma once

// The SHA-512 block runs of the AVX2 and AVX-512 kernels: the message
// schedule in 256-bit vectors for two blocks at once, beside rounds on the
// integer unit. Included by one file per kernel, after it has defined
// KELVASK_SHARED_TARGET (digest/x86/targets.h) as its own target (so every
// function here is built for that set only) and, in kelvask::x86's unnamed namespace,
// the schedule's smallSigma0 and smallSigma1 over __m256i.

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "digest/sha512_common.h"

namespace kelvask::x86 {
namespace {

// Each vector holds schedule words t and t+1 (t even) of two blocks: the
// first block in the low 128-bit lane, the second in the high lane. Shifts
// and in-lane shuffles never mix lanes, so one pass schedules both blocks,
// and within a pair neither word needs the other.
using Pair = __m256i;

// Words t, t+1 from the pairs starting at t-16, t-14, t-8, t-6 and t-2.
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE Pair nextPair(Pair w16, Pair w14, Pair w8, Pair w6,
                                                          Pair w2) {
    const __m256i w15 = _mm256_alignr_epi8(w14, w16, 8);
    const __m256i w7 = _mm256_alignr_epi8(w6, w8, 8);
    return _mm256_add_epi64(_mm256_add_epi64(w16, smallSigma0(w15)),
                            _mm256_add_epi64(w7, smallSigma1(w2)));
}

KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void storePair(std::uint64_t* wk, Pair w, int pair) {
    const __m256i k = _mm256_broadcastsi128_si256(_mm_loadu_si128(
        reinterpret_cast<const __m128i*>(sha512common::roundConstants.data() + 2 * pair)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * pair), _mm256_add_epi64(w, k));
}

KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE Pair loadPair(const std::uint8_t* first,
                                                          const std::uint8_t* second, int pair) {
    const __m256i bigEndian =
        _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                         7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * pair))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * pair)), 1);
    return _mm256_shuffle_epi8(both, bigEndian);
}

// The sixteen message words of two blocks, as eight pairs in a ring that the
// schedule slides along: the pair that the next step replaces is the oldest.
using Window = Pair[8];

KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void loadWindow(Window& x, const std::uint8_t* first,
                                                            const std::uint8_t* second,
                                                            std::uint64_t* wk) {
    for (int i = 0; i < 8; ++i) {
        x[i] = loadPair(first, second, i);
        storePair(wk, x[i], i);
    }
}

// Pair `pair` (8 or more) into ring place i = pair mod 8.
template <int i>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void schedule(Window& x, std::uint64_t* wk, int pair) {
    x[i] = nextPair(x[i], x[(i + 1) % 8], x[(i + 4) % 8], x[(i + 5) % 8], x[(i + 7) % 8]);
    storePair(wk, x[i], pair);
}

// Rounds on the integer unit with BMI2 rotates.
struct ScalarRounds {
    struct Working {
        std::uint64_t a, b, c, d, e, f, g, h;
        // b ^ c and b & c for Maj; each round leaves a ^ b and a & b for the next.
        std::uint64_t bXorC = 0, bAndC = 0;
    };

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE Working
    loadWorking(const std::uint64_t* state) {
        Working v{state[0], state[1], state[2], state[3], state[4], state[5], state[6], state[7]};
        v.bXorC = v.b ^ v.c;
        v.bAndC = v.b & v.c;
        return v;
    }

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void addWorking(const Working& v,
                                                                       std::uint64_t* state) {
        state[0] += v.a;
        state[1] += v.b;
        state[2] += v.c;
        state[3] += v.d;
        state[4] += v.e;
        state[5] += v.f;
        state[6] += v.g;
        state[7] += v.h;
    }

    // One round with the roles in their current words: the new e replaces d and
    // the new a replaces h, so nothing moves between rounds. Ordered for short
    // dependency chains: d + h + W + K is ready before e, so the new e is two
    // additions after Ch and Sigma1, and T1 comes back from it by a subtraction.
    // Maj(a, b, c) is (a & (b ^ c)) + (b & c), terms without common bits, with
    // b ^ c and b & c left by the round before, so only one AND waits for a.
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void round(
        std::uint64_t a, std::uint64_t b, std::uint64_t& d, std::uint64_t e, std::uint64_t f,
        std::uint64_t g, std::uint64_t& h, std::uint64_t& bXorC, std::uint64_t& bAndC,
        std::uint64_t wk) {
        const std::uint64_t early = d + (h + wk);
        const std::uint64_t choose = ((f ^ g) & e) ^ g;
        const std::uint64_t sigma1 = std::rotr(e, 14) ^ std::rotr(e, 18) ^ std::rotr(e, 41);
        const std::uint64_t newE = early + choose + sigma1;
        const std::uint64_t t1 = newE - d;
        const std::uint64_t majority = (a & bXorC) + bAndC;
        bXorC = a ^ b;
        bAndC = a & b;
        d = newE;
        h = t1 + majority + (std::rotr(a, 28) ^ std::rotr(a, 34) ^ std::rotr(a, 39));
    }

    // Four rounds; `wk` points at the first one's W + K in the block's lane.
    // fourRoundsOn continues where fourRounds leaves the roles, and after both
    // every role is back on its own word.
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void fourRounds(Working& v,
                                                                       const std::uint64_t* wk) {
        round(v.a, v.b, v.d, v.e, v.f, v.g, v.h, v.bXorC, v.bAndC, wk[0]);
        round(v.h, v.a, v.c, v.d, v.e, v.f, v.g, v.bXorC, v.bAndC, wk[1]);
        round(v.g, v.h, v.b, v.c, v.d, v.e, v.f, v.bXorC, v.bAndC, wk[4]);
        round(v.f, v.g, v.a, v.b, v.c, v.d, v.e, v.bXorC, v.bAndC, wk[5]);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void fourRoundsOn(Working& v,
                                                                         const std::uint64_t* wk) {
        round(v.e, v.f, v.h, v.a, v.b, v.c, v.d, v.bXorC, v.bAndC, wk[0]);
        round(v.d, v.e, v.g, v.h, v.a, v.b, v.c, v.bXorC, v.bAndC, wk[1]);
        round(v.c, v.d, v.f, v.g, v.h, v.a, v.b, v.bXorC, v.bAndC, wk[4]);
        round(v.b, v.c, v.e, v.f, v.g, v.h, v.a, v.bXorC, v.bAndC, wk[5]);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void eightRounds(Working& v,
                                                                        const std::uint64_t* wk) {
        fourRounds(v, wk);
        fourRoundsOn(v, wk + 8);
    }
};

// Two blocks, or with `both` false one block loaded into both lanes. The
// first block's rounds carry the schedule of both, sixteen words ahead of the
// rounds that need it; the second block's rounds then only read W + K, which
// leaves room for the next pair's schedule to start early.
// Rounds supplies Working, loadWorking, addWorking, fourRounds,
// fourRoundsOn and eightRounds.
template <class Rounds>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void compressPair(std::uint64_t* state,
                                                              const std::uint8_t* first,
                                                              const std::uint8_t* second,
                                                              bool both) {
    // W + K as the rounds read it: per pair of rounds, the first block's two
    // words, then the second block's two.
    alignas(32) std::uint64_t wk[2 * 80];
    Window x;
    loadWindow(x, first, second, wk);
    typename Rounds::Working v = Rounds::loadWorking(state);
    for (int base = 8; base < 40; base += 8) {
        const std::uint64_t* rounds = wk + 4 * (base - 8);
        schedule<0>(x, wk, base);
        schedule<1>(x, wk, base + 1);
        Rounds::fourRounds(v, rounds);
        schedule<2>(x, wk, base + 2);
        schedule<3>(x, wk, base + 3);
        Rounds::fourRoundsOn(v, rounds + 8);
        schedule<4>(x, wk, base + 4);
        schedule<5>(x, wk, base + 5);
        Rounds::fourRounds(v, rounds + 16);
        schedule<6>(x, wk, base + 6);
        schedule<7>(x, wk, base + 7);
        Rounds::fourRoundsOn(v, rounds + 24);
    }
    Rounds::eightRounds(v, wk + 4 * 32);
    Rounds::eightRounds(v, wk + 4 * 36);
    Rounds::addWorking(v, state);
    if (!both) return;
    v = Rounds::loadWorking(state);
    for (int pair = 0; pair < 40; pair += 4) Rounds::eightRounds(v, wk + 4 * pair + 2);
    Rounds::addWorking(v, state);
}

template <class Rounds>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void compressRun(std::uint64_t* state,
                                                             const std::uint8_t* blocks,
                                                             std::size_t count) {
    for (; count >= 2; count -= 2, blocks += 256) {
        compressPair<Rounds>(state, blocks, blocks + 128, true);
    }
    if (count != 0) compressPair<Rounds>(state, blocks, blocks, false);
}

}  // namespace
}  // namespace kelvask::x86
