/*
 * Compresses whole 64-byte blocks for SHA-1 and SHA-256 with the x86 SHA extension instructions.
 * Each entry point moves the chaining state into the lane layout those instructions use and
 * byte-swaps each block's message words. It then runs four rounds per helper call, computing each
 * new group of four schedule words just before its rounds. After each block it adds back that
 * block's starting state, and after the last block it restores memory order and stores the state.
 */
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "digest/x86/sha256_constants.h"

#include "digest/x86/targets.h"

namespace kelvask::x86 {
namespace {

// The rounds' function selector must be an immediate even in unoptimised builds.
template <int Function>
KELVASK_TARGET_SHA KELVASK_KERNEL_INLINE void sha1Group(__m128i& abcd, __m128i& previous,
                                                        __m128i words) {
    // sha1nexte adds ROTL30 of previous's top lane (the A saved one group earlier) to the top lane
    // of words, giving E + W for the group's first round.
    const __m128i e = _mm_sha1nexte_epu32(previous, words);
    // Saved before abcd is overwritten, because the next group takes its E from it.
    previous = abcd;
    // Function picks the round function and constant: 0 for rounds 0-19, 1 for 20-39, 2 for 40-59,
    // 3 for 60-79.
    abcd = _mm_sha1rnds4_epu32(abcd, e, Function);
}

// W[t..t+3] from the four previous groups of words, oldest first.
KELVASK_TARGET_SHA KELVASK_KERNEL_INLINE __m128i sha1Schedule(__m128i w0, __m128i w1, __m128i w2,
                                                              __m128i w3) {
    // For W16..W19 the arguments are W0..W3, W4..W7, W8..W11 and W12..W15; msg1, the XOR with w2
    // and msg2 together apply SHA-1's schedule recurrence.
    return _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3);
}

KELVASK_TARGET_SHA KELVASK_KERNEL_INLINE __m128i sha256Schedule(__m128i w0, __m128i w1, __m128i w2,
                                                                __m128i w3) {
    // msg1 gives W[t-16+i] + sigma0(W[t-15+i]). alignr adds lanes 1-3 of w2 and lane 0 of w3,
    // which are W[t-7..t-4]. msg2 then adds sigma1(W[t-2+i]), using its own first two results for
    // the last two.
    const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
    return _mm_sha256msg2_epu32(partial, w3);
}

// Four rounds; `state0` is ABEF, `state1` CDGH, as the instructions want them.
KELVASK_TARGET_SHA KELVASK_KERNEL_INLINE void sha256Rounds(__m128i& state0, __m128i& state1,
                                                           __m128i words, const std::uint32_t* k) {
    const __m128i wk = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
    // rnds2 runs two rounds on wk's low two words. Afterwards the old A, B, E, F are the new C, D,
    // G, H, so state1 takes the new ABEF and state0 now serves as CDGH.
    state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
    // Shuffle 0x0E brings wk's upper two words down for the next two rounds, which put ABEF back
    // in state0 and CDGH in state1.
    state0 = _mm_sha256rnds2_epu32(state0, state1, _mm_shuffle_epi32(wk, 0x0E));
}

}  // namespace

