#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/x86/sha512_avx2.h"

// Instruction-set kernels. Each is compiled for its own instruction set only,
// so callers must check activeFeatures() (digest/cpu_dispatch.h) first.
namespace kelvask::x86 {

#if defined(__x86_64__) || defined(__i386__)

// Fold `count` consecutive 64-byte blocks into the chaining state (H0.. in
// order). Needs CpuFeatures::sha.
void sha1CompressBlocksShaNi(std::uint32_t state[5], const std::uint8_t* blocks, std::size_t count);
void sha256CompressBlocksShaNi(std::uint32_t state[8], const std::uint8_t* blocks,
                               std::size_t count);

// Reflected CRC-32 (0xEDB88320) register update: `crc` is the running register
// (all ones before the first byte), the result the register after `size`
// bytes, not complemented. Any size and alignment.
// crc32Clmul needs CpuFeatures::pclmul, crc32Vpclmul512 CpuFeatures::vpclmul512.
std::uint32_t crc32Clmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t crc32Vpclmul512(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

#endif

}  // namespace kelvask::x86
