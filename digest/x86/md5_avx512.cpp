#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "digest/x86/md5_steps.h"
#include "digest/x86/ternary.h"

// MD5's chain is serial, so one stream gains only from shorter steps: each
// Boolean function is one ternary-logic instruction and each rotation one
// vector rotate, four single-cycle operations from b to the new a. The words
// live in lane 0 of vector registers; the message words and constants are
// summed for the whole block up front.
#include "digest/x86/targets.h"

namespace kelvask::x86 {
namespace {

alignas(64) constexpr auto messageOrder = permutationTable<64>(messageIndex);

// X[k] + T[i] for all 64 steps, in step order. 256-bit vectors: while a
// 512-bit operation is in flight, one of the three vector ports that the
// steps use is closed to them.
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void sumMessage(const std::uint8_t* block,
                                                            std::uint32_t* sums) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    for (int i = 0; i < 8; ++i) {
        const __m256i order =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(messageOrder.data() + 8 * i));
        const __m256i constants =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(additive + 8 * i));
        const __m256i words = _mm256_permutex2var_epi32(low, order, high);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 8 * i),
                           _mm256_add_epi32(words, constants));
    }
}

// a = b + ((a + X[k] + T[i] + fn(b, c, d)) <<< s); roles rotate instead of
// values: step t updates word (0 - t) mod 4.
template <int t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void step(__m128i (&v)[4], const std::uint32_t* sums) {
    __m128i& a = v[(64 - t) % 4];
    const __m128i b = v[(65 - t) % 4];
    const __m128i c = v[(66 - t) % 4];
    const __m128i d = v[(67 - t) % 4];
    __m128i early = _mm_add_epi32(a, _mm_set1_epi32(static_cast<int>(sums[t])));
    // Left alone, GCC adds the sum after f, one more operation after b.
    __asm__("" : "+v"(early));
    constexpr int function = functionOfStep(t);
    constexpr int s = rotation[t];
    const __m128i f = _mm_ternarylogic_epi32(c, b, d, function);
    a = _mm_add_epi32(b, _mm_rol_epi32(_mm_add_epi32(early, f), s));
}

template <int... t>
KELVASK_TARGET_AVX512 KELVASK_KERNEL_INLINE void steps(__m128i (&v)[4], const std::uint32_t* sums,
                                                       std::integer_sequence<int, t...>) {
    (step<t>(v, sums), ...);
}

}  // namespace

KELVASK_TARGET_AVX512 void md5CompressBlocksAvx512(std::uint32_t* state, const std::uint8_t* blocks,
                                                   std::size_t count) {
    __m128i v[4];
    for (int i = 0; i < 4; ++i) v[i] = _mm_cvtsi32_si128(static_cast<int>(state[i]));
    alignas(64) std::uint32_t sums[64];
    for (; count != 0; --count, blocks += 64) {
        sumMessage(blocks, sums);
        // Each step loads its sum: GCC would otherwise pick the sums out of
        // the vectors with shuffles, which compete with the steps.
        __asm__ volatile("" ::: "memory");
        const __m128i start[4] = {v[0], v[1], v[2], v[3]};
        steps(v, sums, std::make_integer_sequence<int, 64>{});
        for (int w = 0; w < 4; ++w) v[w] = _mm_add_epi32(v[w], start[w]);
    }
    for (int i = 0; i < 4; ++i) state[i] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v[i]));
}

}  // namespace kelvask::x86

#endif
