#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Eight RIPEMD streams, one per 32-bit lane of a 256-bit register. AVX2 has
// neither rotates nor ternary logic: a rotation is two shifts and an OR (a
// byte shuffle for whole bytes), and each Boolean function is written in as
// few two-operand steps as it takes.
#define KELVASK_LANES_TARGET __attribute__((target("avx2")))
#define KELVASK_LANES_INLINE KELVASK_LANES_TARGET inline __attribute__((always_inline))

#include "digest/x86/ripemd_lanes.h"

namespace kelvask::x86 {
namespace {

struct Lanes8 {
    using V = __m256i;
    static constexpr unsigned lanes = 8;

    static KELVASK_LANES_INLINE V load(const std::uint32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static KELVASK_LANES_INLINE void store(std::uint32_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static KELVASK_LANES_INLINE V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static KELVASK_LANES_INLINE V broadcast(std::uint32_t k) {
        return _mm256_set1_epi32(static_cast<int>(k));
    }
    template <int s>
    static KELVASK_LANES_INLINE V rotate(V x) {
        if constexpr (s == 8) {
            return _mm256_shuffle_epi8(
                x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1,
                                    2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
        } else {
            return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
        }
    }

    // f3 and f5 are each a NOT of two operations: the sum takes away the
    // two operations' result instead and the -1 (a + ~u = a - u - 1) goes
    // into the step's constant.
    template <int function>
    static constexpr std::uint32_t bias = function == 3 || function == 5 ? 0xFFFFFFFFu : 0;
    template <int function>
    static KELVASK_LANES_INLINE V addBoolean(V sum, V x, V y, V z) {
        if constexpr (function == 1) {
            return _mm256_add_epi32(sum, _mm256_xor_si256(_mm256_xor_si256(y, z), x));
        } else if constexpr (function == 2) {
            // (x & y) | (~x & z)
            return _mm256_add_epi32(
                sum, _mm256_or_si256(_mm256_and_si256(x, y), _mm256_andnot_si256(x, z)));
        } else if constexpr (function == 3) {
            // (x | ~y) ^ z = ~((~x & y) ^ z)
            return _mm256_sub_epi32(sum, _mm256_xor_si256(_mm256_andnot_si256(x, y), z));
        } else if constexpr (function == 4) {
            // (x & z) | (y & ~z)
            return _mm256_add_epi32(
                sum, _mm256_or_si256(_mm256_and_si256(x, z), _mm256_andnot_si256(z, y)));
        } else {
            // x ^ (y | ~z) = ~(x ^ (~y & z))
            return _mm256_sub_epi32(sum, _mm256_xor_si256(_mm256_andnot_si256(y, z), x));
        }
    }

    // Rows l (words 0-7 and 8-15 of lane l) to columns: interleave words,
    // then pairs, then 128-bit halves.
    static KELVASK_LANES_INLINE void transpose(const V (&r)[8], V* x) {
        V t[8];
        for (int k = 0; k < 4; ++k) {
            t[2 * k] = _mm256_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
            t[2 * k + 1] = _mm256_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
        }
        // s[4k + j]: half q holds word 4q + j of rows 4k..4k+3.
        V s[8];
        for (int k = 0; k < 2; ++k) {
            s[4 * k + 0] = _mm256_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
            s[4 * k + 1] = _mm256_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
            s[4 * k + 2] = _mm256_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
            s[4 * k + 3] = _mm256_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            x[j] = _mm256_permute2x128_si256(s[j], s[4 + j], 0x20);
            x[4 + j] = _mm256_permute2x128_si256(s[j], s[4 + j], 0x31);
        }
    }

    static KELVASK_LANES_INLINE void loadMessage(const std::uint8_t* const* rows, V (&x)[16]) {
        for (int half = 0; half < 2; ++half) {
            V r[8];
            for (int l = 0; l < 8; ++l) {
                r[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[l] + 32 * half));
            }
            transpose(r, x + 8 * half);
        }
    }
};

}  // namespace

KELVASK_LANES_TARGET void ripemd128CompressLanesAvx2(std::uint32_t* words,
                                                     const std::uint8_t* const* blocks,
                                                     std::size_t count) {
    ripemdLanes::compressLanes<Lanes8, Ripemd128Shape>(words, blocks, count);
}

KELVASK_LANES_TARGET void ripemd160CompressLanesAvx2(std::uint32_t* words,
                                                     const std::uint8_t* const* blocks,
                                                     std::size_t count) {
    ripemdLanes::compressLanes<Lanes8, Ripemd160Shape>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
