#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Eight RIPEMD streams, one per 32-bit lane of a 256-bit register. AVX2 has
// neither rotates nor ternary logic: a rotation is two shifts and an OR (a
// byte shuffle for whole bytes), and each Boolean function is written in as
// few two-operand steps as it takes.
#include "digest/x86/targets.h"
#define KELVASK_SHARED_TARGET KELVASK_TARGET_AVX2

#include "digest/x86/lane_support.h"
#include "digest/x86/ripemd_lanes.h"

namespace kelvask::x86 {
namespace {

struct Lanes8 {
    using V = __m256i;
    static constexpr unsigned lanes = 8;

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V load(const std::uint32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void store(std::uint32_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V add(V a, V b) {
        return _mm256_add_epi32(a, b);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V broadcast(std::uint32_t k) {
        return _mm256_set1_epi32(static_cast<int>(k));
    }
    template <int s>
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V rotate(V x) {
        if constexpr (s == 8) {
            return _mm256_shuffle_epi8(
                x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1,
                                    2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
        } else {
            return shiftRotateLeft<s>(x);
        }
    }

    // f3 and f5 are each a NOT of two operations: the sum takes away the
    // two operations' result instead and the -1 (a + ~u = a - u - 1) goes
    // into the step's constant.
    template <int function>
    static constexpr std::uint32_t bias = function == 3 || function == 5 ? 0xFFFFFFFFu : 0;
    template <int function>
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V addBoolean(V sum, V x, V y, V z) {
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

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void loadMessage(
        const std::uint8_t* const* rows, V (&x)[16]) {
        loadWords8<WordOrder::little>(rows, 0, x);
    }
};

}  // namespace

KELVASK_TARGET_AVX2 void ripemd128CompressLanesAvx2(std::uint32_t* words,
                                                    const std::uint8_t* const* blocks,
                                                    std::size_t count) {
    ripemdLanes::compressLanes<Lanes8, Ripemd128Shape>(words, blocks, count);
}

KELVASK_TARGET_AVX2 void ripemd160CompressLanesAvx2(std::uint32_t* words,
                                                    const std::uint8_t* const* blocks,
                                                    std::size_t count) {
    ripemdLanes::compressLanes<Lanes8, Ripemd160Shape>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
