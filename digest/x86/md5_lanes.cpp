#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <utility>

#include "digest/x86/lane_support.h"
#include "digest/x86/md5_steps.h"
#include "digest/x86/ternary.h"

// MD5 on independent streams, one per 32-bit lane. Each step is still a serial
// chain through b, now for all lanes at once. With AVX2 that chain (six
// operations) bounds a set of 8 lanes, not the ports, so the 16-lane form
// runs two sets side by side: 5.6 GB/s against 3.7 (bench/kelvask_bench.cpp,
// "lanes"). With AVX-512 one set of 16 nearly fills the two 512-bit ports
// already; two sets side by side measured 1-2% faster, not worth asking for
// 32 streams at once, so only one set is offered.
namespace kelvask::x86 {
namespace {

// ---- AVX-512: 16 lanes per set of vectors ----

// a = b + ((a + X[k] + T[i] + fn(b, c, d)) <<< s); roles rotate instead of
// values: step t updates word (0 - t) mod 4.
template <int t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void step16(__m512i (&v)[4], const __m512i* x,
                                                        const std::uint32_t* constants) {
    __m512i& a = v[(64 - t) % 4];
    const __m512i b = v[(65 - t) % 4];
    const __m512i c = v[(66 - t) % 4];
    const __m512i d = v[(67 - t) % 4];
    __m512i early = _mm512_add_epi32(_mm512_add_epi32(a, x[messageIndex[t]]),
                                     _mm512_set1_epi32(static_cast<int>(constants[t])));
    // Left alone, GCC adds the sum after f, one more operation after b.
    __asm__("" : "+v"(early));
    constexpr int function = functionOfStep(t);
    constexpr int s = rotation[t];
    const __m512i f = _mm512_ternarylogic_epi32(c, b, d, function);
    a = _mm512_add_epi32(b, rotateLeft<s>(_mm512_add_epi32(early, f)));
}

// One block in each of `sets` independent sets of 16 lanes, step by step
// in turn, so that one set's chain runs while the other's waits.
template <int t, int sets>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void stepSets16(__m512i (&v)[sets][4],
                                                            const __m512i (&x)[sets][16],
                                                            const std::uint32_t* constants) {
    for (int s = 0; s < sets; ++s) step16<t>(v[s], x[s], constants);
}

template <int sets, int... t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void steps16(__m512i (&v)[sets][4],
                                                         const __m512i (&x)[sets][16],
                                                         const std::uint32_t* constants,
                                                         std::integer_sequence<int, t...>) {
    (stepSets16<t, sets>(v, x, constants), ...);
}

template <int sets>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void run16(std::uint32_t* words,
                                                       const std::uint8_t* const* blocks,
                                                       std::size_t count) {
    constexpr int lanes = 16 * sets;
    __m512i v[sets][4];
    for (int s = 0; s < sets; ++s) {
        for (int w = 0; w < 4; ++w) v[s][w] = _mm512_loadu_si512(words + w * lanes + 16 * s);
    }
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t* constants = hideConstants(additive);
        __m512i x[sets][16];
        for (int s = 0; s < sets; ++s)
            loadWords16<WordOrder::little>(blocks + 16 * s, 64 * n, x[s]);
        __m512i start[sets][4];
        for (int s = 0; s < sets; ++s) {
            for (int w = 0; w < 4; ++w) start[s][w] = v[s][w];
        }
        steps16<sets>(v, x, constants, std::make_integer_sequence<int, 64>{});
        for (int s = 0; s < sets; ++s) {
            for (int w = 0; w < 4; ++w) v[s][w] = _mm512_add_epi32(v[s][w], start[s][w]);
        }
    }
    for (int s = 0; s < sets; ++s) {
        for (int w = 0; w < 4; ++w) _mm512_storeu_si512(words + w * lanes + 16 * s, v[s][w]);
    }
}

// ---- AVX2: 8 lanes ----

// The functions in forms where b, the word the previous step made, meets
// only the last two operations (one for H); the rest is ready before it.
template <int t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i function8(__m256i b, __m256i c, __m256i d) {
    if constexpr (t < 16) {
        return _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
    } else if constexpr (t < 32) {
        return _mm256_or_si256(_mm256_and_si256(b, d), _mm256_andnot_si256(d, c));
    } else if constexpr (t < 48) {
        return _mm256_xor_si256(b, _mm256_xor_si256(c, d));
    } else {
        const __m256i notD = _mm256_xor_si256(d, _mm256_set1_epi32(-1));
        return _mm256_xor_si256(c, _mm256_or_si256(b, notD));
    }
}

template <int t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void step8(__m256i (&v)[4], const __m256i* x,
                                                     const std::uint32_t* constants) {
    __m256i& a = v[(64 - t) % 4];
    const __m256i b = v[(65 - t) % 4];
    const __m256i c = v[(66 - t) % 4];
    const __m256i d = v[(67 - t) % 4];
    const __m256i early = _mm256_add_epi32(_mm256_add_epi32(a, x[messageIndex[t]]),
                                           _mm256_set1_epi32(static_cast<int>(constants[t])));
    const __m256i sum = _mm256_add_epi32(early, function8<t>(b, c, d));
    __m256i rotated;
    if constexpr (rotation[t] == 16) {
        // A whole number of bytes: one shuffle instead of two shifts and an OR.
        const __m256i swapHalves =
            _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                             4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
        rotated = _mm256_shuffle_epi8(sum, swapHalves);
    } else {
        rotated = shiftRotateLeft<rotation[t]>(sum);
    }
    a = _mm256_add_epi32(b, rotated);
}

template <int t, int sets>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void stepSets8(__m256i (&v)[sets][4],
                                                         const __m256i (&x)[sets][16],
                                                         const std::uint32_t* constants) {
    for (int s = 0; s < sets; ++s) step8<t>(v[s], x[s], constants);
}

template <int sets, int... t>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void steps8(__m256i (&v)[sets][4],
                                                      const __m256i (&x)[sets][16],
                                                      const std::uint32_t* constants,
                                                      std::integer_sequence<int, t...>) {
    (stepSets8<t, sets>(v, x, constants), ...);
}

template <int sets>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void run8(std::uint32_t* words,
                                                    const std::uint8_t* const* blocks,
                                                    std::size_t count) {
    constexpr int lanes = 8 * sets;
    __m256i v[sets][4];
    for (int s = 0; s < sets; ++s) {
        for (int w = 0; w < 4; ++w) {
            v[s][w] =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + w * lanes + 8 * s));
        }
    }
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t* constants = hideConstants(additive);
        __m256i x[sets][16];
        for (int s = 0; s < sets; ++s) loadWords8<WordOrder::little>(blocks + 8 * s, 64 * n, x[s]);
        __m256i start[sets][4];
        for (int s = 0; s < sets; ++s) {
            for (int w = 0; w < 4; ++w) start[s][w] = v[s][w];
        }
        steps8<sets>(v, x, constants, std::make_integer_sequence<int, 64>{});
        for (int s = 0; s < sets; ++s) {
            for (int w = 0; w < 4; ++w) v[s][w] = _mm256_add_epi32(v[s][w], start[s][w]);
        }
    }
    for (int s = 0; s < sets; ++s) {
        for (int w = 0; w < 4; ++w) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(words + w * lanes + 8 * s), v[s][w]);
        }
    }
}

}  // namespace

KELVASK_TARGET_AVX512 void md5Lanes16Avx512(std::uint32_t* words, const std::uint8_t* const* blocks,
                                            std::size_t count) {
    run16<1>(words, blocks, count);
}

KELVASK_TARGET_AVX2 void md5Lanes8Avx2(std::uint32_t* words, const std::uint8_t* const* blocks,
                                       std::size_t count) {
    run8<1>(words, blocks, count);
}

KELVASK_TARGET_AVX2 void md5Lanes16Avx2(std::uint32_t* words, const std::uint8_t* const* blocks,
                                        std::size_t count) {
    run8<2>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
