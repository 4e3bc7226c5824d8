#include "digest/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "digest/x86/ternary.h"

// The AVX2 kernel's arrangement, with the schedule's sigmas as 64-bit vector
// rotates and one three-way XOR: fewer operations beside the rounds, which
// share the execution ports with them.
#define KELVASK_SHA512_INLINE \
    __attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2,bmi2"), always_inline)) inline

namespace kelvask::x86 {
namespace {

constexpr int xor3 = ternaryImmediate([](unsigned x, unsigned y, unsigned z) { return x ^ y ^ z; });

// The schedule's sigmas with 64-bit vector rotates and one three-way XOR.
KELVASK_SHA512_INLINE __m256i smallSigma0(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 1), _mm256_ror_epi64(x, 8),
                                     _mm256_srli_epi64(x, 7), xor3);
}
KELVASK_SHA512_INLINE __m256i smallSigma1(__m256i x) {
    return _mm256_ternarylogic_epi64(_mm256_ror_epi64(x, 19), _mm256_ror_epi64(x, 61),
                                     _mm256_srli_epi64(x, 6), xor3);
}

}  // namespace
}  // namespace kelvask::x86

#include "digest/x86/sha512_pair.h"

namespace kelvask::x86 {

__attribute__((target("avx512f,avx512vl,avx512bw,avx512dq,avx2,bmi2"))) void
sha512CompressBlocksAvx512(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) {
    compressRun<ScalarRounds>(state, blocks, count);
}

}  // namespace kelvask::x86

#endif
