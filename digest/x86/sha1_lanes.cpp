/*
 * Runs SHA-1's compression on 8 or 16 independent message streams at once, each stream's state
 * held in one 32-bit lane of a vector. Each kernel loads the five state vectors from words, where
 * word i of every lane sits at words + lanes * i. For each of count blocks it reads block n of
 * every lane, runs all 80 steps unrolled through a fold over an integer sequence, and adds the
 * block's starting state back in. The AVX-512 path builds the Boolean functions and the schedule
 * from ternary<...>, and the AVX2 path builds the same steps from two-operand instructions and
 * shift-based rotations.
 */
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "digest/x86/lane_support.h"
#include "digest/x86/ternary.h"

// SHA-1 on independent streams, one per 32-bit lane. The schedule is kept as
// a ring of its last 16 words, each new word made just before its step uses it.
namespace kelvask::x86 {
namespace {

// Indexed by t / 20: steps 0 to 19 use the first constant, 20 to 39 the second, and so on; each
// block's loop reads them through the pointer hideConstants returns.
alignas(64) constexpr std::uint32_t roundConstant[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc,
                                                        0xca62c1d6};

// Step t works on the five words in rotated roles: a is word (0 - t) mod 5,
// b the next one, and so on; it adds into e and rotates b, and the next
// step's a is this step's e.
template <int t, int role>
constexpr int wordOf() {
    // Adding 5 before the last modulo keeps the result non-negative, since role - t % 5 can reach
    // -4. Example t = 1: a is word 4, b word 0 and e word 3, so step 1's a is the word 4 that step
    // 0 wrote as e. Because 80 is a multiple of 5, the roles are back where they started after the
    // last step, so the kernels add start[i] to v[i] with no remapping.
    return (role - t % 5 + 5) % 5;
}

// ---- AVX-512: 16 lanes, or 8 through AVX-512VL ----

constexpr int choose =
    ternaryImmediate([](unsigned b, unsigned c, unsigned d) { return (b & c) | (~b & d); });
constexpr int parity =
    ternaryImmediate([](unsigned b, unsigned c, unsigned d) { return b ^ c ^ d; });
constexpr int majority = ternaryImmediate(
    [](unsigned b, unsigned c, unsigned d) { return (b & c) | (b & d) | (c & d); });
// Only x and y matter: ternary<firstTwo>(p, q, q) gives p ^ q, the one XOR the schedule still
// needs after parity has combined three words.
constexpr int firstTwo = ternaryImmediate([](unsigned x, unsigned y, unsigned) { return x ^ y; });
// Steps 0 to 19 use choose, 20 to 39 parity, 40 to 59 majority, and 60 to 79 parity again.
constexpr int functionOfStep(int t) {
    return t < 20 ? choose : t < 40 ? parity : t < 60 ? majority : parity;
}

template <class V, int t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void step(V (&v)[5], V (&w)[16],
                                                      const std::uint32_t* constants) {
    // From step 16 on, slot t % 16 still holds w[t - 16]. It is XORed with w[t - 3], w[t - 8] and
    // w[t - 14], rotated left by one and written back before the step reads w[t % 16] below.
    if constexpr (t >= 16) {
        const V mixed = ternary<parity>(w[(t - 3) % 16], w[(t - 8) % 16], w[(t - 14) % 16]);
        w[t % 16] = rotateLeft<1>(ternary<firstTwo>(mixed, w[t % 16], w[t % 16]));
    }
    const V a = v[wordOf<t, 0>()];
    V& b = v[wordOf<t, 1>()];
    const V c = v[wordOf<t, 2>()];
    const V d = v[wordOf<t, 3>()];
    V& e = v[wordOf<t, 4>()];
    // a, made by the step before, comes in last.
    const V early = add(add(e, w[t % 16]), broadcast<V>(constants[t / 20]));
    // f is taken from b before b is rotated by 30 on the last line; swapping the two lines would
    // feed the rotated b into the function.
    const V f = ternary<functionOfStep(t)>(b, c, d);
    // e now holds the step's new value, which wordOf hands to the next step in the a role.
    e = add(add(early, f), rotateLeft<5>(a));
    b = rotateLeft<30>(b);
}

template <class V, int... t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void steps(V (&v)[5], V (&w)[16],
                                                       const std::uint32_t* constants,
                                                       std::integer_sequence<int, t...>) {
    (step<V, t>(v, w, constants), ...);
}

// ---- AVX2: 8 lanes ----

template <int t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i function8(__m256i b, __m256i c, __m256i d) {
    if constexpr (t < 20) {
        // Choose as d ^ (b & (c ^ d)): where b is 1 this gives c, and where b is 0 it gives d.
        return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    } else if constexpr (t >= 40 && t < 60) {
        // Majority as (b & c) | (d & (b | c)): a bit is set when b and c both are, or when d and
        // either of them is.
        return _mm256_or_si256(_mm256_and_si256(b, c), _mm256_and_si256(d, _mm256_or_si256(b, c)));
    } else {
        // Steps 20 to 39 and 60 to 79 both take this parity branch.
        return _mm256_xor_si256(_mm256_xor_si256(b, c), d);
    }
}

template <int t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void step8(__m256i (&v)[5], __m256i (&w)[16],
                                                     const std::uint32_t* constants) {
    if constexpr (t >= 16) {
        // Four-way XOR of w[t - 3], w[t - 8], w[t - 14] and the old w[t - 16] still in slot t %
        // 16, then a rotation by one.
        const __m256i mixed = _mm256_xor_si256(_mm256_xor_si256(w[(t - 3) % 16], w[(t - 8) % 16]),
                                               _mm256_xor_si256(w[(t - 14) % 16], w[t % 16]));
        w[t % 16] = shiftRotateLeft<1>(mixed);
    }
    const __m256i a = v[wordOf<t, 0>()];
    __m256i& b = v[wordOf<t, 1>()];
    const __m256i c = v[wordOf<t, 2>()];
    const __m256i d = v[wordOf<t, 3>()];
    __m256i& e = v[wordOf<t, 4>()];
    const __m256i early = _mm256_add_epi32(_mm256_add_epi32(e, w[t % 16]),
                                           _mm256_set1_epi32(static_cast<int>(constants[t / 20])));
    e = _mm256_add_epi32(_mm256_add_epi32(early, function8<t>(b, c, d)), shiftRotateLeft<5>(a));
    b = shiftRotateLeft<30>(b);
}

template <int... t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void steps8(__m256i (&v)[5], __m256i (&w)[16],
                                                      const std::uint32_t* constants,
                                                      std::integer_sequence<int, t...>) {
    (step8<t>(v, w, constants), ...);
}

// The kernel for 16 lanes, and for 8 with 256-bit vectors.
template <class V>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void sha1LanesAvx512(std::uint32_t* words,
                                                                 const std::uint8_t* const* blocks,
                                                                 std::size_t count) {
    // 16 lanes for __m512i, 8 for __m256i.
    constexpr int lanes = sizeof(V) / 4;
    V v[5];
    for (int i = 0; i < 5; ++i) std::memcpy(&v[i], words + lanes * i, sizeof(V));
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t* constants = hideConstants(roundConstant);
        V w[16];
        if constexpr (lanes == 16) {
            // Block n of each stream begins 64 * n bytes past that stream's pointer in blocks, and
            // big-endian order gives SHA-1's message words.
            loadWords16<WordOrder::big>(blocks, 64 * n, w);
        } else {
            loadWords8<WordOrder::big>(blocks, 64 * n, w);
        }
        // Kept for the feed-forward after the 80 steps. With a count of zero the loop never runs
        // and the state is written back unchanged.
        const V start[5] = {v[0], v[1], v[2], v[3], v[4]};
        steps(v, w, constants, std::make_integer_sequence<int, 80>{});
        for (int i = 0; i < 5; ++i) v[i] = add(v[i], start[i]);
    }
    for (int i = 0; i < 5; ++i) std::memcpy(words + lanes * i, &v[i], sizeof(V));
}

}  // namespace

