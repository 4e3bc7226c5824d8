#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/x86/ternary.h"

// Sixteen RIPEMD streams, one per 32-bit lane of a 512-bit register: each
// Boolean function one ternary-logic instruction, each rotation one rotate.
#define KELVASK_LANES_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))
#define KELVASK_LANES_INLINE KELVASK_LANES_TARGET inline __attribute__((always_inline))

#include "digest/x86/ripemd_lanes.h"

namespace kelvask::x86 {
namespace {

struct Lanes16 {
    using V = __m512i;
    static constexpr unsigned lanes = 16;
    // GCC 12's unmasked forms of rotates and shuffles start from an
    // uninitialised vector and warn wherever they are inlined; the zero-masked
    // forms with every lane selected are the same instructions.
    static constexpr __mmask16 every = 0xFFFF;
    static constexpr __mmask8 everyPair = 0xFF;  // as 64-bit lanes

    static KELVASK_LANES_INLINE V load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
    static KELVASK_LANES_INLINE void store(std::uint32_t* p, V v) { _mm512_storeu_si512(p, v); }
    static KELVASK_LANES_INLINE V add(V a, V b) { return _mm512_add_epi32(a, b); }
    static KELVASK_LANES_INLINE V broadcast(std::uint32_t k) {
        return _mm512_set1_epi32(static_cast<int>(k));
    }
    template <int s>
    static KELVASK_LANES_INLINE V rotate(V x) {
        return _mm512_maskz_rol_epi32(every, x, s);
    }

    template <int function>
    static constexpr std::uint32_t bias = 0;
    template <int function>
    static KELVASK_LANES_INLINE V addBoolean(V sum, V x, V y, V z) {
        constexpr int immediate = ternaryImmediate([](unsigned a, unsigned b, unsigned c) {
            return ripemdLanes::boolean(function, a, b, c);
        });
        return _mm512_add_epi32(sum, _mm512_ternarylogic_epi32(x, y, z, immediate));
    }

    // Row l (lane l's sixteen words) to column l: interleave words, then
    // pairs, then 128-bit quarters twice.
    static KELVASK_LANES_INLINE void loadMessage(const std::uint8_t* const* rows, V (&x)[16]) {
        V r[16];
        for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(rows[l]);
        V t[16];
        for (int k = 0; k < 8; ++k) {
            t[2 * k] = _mm512_maskz_unpacklo_epi32(every, r[2 * k], r[2 * k + 1]);
            t[2 * k + 1] = _mm512_maskz_unpackhi_epi32(every, r[2 * k], r[2 * k + 1]);
        }
        // s[4k + j]: quarter q holds word 4q + j of rows 4k..4k+3.
        V s[16];
        for (int k = 0; k < 4; ++k) {
            s[4 * k + 0] = _mm512_maskz_unpacklo_epi64(everyPair, t[4 * k], t[4 * k + 2]);
            s[4 * k + 1] = _mm512_maskz_unpackhi_epi64(everyPair, t[4 * k], t[4 * k + 2]);
            s[4 * k + 2] = _mm512_maskz_unpacklo_epi64(everyPair, t[4 * k + 1], t[4 * k + 3]);
            s[4 * k + 3] = _mm512_maskz_unpackhi_epi64(everyPair, t[4 * k + 1], t[4 * k + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            const V low01 = _mm512_maskz_shuffle_i32x4(every, s[j], s[4 + j], 0x44);
            const V high01 = _mm512_maskz_shuffle_i32x4(every, s[j], s[4 + j], 0xEE);
            const V low23 = _mm512_maskz_shuffle_i32x4(every, s[8 + j], s[12 + j], 0x44);
            const V high23 = _mm512_maskz_shuffle_i32x4(every, s[8 + j], s[12 + j], 0xEE);
            x[j] = _mm512_maskz_shuffle_i32x4(every, low01, low23, 0x88);
            x[4 + j] = _mm512_maskz_shuffle_i32x4(every, low01, low23, 0xDD);
            x[8 + j] = _mm512_maskz_shuffle_i32x4(every, high01, high23, 0x88);
            x[12 + j] = _mm512_maskz_shuffle_i32x4(every, high01, high23, 0xDD);
        }
    }
};

}  // namespace

KELVASK_LANES_TARGET void ripemd128CompressLanesAvx512(std::uint32_t* words,
                                                       const std::uint8_t* const* blocks,
                                                       std::size_t count) {
    ripemdLanes::compressLanes<Lanes16, Ripemd128Shape>(words, blocks, count);
}

KELVASK_LANES_TARGET void ripemd160CompressLanesAvx512(std::uint32_t* words,
                                                       const std::uint8_t* const* blocks,
                                                       std::size_t count) {
    ripemdLanes::compressLanes<Lanes16, Ripemd160Shape>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
