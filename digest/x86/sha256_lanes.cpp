/*
 * Runs SHA-256's compression on 8 or 16 independent message streams at once, each stream in one
 * 32-bit lane. The kernels load the eight state vectors from words, with word i of every lane at
 * words + lanes * i. For each of count blocks they read block n of every lane in big-endian order,
 * run the 64 rounds unrolled through a fold over an integer sequence, and add the block's starting
 * state back. The AVX-512 path builds the three-input functions with ternary<...> and uses
 * rotateRight. The AVX2 path composes them from two-operand instructions and writes each right
 * rotation as a shift-based left one.
 */
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "digest/x86/lane_support.h"
#include "digest/x86/sha256_constants.h"
#include "digest/x86/ternary.h"

// SHA-256 on independent streams, one per 32-bit lane. The schedule is kept as
// a ring of its last 16 words, each new word made just before its round uses
// it. With the lanes side by side there is work enough for every port, so the
// rounds are written for the fewest operations, not the shortest chain.
namespace kelvask::x86 {
namespace {

// Round t works on the eight words in rotated roles: a is word (0 - t) mod 8,
// b the next one, and so on; it writes d and h, and the next round's a is
// this round's h.
template <int t, int role>
constexpr int wordOf() {
    // Example t = 1: a is word 7, which round 0 wrote as h, and e is word 3, the d that round 0
    // updated. Because 64 is a multiple of 8, the roles line up again after the last round, so the
    // kernels add start[i] straight to v[i].
    return (role - t % 8 + 8) % 8;
}

// ---- AVX-512: 16 lanes, or 8 through AVX-512VL ----

constexpr int xor3 = ternaryImmediate([](unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; });
constexpr int choose =
    ternaryImmediate([](unsigned e, unsigned f, unsigned g) { return (e & f) ^ (~e & g); });
// The XOR form of majority. The AVX2 path uses an OR form that gives the same bits, since no two
// of the three pairwise ANDs can differ from their OR.
constexpr int majority = ternaryImmediate(
    [](unsigned a, unsigned b, unsigned c) { return (a & b) ^ (a & c) ^ (b & c); });

template <class V, int t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void round(V (&v)[8], V (&w)[16],
                                                       const std::uint32_t* constants) {
    // From round 16 on, slot t % 16 holds w[t - 16]. The new word w[t - 16] + w[t - 7] +
    // sigma0(w[t - 15]) + sigma1(w[t - 2]) replaces it before the round reads it.
    if constexpr (t >= 16) {
        const V w15 = w[(t - 15) % 16];
        const V w2 = w[(t - 2) % 16];
        // Two rotations mixed with a logical right shift by 3, whose top three bits come in as
        // zero.
        const V sigma0 =
            ternary<xor3>(rotateRight<7>(w15), rotateRight<18>(w15), shiftRight<3>(w15));
        const V sigma1 =
            ternary<xor3>(rotateRight<17>(w2), rotateRight<19>(w2), shiftRight<10>(w2));
        w[t % 16] = add(add(w[t % 16], w[(t - 7) % 16]), add(sigma0, sigma1));
    }
    const V a = v[wordOf<t, 0>()];
    const V b = v[wordOf<t, 1>()];
    const V c = v[wordOf<t, 2>()];
    V& d = v[wordOf<t, 3>()];
    const V e = v[wordOf<t, 4>()];
    const V f = v[wordOf<t, 5>()];
    const V g = v[wordOf<t, 6>()];
    V& h = v[wordOf<t, 7>()];
    // constants[t] is read for t up to 63, so the table needs at least 64 entries.
    const V early = add(add(h, w[t % 16]), broadcast<V>(constants[t]));
    const V sigma1 = ternary<xor3>(rotateRight<6>(e), rotateRight<11>(e), rotateRight<25>(e));
    const V t1 = add(add(early, ternary<choose>(e, f, g)), sigma1);
    const V sigma0 = ternary<xor3>(rotateRight<2>(a), rotateRight<13>(a), rotateRight<22>(a));
    const V t2 = add(sigma0, ternary<majority>(a, b, c));
    // d gains t1 and h becomes t1 + t2. With the roles moved on by wordOf, the new h is the next
    // round's a and the new d its e.
    d = add(d, t1);
    h = add(t1, t2);
}

template <class V, int... t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void rounds(V (&v)[8], V (&w)[16],
                                                        const std::uint32_t* constants,
                                                        std::integer_sequence<int, t...>) {
    (round<V, t>(v, w, constants), ...);
}

// ---- AVX2: 8 lanes ----

template <int s1, int s2, int s3>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i rotationsXored8(__m256i x) {
    // Right rotations by s1, s2 and s3 written as left rotations by 32 - s. For <6, 11, 25> these
    // are left rotations by 26, 21 and 7.
    return _mm256_xor_si256(
        _mm256_xor_si256(shiftRotateLeft<32 - s1>(x), shiftRotateLeft<32 - s2>(x)),
        shiftRotateLeft<32 - s3>(x));
}

template <int s1, int s2, int s3>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i smallSigma8(__m256i x) {
    // Two rotations and a logical right shift by s3, used as <7, 18, 3> on w[t - 15] and <17, 19,
    // 10> on w[t - 2].
    return _mm256_xor_si256(
        _mm256_xor_si256(shiftRotateLeft<32 - s1>(x), shiftRotateLeft<32 - s2>(x)),
        _mm256_srli_epi32(x, s3));
}

template <int t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void round8(__m256i (&v)[8], __m256i (&w)[16],
                                                      const std::uint32_t* constants) {
    if constexpr (t >= 16) {
        const __m256i sigma0 = smallSigma8<7, 18, 3>(w[(t - 15) % 16]);
        const __m256i sigma1 = smallSigma8<17, 19, 10>(w[(t - 2) % 16]);
        // Same schedule sum as the AVX-512 round: old w[t - 16] plus w[t - 7] plus both small
        // sigmas.
        w[t % 16] = _mm256_add_epi32(_mm256_add_epi32(w[t % 16], w[(t - 7) % 16]),
                                     _mm256_add_epi32(sigma0, sigma1));
    }
    const __m256i a = v[wordOf<t, 0>()];
    const __m256i b = v[wordOf<t, 1>()];
    const __m256i c = v[wordOf<t, 2>()];
    __m256i& d = v[wordOf<t, 3>()];
    const __m256i e = v[wordOf<t, 4>()];
    const __m256i f = v[wordOf<t, 5>()];
    const __m256i g = v[wordOf<t, 6>()];
    __m256i& h = v[wordOf<t, 7>()];
    const __m256i early = _mm256_add_epi32(_mm256_add_epi32(h, w[t % 16]),
                                           _mm256_set1_epi32(static_cast<int>(constants[t])));
    // Ch(e, f, g) = ((f ^ g) & e) ^ g; Maj(a, b, c) = ((a | b) & c) | (a & b).
    const __m256i ch = _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(f, g), e), g);
    // t1 = h + w[t] + constants[t] + Ch(e, f, g) + Sigma1(e), with Sigma1's right rotations by 6,
    // 11 and 25.
    const __m256i t1 = _mm256_add_epi32(_mm256_add_epi32(early, ch), rotationsXored8<6, 11, 25>(e));
    const __m256i maj =
        _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(a, b), c), _mm256_and_si256(a, b));
    // t2 = Sigma0(a) + Maj(a, b, c), with Sigma0's right rotations by 2, 13 and 22.
    const __m256i t2 = _mm256_add_epi32(rotationsXored8<2, 13, 22>(a), maj);
    d = _mm256_add_epi32(d, t1);
    h = _mm256_add_epi32(t1, t2);
}

