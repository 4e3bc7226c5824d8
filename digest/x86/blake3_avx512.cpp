/*
 * Compresses sixteen BLAKE3 inputs at once, one per 32-bit lane of a 512-bit register, each
 * through `blocks` 64-byte blocks from the IV. Each round takes its message words by the shared
 * schedule. The final chaining values are transposed to 32 bytes per lane in lane order. The
 * rotations come from rotateRight, so no shuffle masks are carried through the mixes.
 */
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "digest/x86/blake3_many.h"
#include "digest/x86/lane_support.h"

namespace kelvask::x86 {
namespace {

using namespace blake3many;

KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE __m512i xorOf(__m512i a, __m512i b) {
    return _mm512_xor_si512(a, b);
}

// Quarter-round with right rotations by 16, 12, 8 and 7, in every lane at once.
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void mix(__m512i (&v)[16], int a, int b, int c, int d,
                                                     __m512i x, __m512i y) {
    v[a] = add(add(v[a], v[b]), x);
    v[d] = rotateRight<16>(xorOf(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rotateRight<12>(xorOf(v[b], v[c]));
    v[a] = add(add(v[a], v[b]), y);
    v[d] = rotateRight<8>(xorOf(v[d], v[a]));
    v[c] = add(v[c], v[d]);
    v[b] = rotateRight<7>(xorOf(v[b], v[c]));
}

// The columns' four mixes, then the diagonals', each set spelled out so that
// the independent mixes interleave.
template <int r>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void round(__m512i (&v)[16], const __m512i (&m)[16]) {
    constexpr auto& s = schedule[r];
    mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

}  // namespace

KELVASK_TARGET_AVX512 void blake3Many16Avx512(const std::uint8_t* const* inputs, std::size_t blocks,
                                              std::uint64_t counter, std::uint32_t counterStep,
                                              std::uint32_t flags, std::uint32_t startFlag,
                                              std::uint32_t endFlag, std::uint8_t* out) {
    // Counter 32 with step 1 gives lanes 32 to 47, each 64-bit count split into its low and high
    // words for v[12] and v[13].
    const Counters<16> counters(counter, counterStep);
    const __m512i counterLow = _mm512_load_si512(counters.low);
    const __m512i counterHigh = _mm512_load_si512(counters.high);
    __m512i h[8];
    for (int j = 0; j < 8; ++j) h[j] = broadcast<__m512i>(iv[j]);
    for (std::size_t b = 0; b < blocks; ++b) {
        __m512i m[16];
        loadWords16<WordOrder::little>(inputs, 64 * b, m);
        // startFlag marks only block 0 and endFlag only the last; a single block takes both.
        const std::uint32_t blockFlags =
            flags | (b == 0 ? startFlag : 0u) | (b + 1 == blocks ? endFlag : 0u);
        __m512i v[16];
        for (int j = 0; j < 8; ++j) v[j] = h[j];
        for (int j = 0; j < 4; ++j) v[8 + j] = broadcast<__m512i>(iv[j]);
        v[12] = counterLow;
        v[13] = counterHigh;
        // Every block counts as 64 bytes long.
        v[14] = broadcast<__m512i>(64);
        v[15] = broadcast<__m512i>(blockFlags);
        round<0>(v, m);
        round<1>(v, m);
        round<2>(v, m);
        round<3>(v, m);
        round<4>(v, m);
        round<5>(v, m);
        round<6>(v, m);
        // The next block starts from the XOR of the state's halves.
        for (int j = 0; j < 8; ++j) h[j] = xorOf(v[j], v[j + 8]);
    }
    // _mm512_store_si512 needs 64-byte alignment; storeRows then writes lane l's eight words at
    // out + 32 * l.
    alignas(64) std::uint32_t columns[8][16];
    for (int j = 0; j < 8; ++j) _mm512_store_si512(columns[j], h[j]);
    storeRows<16>(columns, out);
}

}  // namespace kelvask::x86

#endif
