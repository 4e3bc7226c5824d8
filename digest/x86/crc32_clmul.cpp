#include "digest/crc32.h"
#include "digest/kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#include "digest/x86/targets.h"

namespace kelvask::x86 {
namespace {

// Bit-reflected arithmetic modulo P = 0x104C11DB7: bit i of a 32-bit value is
// the coefficient of x^(31-i), so multiplying by x is a right shift, and the
// x^32 that falls out at bit 0 comes back as P - x^32 = 0xEDB88320.
constexpr std::uint32_t reflectedXPow(unsigned n) {
    std::uint32_t r = 0x80000000u;  // x^0
    for (unsigned i = 0; i < n; ++i) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
    return r;
}

// A 64-bit lane holds a polynomial with bit j the coefficient of x^(63-j). A
// carry-less product of two such lanes, read as 128 bits the same way, is the
// true product times x. So a lane times foldConstant(e), x^(e-1) mod P in the
// lane's low-degree half, is congruent to the lane times x^e, and stays below
// degree 96.
constexpr std::uint64_t foldConstant(unsigned e) {
    return std::uint64_t{reflectedXPow(e - 1)} << 32;
}

// mu = floor(x^64 / P), for the Barrett step.
constexpr std::uint64_t barrettQuotient() {
    std::uint64_t remainder = std::uint64_t{0x04C11DB7} << 32;  // x^64 - P * x^32
    std::uint64_t quotient = std::uint64_t{1} << 32;
    for (int d = 63; d >= 32; --d) {
        if ((remainder >> d) & 1) {
            quotient |= std::uint64_t{1} << (d - 32);
            remainder ^= std::uint64_t{0x104C11DB7} << (d - 32);
        }
    }
    return quotient;
}

constexpr std::uint64_t reflect33(std::uint64_t v) {
    std::uint64_t r = 0;
    for (int i = 0; i < 33; ++i) r |= ((v >> i) & 1) << (32 - i);
    return r;
}

// 33-bit reflected mu and P sit at lane bits 0..32, i.e. they stand for
// mu * x^31 and P * x^31; the Barrett step below is arranged around that.
constexpr std::uint64_t barrettMu = reflect33(barrettQuotient());
constexpr std::uint64_t barrettPoly = reflect33(0x104C11DB7);

static_assert(foldConstant(576) == 0x653d982200000000 && foldConstant(512) == 0xcad38e8f00000000);
static_assert(foldConstant(192) == 0x65673b4600000000 && foldConstant(128) == 0x9ba54c6f00000000);
static_assert(foldConstant(96) == 0xccaa009e00000000 && foldConstant(64) == 0xb8bc676500000000);
static_assert(barrettMu == 0x1F7011641 && barrettPoly == 0x1DB710641);

KELVASK_TARGET_PCLMUL KELVASK_KERNEL_INLINE __m128i pair(std::uint64_t high, std::uint64_t low) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Moves 128 bits forward by d bits: k = pair(foldConstant(d), foldConstant(d + 64)).
KELVASK_TARGET_PCLMUL KELVASK_KERNEL_INLINE __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

KELVASK_TARGET_PCLMUL KELVASK_KERNEL_INLINE __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Windows into this give, for a tail of r bytes, the byte shuffles that split
// 16 + r bytes into r leading bytes and 16 trailing ones.
alignas(16) constexpr std::uint8_t partialShuffle[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
};

// x: everything before `data`, folded into 16 bytes that end where `data`
// starts; `size` more bytes follow. data[-16..-1] must be readable.
KELVASK_TARGET_PCLMUL KELVASK_KERNEL_INLINE std::uint32_t finish(__m128i x,
                                                                 const std::uint8_t* data,
                                                                 std::size_t size) {
    const __m128i k128 = pair(foldConstant(128), foldConstant(192));
    for (; size >= 16; data += 16, size -= 16) x = _mm_xor_si128(fold(x, k128), load(data));

    if (size != 0) {
        // The last 16 input bytes, read overlapping, end with the r tail bytes.
        // x's first r bytes are folded over the remaining 16 - r plus the tail.
        const __m128i control = load(partialShuffle + size);
        const __m128i leading = _mm_shuffle_epi8(x, _mm_xor_si128(control, _mm_set1_epi8(-128)));
        const __m128i trailing =
            _mm_blendv_epi8(_mm_shuffle_epi8(x, control), load(data + size - 16), control);
        x = _mm_xor_si128(fold(leading, k128), trailing);
    }

    // x * x^32 mod P, the register. First to 96 bits: the high-degree half
    // times x^96, the low-degree half moved up by x^32.
    const __m128i k96and64 = pair(foldConstant(64), foldConstant(96));
    const __m128i v = _mm_xor_si128(_mm_clmulepi64_si128(x, k96and64, 0x00),
                                    _mm_slli_si128(_mm_srli_si128(x, 8), 4));
    // Then to 64 bits, left in the low lane: v's top 32 coefficients times x^64.
    const __m128i w = _mm_srli_si128(_mm_xor_si128(_mm_clmulepi64_si128(v, k96and64, 0x10), v), 8);
    // Barrett: q = floor(w_high * mu / x^32), register = w + q * P, in bits 32..63.
    const __m128i barrett = pair(barrettPoly, barrettMu);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i q = _mm_clmulepi64_si128(_mm_and_si128(w, low32), barrett, 0x00);
    const __m128i qp = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(w, qp), 1));
}

