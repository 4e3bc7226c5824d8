#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "digest/x86/ternary.h"

// The AVX2 kernel's arrangement, with the schedule's sigmas as 64-bit vector
// rotates and one three-way XOR: fewer operations beside the rounds, which
// share the execution ports with them. 32-bit x86 has no 64-bit integer unit,
// so there the rounds run in vector registers too.
#include "digest/x86/targets.h"
#define KELVASK_SHARED_TARGET KELVASK_TARGET_AVX512

namespace kelvask::x86 {
namespace {

constexpr int xor3 = ternaryImmediate([](unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; });

// The schedule's sigmas with 64-bit vector rotates and one three-way XOR.
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE __m256i smallSigma0(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8),
                                     _mm256_srli_epi64(x, 7), xor3);
}
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE __m256i smallSigma1(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61),
                                     _mm256_srli_epi64(x, 6), xor3);
}

}  // namespace
}  // namespace kelvask::x86

#include "digest/x86/sha512_pair.h"

namespace kelvask::x86 {

#if defined(__i386__)
namespace {

// With f and b first: the instruction overwrites its first operand, and
// copying an older word keeps the copy off the chains through e and a.
constexpr int choose =
    ternaryImmediate([](unsigned f, unsigned e, unsigned g) { return (e & f) ^ (~e & g); });
constexpr int majority = ternaryImmediate(
    [](unsigned b, unsigned a, unsigned c) { return (a & b) ^ (a & c) ^ (b & c); });

// Each working word in lane 0 of a vector register: Ch and Maj one
// ternary-logic instruction each, each Sigma three 64-bit rotates and one
// three-way XOR. (On x86-64 this form measured 736 MB/s against 846 for the
// integer rounds: three vector ports against four integer ones.)
struct VectorRounds {
    struct Working {
        __m128i v[8];
    };

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE Working
    loadWorking(const std::uint64_t* state) {
        Working w;
        for (int i = 0; i < 8; ++i) {
            w.v[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(state + i));
        }
        return w;
    }

    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void addWorking(const Working& w,
                                                                       std::uint64_t* state) {
        for (int i = 0; i < 8; ++i) {
            std::uint64_t word;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&word), w.v[i]);
            state[i] += word;
        }
    }

    // Round number r of eight (mod 8) on the words in their current roles:
    // a is word (8 - r) mod 8; the new e replaces d and the new a replaces h.
    // d + h + W + K is ready before e, so the new e is two additions after Ch
    // and Sigma1; T1 comes back from it by a subtraction.
    template <int r>
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void round(Working& w,
                                                                  const std::uint64_t* wk) {
        const __m128i a = w.v[(8 - r) % 8];
        const __m128i b = w.v[(9 - r) % 8];
        const __m128i c = w.v[(10 - r) % 8];
        __m128i& d = w.v[(11 - r) % 8];
        const __m128i e = w.v[(12 - r) % 8];
        const __m128i f = w.v[(13 - r) % 8];
        const __m128i g = w.v[(14 - r) % 8];
        __m128i& h = w.v[(15 - r) % 8];
        const __m128i hw = _mm_add_epi64(h, _mm_set1_epi64x(static_cast<long long>(*wk)));
        __m128i early = _mm_add_epi64(d, hw);
        // Left alone, GCC adds d and h + W + K after Ch, on the chain through e.
        __asm__("" : "+v"(early));
        const __m128i ch = _mm_ternarylogic_epi64(f, e, g, choose);
        const __m128i sigma1 = _mm_ternarylogic_epi64(_mm_ror_epi64(e, 14), _mm_ror_epi64(e, 18),
                                                      _mm_ror_epi64(e, 41), xor3);
        const __m128i newE = _mm_add_epi64(_mm_add_epi64(early, ch), sigma1);
        const __m128i t1 = _mm_sub_epi64(newE, d);
        const __m128i maj = _mm_ternarylogic_epi64(b, a, c, majority);
        const __m128i sigma0 = _mm_ternarylogic_epi64(_mm_ror_epi64(a, 28), _mm_ror_epi64(a, 34),
                                                      _mm_ror_epi64(a, 39), xor3);
        d = newE;
        h = _mm_add_epi64(_mm_add_epi64(t1, maj), sigma0);
    }

    // W + K laid out as the schedule stores it: per pair of rounds, the first
    // block's two words, then the second block's two.
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void fourRounds(Working& w,
                                                                       const std::uint64_t* wk) {
        round<0>(w, wk);
        round<1>(w, wk + 1);
        round<2>(w, wk + 4);
        round<3>(w, wk + 5);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void fourRoundsOn(Working& w,
                                                                         const std::uint64_t* wk) {
        round<4>(w, wk);
        round<5>(w, wk + 1);
        round<6>(w, wk + 4);
        round<7>(w, wk + 5);
    }
    static KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void eightRounds(Working& w,
                                                                        const std::uint64_t* wk) {
        fourRounds(w, wk);
        fourRoundsOn(w, wk + 8);
    }
};

using Rounds = VectorRounds;

}  // namespace
#else
using Rounds = ScalarRounds;
#endif

KELVASK_TARGET_AVX512 void sha512CompressBlocksAvx512(std::uint64_t* state,
                                                      const std::uint8_t* blocks,
                                                      std::size_t count) {
    compressRun<Rounds>(state, blocks, count);
}

}  // namespace kelvask::x86

#endif
