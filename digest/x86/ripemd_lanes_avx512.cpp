#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/x86/ternary.h"

// Sixteen RIPEMD streams, one per 32-bit lane of a 512-bit register: each
// Boolean function one ternary-logic instruction, each rotation one rotate.
#include "digest/x86/targets.h"
#define KELVASK_SHARED_TARGET KELVASK_TARGET_AVX512

#include "digest/x86/lane_support.h"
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

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V load(const std::uint32_t* p) {
        return _mm512_loadu_si512(p);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void store(std::uint32_t* p, V v) {
        _mm512_storeu_si512(p, v);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V add(V a, V b) {
        return _mm512_add_epi32(a, b);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V broadcast(std::uint32_t k) {
        return _mm512_set1_epi32(static_cast<int>(k));
    }
    template <int s>
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V rotate(V x) {
        return _mm512_maskz_rol_epi32(every, x, s);
    }

    template <int function>
    static constexpr std::uint32_t bias = 0;
    template <int function>
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V addBoolean(V sum, V x, V y, V z) {
        constexpr int immediate = ternaryImmediate([](unsigned a, unsigned b, unsigned c) {
            return ripemdLanes::boolean(function, a, b, c);
        });
        return _mm512_add_epi32(sum, _mm512_ternarylogic_epi32(x, y, z, immediate));
    }

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void loadMessage(
        const std::uint8_t* const* rows, V (&x)[16]) {
        loadWords16<WordOrder::little>(rows, 0, x);
    }
};

}  // namespace

KELVASK_TARGET_AVX512 void ripemd128CompressLanesAvx512(std::uint32_t* words,
                                                        const std::uint8_t* const* blocks,
                                                        std::size_t count) {
    ripemdLanes::compressLanes<Lanes16, Ripemd128Shape>(words, blocks, count);
}

KELVASK_TARGET_AVX512 void ripemd160CompressLanesAvx512(std::uint32_t* words,
                                                        const std::uint8_t* const* blocks,
                                                        std::size_t count) {
    ripemdLanes::compressLanes<Lanes16, Ripemd160Shape>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