KELVASK_TARGET_AVX512 void sha1Lanes16Avx512(std::uint32_t* words,
                                             const std::uint8_t* const* blocks, std::size_t count) {
    sha1LanesAvx512<__m512i>(words, blocks, count);
}

// The same template on 256-bit vectors, giving eight lanes, built for the AVX-512 target.
KELVASK_TARGET_AVX512 void sha1Lanes8Avx512(std::uint32_t* words, const std::uint8_t* const* blocks,
                                            std::size_t count) {
    sha1LanesAvx512<__m256i>(words, blocks, count);
}

// Same state layout and block loop as the template, but through AVX2's own steps8.
KELVASK_TARGET_AVX2 void sha1Lanes8Avx2(std::uint32_t* words, const std::uint8_t* const* blocks,
                                        std::size_t count) {
    __m256i v[5];
    for (int i = 0; i < 5; ++i) {
        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + 8 * i));
    }
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t* constants = hideConstants(roundConstant);
        __m256i w[16];
        loadWords8<WordOrder::big>(blocks, 64 * n, w);
        const __m256i start[5] = {v[0], v[1], v[2], v[3], v[4]};
        steps8(v, w, constants, std::make_integer_sequence<int, 80>{});
        for (int i = 0; i < 5; ++i) v[i] = _mm256_add_epi32(v[i], start[i]);
    }
    for (int i = 0; i < 5; ++i) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + 8 * i), v[i]);
    }
}

}  // namespace kelvask::x86

#endif
