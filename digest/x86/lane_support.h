#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/x86/targets.h"

// What the lane kernels share. Their message words: one 64-byte block from
// each lane, loaded a lane at a time and transposed so that vector j holds
// word j of every lane, by unpacks within 128-bit lanes, then 128-bit
// shuffles across them: four stages for 16 lanes, three for 8.

namespace kelvask::x86 {

// The round constants as an address the compiler cannot see through, taken
// again for each block. Otherwise GCC builds each constant from an immediate
// through a general register and a broadcast, two operations on the vector
// ports where a broadcast load uses a load port only; or, with the registers
// short, it hoists all of them out of the loop and spills them.
inline const std::uint32_t* hideConstants(const std::uint32_t* table) {
    __asm__("" : "+r"(table));
    return table;
}

// Byte order of the words as they are read from the block.
enum class WordOrder { little, big };

// The unmasked 512-bit forms pass GCC 12 an undefined source operand, which it
// reports as maybe uninitialised once inlined; the zeroing forms with every
// lane selected compile to the same instructions.
constexpr __mmask16 all16 = 0xFFFF;
constexpr __mmask8 all8 = 0xFF;

// The AVX-512 operations of the 32-bit kernels, on 16 lanes and, through
// AVX-512VL, on 8: the same kernels then serve a worker with half as many
// streams as the wide ones have lanes, and keep their ternary logic and
// rotates, which AVX2 lacks and which make up most of a round.
template <int s>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m512i rotateLeft(__m512i x) {
    return _mm512_maskz_rol_epi32(all16, x, s);
}
template <int s>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m256i rotateLeft(__m256i x) {
    return _mm256_maskz_rol_epi32(all8, x, s);
}
template <int s>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m512i rotateRight(__m512i x) {
    return _mm512_maskz_ror_epi32(all16, x, s);
}
template <int s>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m256i rotateRight(__m256i x) {
    return _mm256_maskz_ror_epi32(all8, x, s);
}
template <int s>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m512i shiftRight(__m512i x) {
    return _mm512_maskz_srli_epi32(all16, x, s);
}
template <int s>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m256i shiftRight(__m256i x) {
    return _mm256_maskz_srli_epi32(all8, x, s);
}
// AVX2 has no rotate: two shifts and an OR.
template <int s>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE __m256i shiftRotateLeft(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

template <int function>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m512i ternary(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi32(a, b, c, function);
}
template <int function>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m256i ternary(__m256i a, __m256i b, __m256i c) {
    return _mm256_ternarylogic_epi32(a, b, c, function);
}
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m512i add(__m512i a, __m512i b) {
    return _mm512_add_epi32(a, b);
}
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
template <class Vector>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE Vector broadcast(std::uint32_t word) {
    if constexpr (sizeof(Vector) == 64) {
        return _mm512_set1_epi32(static_cast<int>(word));
    } else {
        return _mm256_set1_epi32(static_cast<int>(word));
    }
}

KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void transpose16(__m512i (&r)[16]) {
    __m512i t[16];
    for (int i = 0; i < 16; i += 2) {
        t[i] = _mm512_maskz_unpacklo_epi32(all16, r[i], r[i + 1]);
        t[i + 1] = _mm512_maskz_unpackhi_epi32(all16, r[i], r[i + 1]);
    }
    // Now 128-bit lane c of r[4g + k] holds word 4c + k of rows 4g to 4g + 3.
    for (int g = 0; g < 16; g += 4) {
        r[g] = _mm512_maskz_unpacklo_epi64(all8, t[g], t[g + 2]);
        r[g + 1] = _mm512_maskz_unpackhi_epi64(all8, t[g], t[g + 2]);
        r[g + 2] = _mm512_maskz_unpacklo_epi64(all8, t[g + 1], t[g + 3]);
        r[g + 3] = _mm512_maskz_unpackhi_epi64(all8, t[g + 1], t[g + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        const __m512i low01 = _mm512_maskz_shuffle_i32x4(all16, r[k], r[4 + k], 0x44);
        const __m512i high01 = _mm512_maskz_shuffle_i32x4(all16, r[k], r[4 + k], 0xEE);
        const __m512i low23 = _mm512_maskz_shuffle_i32x4(all16, r[8 + k], r[12 + k], 0x44);
        const __m512i high23 = _mm512_maskz_shuffle_i32x4(all16, r[8 + k], r[12 + k], 0xEE);
        t[k] = _mm512_maskz_shuffle_i32x4(all16, low01, low23, 0x88);
        t[4 + k] = _mm512_maskz_shuffle_i32x4(all16, low01, low23, 0xDD);
        t[8 + k] = _mm512_maskz_shuffle_i32x4(all16, high01, high23, 0x88);
        t[12 + k] = _mm512_maskz_shuffle_i32x4(all16, high01, high23, 0xDD);
    }
    for (int j = 0; j < 16; ++j) r[j] = t[j];
}

// The block at `offset` in each of 16 lanes, as x[0..15].
template <WordOrder order>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void loadWords16(const std::uint8_t* const* blocks,
                                                             std::size_t offset, __m512i (&x)[16]) {
    for (int l = 0; l < 16; ++l) x[l] = _mm512_loadu_si512(blocks[l] + offset);
    transpose16(x);
    if constexpr (order == WordOrder::big) {
        // Bytes 3, 2, 1, 0 of each word, and so on.
        const __m512i swap = _mm512_set4_epi32(0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203);
        for (int j = 0; j < 16; ++j) x[j] = _mm512_shuffle_epi8(x[j], swap);
    }
}

KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void transpose8(__m256i* r) {
    __m256i t[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int g = 0; g < 8; g += 4) {
        r[g] = _mm256_unpacklo_epi64(t[g], t[g + 2]);
        r[g + 1] = _mm256_unpackhi_epi64(t[g], t[g + 2]);
        r[g + 2] = _mm256_unpacklo_epi64(t[g + 1], t[g + 3]);
        r[g + 3] = _mm256_unpackhi_epi64(t[g + 1], t[g + 3]);
    }
    for (int k = 0; k < 4; ++k) {
        t[k] = _mm256_permute2x128_si256(r[k], r[4 + k], 0x20);
        t[4 + k] = _mm256_permute2x128_si256(r[k], r[4 + k], 0x31);
    }
    for (int j = 0; j < 8; ++j) r[j] = t[j];
}

// The block at `offset` in each of 8 lanes, as x[0..15]: the two halves of
// the blocks transposed apart.
template <WordOrder order>
KELVASK_TARGET_AVX2 KELVASK_KERNEL_INLINE void loadWords8(const std::uint8_t* const* blocks,
                                                          std::size_t offset, __m256i (&x)[16]) {
    for (int half = 0; half < 2; ++half) {
        for (int l = 0; l < 8; ++l) {
            x[8 * half + l] = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(blocks[l] + offset + 32 * half));
        }
        transpose8(x + 8 * half);
    }
    if constexpr (order == WordOrder::big) {
        const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                              3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        for (int j = 0; j < 16; ++j) x[j] = _mm256_shuffle_epi8(x[j], swap);
    }
}

}  // namespace kelvask::x86
