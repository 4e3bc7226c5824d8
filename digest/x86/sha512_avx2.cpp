/*
 * Builds the two-block SHA-512 run of sha512_pair.h for AVX2. The schedule's small sigmas are
 * defined here over 256-bit vectors before that header is included, because its nextPair calls
 * them. The exported entry point then runs compressRun with the integer-unit ScalarRounds.
 */
#include "digest/kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <bit>

#include "digest/x86/targets.h"
#define KELVASK_SHARED_TARGET KELVASK_TARGET_AVX2

namespace kelvask::x86 {
namespace {

// Each 64-bit lane is rotated right by n; for 0 < n < 64 the two shifted parts share no bits, so
// OR joins them.
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE __m256i rotr(__m256i x, int n) {
    return _mm256_or_si256(_mm256_srli_epi64(x, n), _mm256_slli_epi64(x, 64 - n));
}

KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE __m256i smallSigma0(__m256i x) {
    // Rotating by a whole byte is one shuffle instead of two shifts and an OR.
    const __m256i rotateByte =
        _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,  //
                         1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    // XOR joins the two halves here, which equals OR because their bits never overlap.
    const __m256i rotate1 = _mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63));
    return _mm256_xor_si256(_mm256_xor_si256(rotate1, _mm256_shuffle_epi8(x, rotateByte)),
                            _mm256_srli_epi64(x, 7));
}

KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE __m256i smallSigma1(__m256i x) {
    return _mm256_xor_si256(_mm256_xor_si256(rotr(x, 19), rotr(x, 61)), _mm256_srli_epi64(x, 6));
}

}  // namespace
}  // namespace kelvask::x86

#include "digest/x86/sha512_pair.h"

namespace kelvask::x86 {

KELVASK_TARGET_AVX2 void sha512CompressBlocksAvx2(std::uint64_t* state, const std::uint8_t* blocks,
                                                  std::size_t count) {
    compressRun<ScalarRounds>(state, blocks, count);
}

}  // namespace kelvask::x86

#endif
