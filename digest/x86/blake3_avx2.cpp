/*
 * Compresses eight BLAKE3 inputs at once, one per 32-bit lane of the AVX2 registers, each through
 * `blocks` successive 64-byte blocks starting from the IV. Each block's sixteen words are loaded
 * across the lanes. Seven rounds of column and diagonal mixes follow, and the state's halves fold
 * back into the chaining value before the next block. At the end the eight chaining-value vectors
 * are transposed to 32 bytes per lane.
 */
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "digest/x86/blake3_many.h"
#include "digest/x86/lane_support.h"

namespace kelvask::x86 {
namespace {

using namespace blake3many;

KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i add8(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}

// AVX2 has no rotate: the byte-sized ones are byte shuffles, the others two
// shifts and an OR.
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i rotateBytes(__m256i x, __m256i order) {
    return _mm256_shuffle_epi8(x, order);
}
template <int s>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i rotateRight8(__m256i x) {
    // Right rotation by s for s from 1 to 31: for s = 12, x >> 12 keeps the high 20 bits and x <<
    // 20 brings the low 12 to the top.
    return _mm256_or_si256(_mm256_srli_epi32(x, s), _mm256_slli_epi32(x, 32 - s));
}

struct ByteRotations {
    __m256i by16;
    __m256i by8;
};

// One quarter-round on state vectors a, b, c and d with message words x and y, in every lane at
// once.
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void mix(__m256i (&v)[16], int a, int b, int c, int d,
                                                   __m256i x, __m256i y,
                                                   const ByteRotations& rotations) {
    v[a] = add8(add8(v[a], v[b]), x);
    v[d] = rotateBytes(_mm256_xor_si256(v[d], v[a]), rotations.by16);
    v[c] = add8(v[c], v[d]);
    v[b] = rotateRight8<12>(_mm256_xor_si256(v[b], v[c]));
    v[a] = add8(add8(v[a], v[b]), y);
    v[d] = rotateBytes(_mm256_xor_si256(v[d], v[a]), rotations.by8);
    v[c] = add8(v[c], v[d]);
    v[b] = rotateRight8<7>(_mm256_xor_si256(v[b], v[c]));
}

// Round r reads message word schedule[r][i] where round 0 reads word i, so m is never permuted;
// the first four mixes take columns, the last four diagonals.
template <int r>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void round(__m256i (&v)[16], const __m256i (&m)[16],
                                                     const ByteRotations& rotations) {
    constexpr auto& s = schedule[r];
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]], rotations);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]], rotations);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]], rotations);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]], rotations);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]], rotations);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]], rotations);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]], rotations);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]], rotations);
}

}  // namespace

KELVASK_TARGET_AVX2 void blake3Many8Avx2(const std::uint8_t* const* inputs, std::size_t blocks,
                                         std::uint64_t counter, std::uint32_t counterStep,
                                         std::uint32_t flags, std::uint32_t startFlag,
                                         std::uint32_t endFlag, std::uint8_t* out) {
    // Lane l counts counter + l * counterStep, and the same count goes into every block of that
    // lane.
    const Counters<8> counters(counter, counterStep);
    const __m256i counterLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(counters.low));
    const __m256i counterHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(counters.high));
    // Rotations right by 16 and 8: output byte 0 of each word takes input byte 2, or 1. The
    // shuffle stays inside each 128-bit half, so the sixteen entries repeat.
    const ByteRotations rotations{
        _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                         5, 10, 11, 8, 9, 14, 15, 12, 13),
        _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7,
                         4, 9, 10, 11, 8, 13, 14, 15, 12)};
    __m256i h[8];
    for (int j = 0; j < 8; ++j) h[j] = _mm256_set1_epi32(static_cast<int>(iv[j]));
    for (std::size_t b = 0; b < blocks; ++b) {
        __m256i m[16];
        loadWords8<WordOrder::little>(inputs, 64 * b, m);
        // startFlag goes only on block 0 and endFlag only on the last, so a single block takes
        // both; with blocks == 0 each lane's output is the IV.
        const std::uint32_t blockFlags =
            flags | (b == 0 ? startFlag : 0u) | (b + 1 == blocks ? endFlag : 0u);
        __m256i v[16];
        for (int j = 0; j < 8; ++j) v[j] = h[j];
        for (int j = 0; j < 4; ++j) v[8 + j] = _mm256_set1_epi32(static_cast<int>(iv[j]));
        v[12] = counterLow;
        v[13] = counterHigh;
        v[14] = _mm256_set1_epi32(64);
        v[15] = _mm256_set1_epi32(static_cast<int>(blockFlags));
        round<0>(v, m, rotations);
        round<1>(v, m, rotations);
        round<2>(v, m, rotations);
        round<3>(v, m, rotations);
        round<4>(v, m, rotations);
        round<5>(v, m, rotations);
        round<6>(v, m, rotations);
        // The next chaining value is the XOR of the state's two halves.
        for (int j = 0; j < 8; ++j) h[j] = _mm256_xor_si256(v[j], v[j + 8]);
    }
    // The aligned store needs 32-byte alignment; storeRows then gathers each lane's eight words.
    alignas(32) std::uint32_t columns[8][8];
    for (int j = 0; j < 8; ++j) _mm256_store_si256(reinterpret_cast<__m256i*>(columns[j]), h[j]);
    storeRows<8>(columns, out);
}

}  // namespace kelvask::x86

#endif
