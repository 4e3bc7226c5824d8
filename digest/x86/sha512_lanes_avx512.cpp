/*
 * Runs eight independent SHA-512 streams at once, one per 64-bit lane of a 512-bit register, by
 * instantiating sha512_lanes.h's compressLanes with Lanes8x64 as its vector operations. For each
 * block, compressLanes calls loadMessage, which byte-swaps every stream's next 128 bytes and
 * transposes them so vector i holds message word i of every stream. From there the schedule and
 * rounds use only lane-wise adds, rotates, shifts and ternary logic.
 */
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "digest/x86/ternary.h"

// Eight SHA-512 streams, one per 64-bit lane of a 512-bit register: Ch and
// Maj one ternary-logic instruction each, each sigma three 64-bit rotates or
// shifts and one three-way XOR.
#include "digest/x86/targets.h"
// Defined before the include because sha512_lanes.h marks round and compressLanes with it, so they
// are compiled for AVX-512.
#define KELVASK_SHARED_TARGET KELVASK_TARGET_AVX512

#include "digest/x86/sha512_lanes.h"

namespace kelvask::x86 {
namespace {

struct Lanes8x64 {
    using V = __m512i;
    // Sets how many block pointers compressLanes follows and its state stride: state word i of
    // stream l is words[8 * i + l].
    static constexpr unsigned lanes = 8;
    // GCC 12's unmasked forms of rotates, shifts and shuffles start from an
    // uninitialised vector and warn wherever they are inlined; the zero-masked
    // forms with every lane selected are the same instructions.
    static constexpr __mmask8 every = 0xFF;

    // Each immediate makes _mm512_ternarylogic_epi64 apply its lambda bitwise to the three
    // operands, in the order the lambda names them.
    static constexpr int xor3 =
        ternaryImmediate([](unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; });
    // choose passes e, f, g in this order: each bit comes from f where e has 1, and from g where e
    // has 0.
    static constexpr int chooseImmediate =
        ternaryImmediate([](unsigned e, unsigned f, unsigned g) { return (e & f) ^ (~e & g); });
    static constexpr int majorityImmediate = ternaryImmediate(
        [](unsigned a, unsigned b, unsigned c) { return (a & b) ^ (a & c) ^ (b & c); });

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V load(const std::uint64_t* p) {
        return _mm512_loadu_si512(p);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void store(std::uint64_t* p, V v) {
        _mm512_storeu_si512(p, v);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V add(V a, V b) {
        return _mm512_add_epi64(a, b);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V broadcast(std::uint64_t k) {
        return _mm512_set1_epi64(static_cast<long long>(k));
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V bigSigma0(V x) {
        return _mm512_ternarylogic_epi64(_mm512_maskz_ror_epi64(every, x, 28),
                                         _mm512_maskz_ror_epi64(every, x, 34),
                                         _mm512_maskz_ror_epi64(every, x, 39), xor3);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V bigSigma1(V x) {
        return _mm512_ternarylogic_epi64(_mm512_maskz_ror_epi64(every, x, 14),
                                         _mm512_maskz_ror_epi64(every, x, 18),
                                         _mm512_maskz_ror_epi64(every, x, 41), xor3);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V smallSigma0(V x) {
        return _mm512_ternarylogic_epi64(_mm512_maskz_ror_epi64(every, x, 1),
                                         _mm512_maskz_ror_epi64(every, x, 8),
                                         _mm512_maskz_srli_epi64(every, x, 7), xor3);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V smallSigma1(V x) {
        return _mm512_ternarylogic_epi64(_mm512_maskz_ror_epi64(every, x, 19),
                                         _mm512_maskz_ror_epi64(every, x, 61),
                                         _mm512_maskz_srli_epi64(every, x, 6), xor3);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V choose(V e, V f, V g) {
        return _mm512_ternarylogic_epi64(e, f, g, chooseImmediate);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE V majority(V a, V b, V c) {
        return _mm512_ternarylogic_epi64(a, b, c, majorityImmediate);
    }

    // Row l of each half (lane l's words 0-7 or 8-15), byte-swapped, to
    // column l: interleave words, then 128-bit quarters twice.
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void loadMessage(
        const std::uint8_t* const* rows, V* x) {
        // Broadcast to every 128-bit quarter because the byte shuffle indexes only within a
        // quarter.
        const V bigEndian = _mm512_maskz_broadcast_i32x4(
            0xFFFF, _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8));
        // Half 0 reads bytes 0-63 of each block (message words 0-7); half 1 reads bytes 64-127
        // (words 8-15).
        for (int half = 0; half < 2; ++half) {
            V t[8];
            // Rows are paired as (0, 1), (2, 3), (4, 5), (6, 7): t[2k] ends up with the even words
            // of rows 2k and 2k + 1, and t[2k + 1] with the odd ones.
            for (int k = 0; k < 4; ++k) {
                const V even =
                    _mm512_shuffle_epi8(_mm512_loadu_si512(rows[2 * k] + 64 * half), bigEndian);
                const V odd =
                    _mm512_shuffle_epi8(_mm512_loadu_si512(rows[2 * k + 1] + 64 * half), bigEndian);
                // Quarter q: word 2q + j of rows 2k and 2k + 1.
                t[2 * k] = _mm512_maskz_unpacklo_epi64(every, even, odd);
                t[2 * k + 1] = _mm512_maskz_unpackhi_epi64(every, even, odd);
            }
            V* out = x + 8 * half;
            for (int j = 0; j < 2; ++j) {
                // 0x44 keeps quarters 0-1 of each input and 0xEE quarters 2-3. So low01 holds
                // words j and 2 + j of rows 0-3, high01 holds words 4 + j and 6 + j, and low23 and
                // high23 do the same for rows 4-7.
                const V low01 = _mm512_maskz_shuffle_i64x2(every, t[j], t[2 + j], 0x44);
                const V high01 = _mm512_maskz_shuffle_i64x2(every, t[j], t[2 + j], 0xEE);
                const V low23 = _mm512_maskz_shuffle_i64x2(every, t[4 + j], t[6 + j], 0x44);
                const V high23 = _mm512_maskz_shuffle_i64x2(every, t[4 + j], t[6 + j], 0xEE);
                // 0x88 takes quarters 0 and 2 of each input and 0xDD quarters 1 and 3, leaving one
                // word of all eight rows in lane order. For j = 0: out[0] is word 0 of rows 0-7,
                // out[2] word 2, out[4] word 4, out[6] word 6.
                out[j] = _mm512_maskz_shuffle_i64x2(every, low01, low23, 0x88);
                out[2 + j] = _mm512_maskz_shuffle_i64x2(every, low01, low23, 0xDD);
                out[4 + j] = _mm512_maskz_shuffle_i64x2(every, high01, high23, 0x88);
                out[6 + j] = _mm512_maskz_shuffle_i64x2(every, high01, high23, 0xDD);
            }
        }
    }
};

}  // namespace

// blocks holds eight stream pointers, and each stream supplies count consecutive 128-byte blocks.
KELVASK_TARGET_AVX512 void sha512CompressLanesAvx512(std::uint64_t* words,
                                                     const std::uint8_t* const* blocks,
                                                     std::size_t count) {
    sha512Lanes::compressLanes<Lanes8x64>(words, blocks, count);
}

}  // namespace kelvask::x86

#endif
