#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "digest/lanes.h"

namespace kelvask {

// What the processor and the operating system together allow. Each flag is
// only set when every instruction group its kernel uses is present, and the
// vector-register flags only when the OS saves that register state.
struct CpuFeatures {
    bool ssse3;
    bool sse41;
    bool sha;     // SHA-1/SHA-256 extensions with SSSE3 and SSE4.1
    bool pclmul;  // PCLMULQDQ with SSSE3 and SSE4.1
    bool avx2;
    bool bmi2;
    bool avx512;      // AVX-512 F, VL, BW and DQ
    bool vpclmul512;  // VPCLMULQDQ on 512-bit registers, with avx512
};

// Read once, on first use; all false on non-x86 builds.
const CpuFeatures& cpuFeatures();

// True when KELVASK_PORTABLE=1 was set at first use: every digest then takes
// its portable path, which tests and measurements compare against.
bool portableForced();

// CRC-32 register update (reflected 0xEDB88320; no initial value, no final
// complement) over any size and alignment.
using Crc32Update = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* data,
                                      std::size_t size);
// Folds `count` consecutive blocks, at any alignment, into the chaining
// state (the engine's words in order); reads those bytes only.
using BlockRun32 = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);
using BlockRun64 = void (*)(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count);

// BLAKE3 over `lanes` inputs at once (the kernel's fixed width), each of
// `blocks` whole 64-byte blocks compressed in a chain from the key (the IV):
// input l at counter + l * counterStep, every block with `flags`, the first
// also with startFlag, the last also with endFlag. Writes the 32-byte
// chaining value of each input, in order, to out (lanes * 32 bytes).
using Blake3Many = void (*)(const std::uint8_t* const* inputs, std::size_t blocks,
                            std::uint64_t counter, std::uint32_t counterStep, std::uint32_t flags,
                            std::uint32_t startFlag, std::uint32_t endFlag, std::uint8_t* out);

template <class Run>
struct DigestPath {
    Run run;
    const char* name;  // "portable", "pclmul", "avx512", ...
};

// The path each engine takes, one per row of the algorithm table. On 32-bit
// x86 SHA-384/512 compute on the MMX unit instead, outside this table, and
// their `run` is null there.
struct DigestPaths {
    DigestPath<Crc32Update> crc32;
    DigestPath<BlockRun32> md5;
    DigestPath<BlockRun32> ripemd128;
    DigestPath<BlockRun32> ripemd160;
    DigestPath<BlockRun32> sha1;
    DigestPath<BlockRun32> sha256;
    DigestPath<BlockRun64> sha384;
    DigestPath<BlockRun64> sha512;
    // Whole chunks and parent nodes many at a time; none on the portable path.
    DigestPath<Blake3Many> blake3;
    std::size_t blake3Lanes;
};

// Chosen once, from cpuFeatures() (or none of them under KELVASK_PORTABLE=1),
// the first time any digest asks.
const DigestPaths& digestPaths();
// The lane forms, chosen with the paths above and by the same rules.
const LanePaths& lanePaths();

// Instruction-set levels, each including the ones before it.
enum class IsaLevel { portable, sse4, avx2, avx512 };

// Testing and measuring hook: choose every path again as a processor limited
// to `level` would (this processor's features above it ignored). Returns
// false and changes nothing when this processor lacks the level itself.
// Not for use while a digest runs.
bool forceIsaLevel(IsaLevel level);

// Back to the paths chosen at start.
void restoreDefaultPaths();

const char* isaLevelName(IsaLevel level);

// True when the processor has every instruction set of `level`, the target
// its kernels are compiled for (digest/x86/targets.h).
bool levelPresent(const CpuFeatures& features, IsaLevel level);

// One lane kernel, as chooseLanePaths takes it: for each algorithm and form,
// the last row whose level the processor has. Adding a kernel is adding its
// row (digest/cpu_dispatch.cpp) and its measured rate.
struct LaneKernel {
    LaneAlgorithm algorithm;  // sha512's run SHA-384 too
    IsaLevel level;
    LaneRun32 run32;  // one of the two, by the algorithm's word
    LaneRun64 run64;
    unsigned lanes;
    bool wide;
    bool narrow;
    bool yieldsToSha;  // not taken where the SHA extensions run one stream
};

// Every lane kernel of this build, by level; empty off x86.
std::span<const LaneKernel> laneKernels();

// What the choice is made from: the features, then the paths.
CpuFeatures featuresUpTo(const CpuFeatures& present, IsaLevel level);
DigestPaths choosePaths(const CpuFeatures& features);
LanePaths chooseLanePaths(const CpuFeatures& features);

}  // namespace kelvask
