#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

// Four SHA-512 streams, one per 64-bit lane of a 256-bit register. AVX2 has
// no 64-bit rotate: each is two shifts and an OR, or one byte shuffle for a
// whole number of bytes. Being 256-bit operations only, the kernel also runs
// on 32-bit x86, where it has eight vector registers and spills.
#include "digest/x86/targets.h"
#define KELVASK_SHARED_TARGET KELVASK_TARGET_AVX2

#include "digest/x86/sha512_lanes.h"

namespace kelvask::x86 {
namespace {

struct Lanes4x64 {
    using V = __m256i;
    static constexpr unsigned lanes = 4;

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V load(const std::uint64_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void store(std::uint64_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V add(V a, V b) {
        return _mm256_add_epi64(a, b);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V broadcast(std::uint64_t k) {
        return _mm256_set1_epi64x(static_cast<long long>(k));
    }
    template <int n>
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V rotr(V x) {
        if constexpr (n == 8) {
            return _mm256_shuffle_epi8(
                x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,  //
                                    1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
        } else {
            return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
        }
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V xor3(V x, V y, V z) {
        return _mm256_xor_si256(_mm256_xor_si256(x, y), z);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V bigSigma0(V x) {
        return xor3(rotr<28>(x), rotr<34>(x), rotr<39>(x));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V bigSigma1(V x) {
        return xor3(rotr<14>(x), rotr<18>(x), rotr<41>(x));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V smallSigma0(V x) {
        return xor3(rotr<1>(x), rotr<8>(x), _mm256_srli_epi64(x, 7));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V smallSigma1(V x) {
        return xor3(rotr<19>(x), rotr<61>(x), _mm256_srli_epi64(x, 6));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V choose(V e, V f, V g) {
        return _mm256_xor_si256(_mm256_and_si256(_mm256_xor_si256(f, g), e), g);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V majority(V a, V b, V c) {
        return _mm256_or_si256(_mm256_and_si256(_mm256_or_si256(a, b), c), _mm256_and_si256(a, b));
    }

    // Rows l (lane l's words 4i..4i+3), byte-swapped, to columns: interleave
    // words, then 128-bit halves.
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void loadMessage(
        const std::uint8_t* const* rows, V* x) {
        const V bigEndian =
            _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                             7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        for (int i = 0; i < 4; ++i) {
            V r[4];
            for (int l = 0; l < 4; ++l) {
                r[l] = _mm256_shuffle_epi8(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[l] + 32 * i)),
                    bigEndian);
            }
            // Half q: word 2q + j of rows 0, 1 (t[j]) and of rows 2, 3 (t[2 + j]).
            const V t0 = _mm256_unpacklo_epi64(r[0], r[1]);
            const V t1 = _mm256_unpackhi_epi64(r[0], r[1]);
            const V t2 = _mm256_unpacklo_epi64(r[2], r[3]);
            const V t3 = _mm256_unpackhi_epi64(r[2], r[3]);
            x[4 * i + 0] = _mm256_permute2x128_si256(t0, t2, 0x20);
            x[4 * i + 1] = _mm256_permute2x128_si256(t1, t3, 0x20);
            x[4 * i + 2] = _mm256_permute2x128_si256(t0, t2, 0x31);
            x[4 * i + 3] = _mm256_permute2x128_si256(t1, t3, 0x31);
        }
    }
};

}  // namespace

KELVASK_TARGET_AVX2 void sha512CompressLanesAvx2(std::uint64_t* words,
                                                 const std::uint8_t* const* blocks,
                                                 std::size_t count) {
    sha512Lanes::compressLanes<Lanes4x64>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
