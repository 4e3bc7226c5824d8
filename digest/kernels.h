#pragma once

#include <cstddef>
#include <cstdint>

// Every block run and CRC update the dispatch (digest/cpu_dispatch.h) can
// choose, with the signatures of its BlockRun32, BlockRun64 and Crc32Update.
// The portable ones are the reference engines; the x86 kernels are compiled
// for their own instruction sets only, so nothing may call one before the
// processor's features have been checked.
namespace kelvask {

namespace crc32 {
std::uint32_t updateByTable(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
}
namespace md5 {
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
}
namespace ripemd128 {
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
}
namespace ripemd160 {
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
}
namespace sha1 {
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
}
namespace sha256 {
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
}
#if !defined(__i386__)
// The same compression; each engine runs it on its own working storage.
namespace sha384 {
void compressBlocksPortable(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count);
}
namespace sha512 {
void compressBlocksPortable(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
namespace x86 {

// CpuFeatures::pclmul, from 16 bytes on (shorter runs go to the table).
std::uint32_t crc32Clmul(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// CpuFeatures::vpclmul512, from 1 KiB on (shorter runs go to crc32Clmul).
std::uint32_t crc32Vpclmul512(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// CpuFeatures::sha.
void sha1CompressBlocksShaNi(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
void sha256CompressBlocksShaNi(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

// CpuFeatures::avx512: one stream in vector registers, the Boolean functions
// as ternary logic and the rotations as vector rotates.
void md5CompressBlocksAvx512(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
void ripemd128CompressBlocksAvx512(std::uint32_t* state, const std::uint8_t* blocks,
                                   std::size_t count);
void ripemd160CompressBlocksAvx512(std::uint32_t* state, const std::uint8_t* blocks,
                                   std::size_t count);

#if defined(__x86_64__)
// SHA-512's compression, SHA-384's too. CpuFeatures::avx2 and bmi2.
void sha512CompressBlocksAvx2(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count);
#endif
// CpuFeatures::avx512.
void sha512CompressBlocksAvx512(std::uint64_t* state, const std::uint8_t* blocks,
                                std::size_t count);

// Lane forms (digest/lanes.h) of RIPEMD-128, RIPEMD-160 and SHA-512 (SHA-384's
// too): 16 lanes (SHA-512: 8) with CpuFeatures::avx512, 8 (SHA-512: 4) with
// CpuFeatures::avx2.
void ripemd128CompressLanesAvx512(std::uint32_t* words, const std::uint8_t* const* blocks,
                                  std::size_t count);
void ripemd160CompressLanesAvx512(std::uint32_t* words, const std::uint8_t* const* blocks,
                                  std::size_t count);
void sha512CompressLanesAvx512(std::uint64_t* words, const std::uint8_t* const* blocks,
                               std::size_t count);
void ripemd128CompressLanesAvx2(std::uint32_t* words, const std::uint8_t* const* blocks,
                                std::size_t count);
void ripemd160CompressLanesAvx2(std::uint32_t* words, const std::uint8_t* const* blocks,
                                std::size_t count);
void sha512CompressLanesAvx2(std::uint64_t* words, const std::uint8_t* const* blocks,
                             std::size_t count);
// Lane forms of MD5, SHA-1 and SHA-256 (LaneRun32, digest/lanes.h), named by
// their lanes: the Avx512 ones need CpuFeatures::avx512, the Avx2 ones
// CpuFeatures::avx2 (the Avx512 ones with 8 lanes use 256-bit vectors).
// md5Lanes16Avx2 runs two sets of 8 lanes side by side.
void md5Lanes16Avx512(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void md5Lanes8Avx2(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void md5Lanes16Avx2(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void sha1Lanes16Avx512(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void sha1Lanes8Avx512(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void sha1Lanes8Avx2(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void sha256Lanes16Avx512(std::uint32_t* words, const std::uint8_t* const* blocks,
                         std::size_t count);
void sha256Lanes8Avx512(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);
void sha256Lanes8Avx2(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count);

// BLAKE3's compressions of 16 (CpuFeatures::avx512) or 8 (CpuFeatures::avx2)
// inputs side by side, a Blake3Many (digest/cpu_dispatch.h).
void blake3Many16Avx512(const std::uint8_t* const* inputs, std::size_t blocks,
                        std::uint64_t counter, std::uint32_t counterStep, std::uint32_t flags,
                        std::uint32_t startFlag, std::uint32_t endFlag, std::uint8_t* out);
void blake3Many8Avx2(const std::uint8_t* const* inputs, std::size_t blocks, std::uint64_t counter,
                     std::uint32_t counterStep, std::uint32_t flags, std::uint32_t startFlag,
                     std::uint32_t endFlag, std::uint8_t* out);

}  // namespace x86
#endif

}  // namespace kelvask