template <int... t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void rounds8(__m256i (&v)[8], __m256i (&w)[16],
                                                       const std::uint32_t* constants,
                                                       std::integer_sequence<int, t...>) {
    (round8<t>(v, w, constants), ...);
}

// The kernel for 16 lanes, and for 8 with 256-bit vectors.
template <class V>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void sha256LanesAvx512(
    std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count) {
    // 16 lanes for __m512i, 8 for __m256i.
    constexpr int lanes = sizeof(V) / 4;
    V v[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&v[i], words + lanes * i, sizeof(V));
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t* constants = hideConstants(sha256K);
        V w[16];
        if constexpr (lanes == 16) {
            // Block n of each stream starts 64 * n bytes into that stream's pointer in blocks.
            loadWords16<WordOrder::big>(blocks, 64 * n, w);
        } else {
            loadWords8<WordOrder::big>(blocks, 64 * n, w);
        }
        V start[8];
        // Copied for the feed-forward. A zero count skips the loop, so the state is stored back as
        // it was loaded.
        for (int i = 0; i < 8; ++i) start[i] = v[i];
        rounds(v, w, constants, std::make_integer_sequence<int, 64>{});
        for (int i = 0; i < 8; ++i) v[i] = add(v[i], start[i]);
    }
    for (int i = 0; i < 8; ++i) std::memcpy(words + lanes * i, &v[i], sizeof(V));
}

}  // namespace

KELVASK_TARGET_AVX512 void sha256Lanes16Avx512(std::uint32_t* words,
                                               const std::uint8_t* const* blocks,
                                               std::size_t count) {
    sha256LanesAvx512<__m512i>(words, blocks, count);
}

KELVASK_TARGET_AVX512 void sha256Lanes8Avx512(std::uint32_t* words,
                                              const std::uint8_t* const* blocks,
                                              std::size_t count) {
    // The same template on 256-bit vectors, giving eight lanes, built for the AVX-512 target.
    sha256LanesAvx512<__m256i>(words, blocks, count);
}

// Same layout, block loop and feed-forward as the template, through AVX2's own rounds8.
KELVASK_TARGET_AVX2 void sha256Lanes8Avx2(std::uint32_t* words, const std::uint8_t* const* blocks,
                                          std::size_t count) {
    __m256i v[8];
    for (int i = 0; i < 8; ++i) {
        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8 * i));
    }
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t* constants = hideConstants(sha256K);
        __m256i w[16];
        loadWords8<WordOrder::big>(blocks, 64 * n, w);
        __m256i start[8];
        for (int i = 0; i < 8; ++i) start[i] = v[i];
        rounds8(v, w, constants, std::make_integer_sequence<int, 64>{});
        for (int i = 0; i < 8; ++i) v[i] = _mm256_add_epi32(v[i], start[i]);
    }
    for (int i = 0; i < 8; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 8 * i), v[i]);
    }
}

}  // namespace kelvask::x86

#endif
