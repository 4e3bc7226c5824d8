#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "digest/x86/ternary.h"

// MD5's chain is serial, so one stream gains only from shorter steps: each
// Boolean function is one ternary-logic instruction and each rotation one
// vector rotate, four single-cycle operations from b to the new a. The words
// live in lane 0 of vector registers; the message words and constants are
// summed for the whole block up front.
#define KELVASK_AVX512_TARGET __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq")))

namespace kelvask::x86 {
namespace {

// Per step, as RFC 1321 lists them: message word, rotation, additive constant.
constexpr int messageIndex[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,  //
    5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,   //
    0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9,
};
constexpr int rotation[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,  //
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,  //
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,  //
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};
alignas(64) constexpr std::uint32_t additive[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
alignas(64) constexpr auto messageOrder = permutationTable<64>(messageIndex);

// The auxiliary functions of RFC 1321 as ternary-logic immediates, with c as
// the first operand: the instruction overwrites that one, and copying c, an
// older word, keeps the copy off the chain through b.
constexpr int roundF =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return (b & c) | (~b & d); });
constexpr int roundG =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return (b & d) | (c & ~d); });
constexpr int roundH =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return b ^ c ^ d; });
constexpr int roundI =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return c ^ (b | ~d); });
constexpr int functionOfStep(int t) {
    return t < 16 ? roundF : t < 32 ? roundG : t < 48 ? roundH : roundI;
}

// X[k] + T[i] for all 64 steps, in step order. 256-bit vectors: while a
// 512-bit operation is in flight, one of the three vector ports that the
// steps use is closed to them.
KELVASK_AVX512_TARGET inline __attribute__((always_inline)) void sumMessage(
    const std::uint8_t* block, std::uint32_t* sums) {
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
KELVASK_AVX512_TARGET inline __attribute__((always_inline)) void step(__m128i (&v)[4],
                                                                      const std::uint32_t* sums) {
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
KELVASK_AVX512_TARGET inline __attribute__((always_inline)) void steps(
    __m128i (&v)[4], const std::uint32_t* sums, std::integer_sequence<int, t...>) {
    (step<t>(v, sums), ...);
}

}  // namespace

KELVASK_AVX512_TARGET void md5CompressBlocksAvx512(std::uint32_t* state, const std::uint8_t* blocks,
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
