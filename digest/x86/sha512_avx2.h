#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvask::x86 {

#if defined(__x86_64__) || defined(_M_X64)

// The SHA-512 compression function (SHA-384's too) over `count` consecutive
// 128-byte blocks at any alignment, the same as the portable compressBlock run
// `count` times; it reads those bytes only. `state` holds H0..H7 as native
// 64-bit words. Needs AVX2 and BMI2: the caller checks the processor first.
void sha512CompressBlocksAvx2(std::uint64_t state[8], const std::uint8_t* blocks,
                              std::size_t count);

#endif

}  // namespace kelvask::x86