// The register enters by XOR into the first four bytes: a CRC started from it
// over the message equals one started from zero over the message so changed.
KELVASK_TARGET_PCLMUL KELVASK_KERNEL_INLINE std::uint32_t clmul128(std::uint32_t crc,
                                                                   const std::uint8_t* data,
                                                                   std::size_t size) {
    if (size < 16) return crc32::updateByTable(crc, data, size);
    const __m128i initial = _mm_cvtsi32_si128(static_cast<int>(crc));
    if (size < 64) return finish(_mm_xor_si128(load(data), initial), data + 16, size - 16);

    __m128i x0 = _mm_xor_si128(load(data), initial);
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += 64;
    size -= 64;
    // Four independent chains hide the multiplier's latency.
    const __m128i k512 = pair(foldConstant(512), foldConstant(576));
    for (; size >= 64; data += 64, size -= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), load(data));
        x1 = _mm_xor_si128(fold(x1, k512), load(data + 16));
        x2 = _mm_xor_si128(fold(x2, k512), load(data + 32));
        x3 = _mm_xor_si128(fold(x3, k512), load(data + 48));
    }
    const __m128i k128 = pair(foldConstant(128), foldConstant(192));
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    return finish(x, data, size);
}

KELVASK_TARGET_VPCLMUL512 KELVASK_KERNEL_INLINE __m512i fold512(__m512i x, __m512i k,
                                                                __m512i next) {
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                     _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

KELVASK_TARGET_VPCLMUL512 KELVASK_KERNEL_INLINE __m512i load512(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

KELVASK_TARGET_VPCLMUL512 KELVASK_KERNEL_INLINE __m512i broadcastPair(std::uint64_t high,
                                                                      std::uint64_t low) {
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// On a file larger than the caches the folds wait on memory; asking for the
// data a page ahead keeps more lines in flight than the hardware prefetcher
// alone (256 MiB mapped: about 9.0 -> 10.0 GB/s, 1 MiB in cache unchanged).
constexpr std::size_t prefetchDistance = 4096;

}  // namespace

KELVASK_TARGET_PCLMUL std::uint32_t crc32Clmul(std::uint32_t crc, const std::uint8_t* data,
                                               std::size_t size) {
    return clmul128(crc, data, size);
}

KELVASK_TARGET_VPCLMUL512 std::uint32_t crc32Vpclmul512(std::uint32_t crc, const std::uint8_t* data,
                                                        std::size_t size) {
    if (size < 1024) return clmul128(crc, data, size);

    // Loads that straddle two cache lines halve the rate at which the folds
    // get their data, so the folding starts at the 64-byte boundary before
    // `data`. The bytes in front are masked to zero, and leading zeros leave a
    // CRC whose register was XORed into the message (and so is zero) as it is.
    const std::size_t lead = reinterpret_cast<std::uintptr_t>(data) & 63;
    const std::uint8_t* line = data - lead;
    alignas(64) std::uint8_t initial[128] = {};
    std::memcpy(initial + lead, &crc, sizeof crc);
    __m512i z0 = _mm512_xor_si512(_mm512_maskz_loadu_epi8(~std::uint64_t{0} << lead, line),
                                  _mm512_load_si512(initial));
    __m512i z1 = _mm512_xor_si512(load512(line + 64), _mm512_load_si512(initial + 64));
    __m512i z2 = load512(line + 128);
    __m512i z3 = load512(line + 192);
    data = line + 256;
    size = size + lead - 256;
    const __m512i k2048 = broadcastPair(foldConstant(2048), foldConstant(2112));
    for (; size >= 256; data += 256, size -= 256) {
        _mm_prefetch(reinterpret_cast<const char*>(data + prefetchDistance), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(data + prefetchDistance + 64), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(data + prefetchDistance + 128), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(data + prefetchDistance + 192), _MM_HINT_T0);
        z0 = fold512(z0, k2048, load512(data));
        z1 = fold512(z1, k2048, load512(data + 64));
        z2 = fold512(z2, k2048, load512(data + 128));
        z3 = fold512(z3, k2048, load512(data + 192));
    }
    const __m512i k512 = broadcastPair(foldConstant(512), foldConstant(576));
    __m512i z = fold512(z0, k512, z1);
    z = fold512(z, k512, z2);
    z = fold512(z, k512, z3);
    for (; size >= 64; data += 64, size -= 64) z = fold512(z, k512, load512(data));

    // Lanes 0..2 move forward by 384, 256 and 128 bits onto lane 3.
    const __m512i kLanes = _mm512_set_epi64(
        0, 0, static_cast<long long>(foldConstant(128)), static_cast<long long>(foldConstant(192)),
        static_cast<long long>(foldConstant(256)), static_cast<long long>(foldConstant(320)),
        static_cast<long long>(foldConstant(384)), static_cast<long long>(foldConstant(448)));
    const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(z, kLanes, 0x00),
                                           _mm512_clmulepi64_epi128(z, kLanes, 0x11));
    // Through memory: the register extracts trip GCC's uninitialised warnings.
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, _mm512_mask_blend_epi64(0xC0, moved, z));
    const __m128i x =
        _mm_xor_si128(_mm_xor_si128(lanes[0], lanes[1]), _mm_xor_si128(lanes[2], lanes[3]));
    return finish(x, data, size);
}

}  // namespace kelvask::x86

#endif