KELVASK_TARGET_SHA void sha1CompressBlocksShaNi(std::uint32_t* state, const std::uint8_t* blocks,
                                                std::size_t count) {
    // Whole-block byte reversal puts W0 in the top lane, where the rounds take it.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607, 0x08090a0b0c0d0e0f);
    // Lane reversal puts A in the top lane, where sha1rnds4 keeps it.
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    // E is placed only in the top lane, so adding it to W0 changes only the first round's word.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

    for (; count != 0; --count, blocks += 64) {
        const __m128i abcdStart = abcd;
        const __m128i eStart = e0;
        const __m128i* in = reinterpret_cast<const __m128i*>(blocks);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), reverse);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), reverse);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), reverse);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), reverse);

        // Group g (four rounds) needs E = ROTL30(A at the start of group g-1),
        // which sha1nexte derives from `previous`.
        __m128i previous = abcd;
        // The first group already has E, so e0 is added directly instead of through sha1nexte.
        abcd = _mm_sha1rnds4_epu32(abcd, _mm_add_epi32(e0, w0), 0);
        sha1Group<0>(abcd, previous, w1);
        sha1Group<0>(abcd, previous, w2);
        sha1Group<0>(abcd, previous, w3);
        // From the fifth group on, each new word group overwrites the oldest register just before
        // its rounds use it.
        w0 = sha1Schedule(w0, w1, w2, w3);
        sha1Group<0>(abcd, previous, w0);
        w1 = sha1Schedule(w1, w2, w3, w0);
        sha1Group<1>(abcd, previous, w1);
        w2 = sha1Schedule(w2, w3, w0, w1);
        sha1Group<1>(abcd, previous, w2);
        w3 = sha1Schedule(w3, w0, w1, w2);
        sha1Group<1>(abcd, previous, w3);
        w0 = sha1Schedule(w0, w1, w2, w3);
        sha1Group<1>(abcd, previous, w0);
        w1 = sha1Schedule(w1, w2, w3, w0);
        sha1Group<1>(abcd, previous, w1);
        w2 = sha1Schedule(w2, w3, w0, w1);
        sha1Group<2>(abcd, previous, w2);
        w3 = sha1Schedule(w3, w0, w1, w2);
        sha1Group<2>(abcd, previous, w3);
        w0 = sha1Schedule(w0, w1, w2, w3);
        sha1Group<2>(abcd, previous, w0);
        w1 = sha1Schedule(w1, w2, w3, w0);
        sha1Group<2>(abcd, previous, w1);
        w2 = sha1Schedule(w2, w3, w0, w1);
        sha1Group<2>(abcd, previous, w2);
        w3 = sha1Schedule(w3, w0, w1, w2);
        sha1Group<3>(abcd, previous, w3);
        w0 = sha1Schedule(w0, w1, w2, w3);
        sha1Group<3>(abcd, previous, w0);
        w1 = sha1Schedule(w1, w2, w3, w0);
        sha1Group<3>(abcd, previous, w1);
        w2 = sha1Schedule(w2, w3, w0, w1);
        sha1Group<3>(abcd, previous, w2);
        w3 = sha1Schedule(w3, w0, w1, w2);
        sha1Group<3>(abcd, previous, w3);

        // E after round 79 is ROTL30 of A from the start of the last group.
        e0 = _mm_add_epi32(_mm_sha1nexte_epu32(previous, _mm_setzero_si128()), eStart);
        // Adds back the block's starting A..D; E was added on the line before.
        abcd = _mm_add_epi32(abcd, abcdStart);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

KELVASK_TARGET_SHA void sha256CompressBlocksShaNi(std::uint32_t* state, const std::uint8_t* blocks,
                                                  std::size_t count) {
    // Byte reversal within each 32-bit word: big-endian message words.
    const __m128i wordSwap = _mm_set_epi64x(0x0c0d0e0f08090a0b, 0x0405060700010203);

    // From A..H in memory order to the ABEF / CDGH lane layout.
    const __m128i badc = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)),
                                           0xB1);  // B A D C
    const __m128i hgfe = _mm_shuffle_epi32(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);  // H G F E
    __m128i state0 = _mm_alignr_epi8(badc, hgfe, 8);                          // F E B A
    __m128i state1 = _mm_blend_epi16(hgfe, badc, 0xF0);                       // H G D C

    for (; count != 0; --count, blocks += 64) {
        const __m128i start0 = state0;
        const __m128i start1 = state1;
        const __m128i* in = reinterpret_cast<const __m128i*>(blocks);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), wordSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), wordSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), wordSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), wordSwap);

        sha256Rounds(state0, state1, w0, sha256K + 0);
        sha256Rounds(state0, state1, w1, sha256K + 4);
        sha256Rounds(state0, state1, w2, sha256K + 8);
        sha256Rounds(state0, state1, w3, sha256K + 12);
        // The passes at t = 16, 32, 48 cover rounds 16-63, each replacing the word groups oldest
        // first.
        for (int t = 16; t < 64; t += 16) {
            w0 = sha256Schedule(w0, w1, w2, w3);
            sha256Rounds(state0, state1, w0, sha256K + t);
            w1 = sha256Schedule(w1, w2, w3, w0);
            sha256Rounds(state0, state1, w1, sha256K + t + 4);
            w2 = sha256Schedule(w2, w3, w0, w1);
            sha256Rounds(state0, state1, w2, sha256K + t + 8);
            w3 = sha256Schedule(w3, w0, w1, w2);
            sha256Rounds(state0, state1, w3, sha256K + t + 12);
        }

        // Adds back the block's starting state in the ABEF / CDGH layout; a lane-wise add keeps
        // the two layouts in step.
        state0 = _mm_add_epi32(state0, start0);
        state1 = _mm_add_epi32(state1, start1);
    }

    const __m128i abef = _mm_shuffle_epi32(state0, 0x1B);  // A B E F
    const __m128i cdgh = _mm_shuffle_epi32(state1, 0xB1);  // G H C D
    // Blend mask 0xF0 takes the upper 64 bits from cdgh, giving A B C D.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(abef, cdgh, 0xF0));
    // alignr joins abef's upper half (E F) with cdgh's lower half (G H).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, abef, 8));
}

}  // namespace kelvask::x86

#endif
