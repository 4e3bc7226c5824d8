#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "digest/cpu_dispatch.h"
#include "digest/frames.h"
#include "digest/kernels.h"
#include "digest/lanes.h"

// Each algorithm with lane forms as the lane manager, the dispatch and the
// tests read it: its frame, the single-stream path it is weighed against,
// the lane forms it takes and its reference engine. One row per
// LaneAlgorithm, in its order; adding an algorithm with lanes is adding its
// row and its kernels' (digest/cpu_dispatch.cpp).
namespace kelvask {

struct LaneDescription {
    LaneAlgorithm algorithm;
    const char* name;
    unsigned wordBytes;  // 4 or 8
    // One of each pair, by the algorithm's word.
    const BlockFrame<std::uint32_t>* frame32;
    const BlockFrame<std::uint64_t>* frame64;
    DigestPath<BlockRun32> DigestPaths::*single32;
    DigestPath<BlockRun64> DigestPaths::*single64;
    LaneChoice<LaneRun32> LanePaths::*lanes32;
    LaneChoice<LaneRun64> LanePaths::*lanes64;  // SHA-384 runs SHA-512's
    BlockRun32 portable32;
    BlockRun64 portable64;  // null on 32-bit x86, which has none
};

#if defined(__i386__)
inline constexpr BlockRun64 portableSha384 = nullptr;
inline constexpr BlockRun64 portableSha512 = nullptr;
#else
inline constexpr BlockRun64 portableSha384 = sha384::compressBlocksPortable;
inline constexpr BlockRun64 portableSha512 = sha512::compressBlocksPortable;
#endif

// clang-format off
inline constexpr LaneDescription laneDescriptions[] = {
    {LaneAlgorithm::md5, "MD5", 4, &frames::md5, nullptr, &DigestPaths::md5, nullptr,
     &LanePaths::md5, nullptr, md5::compressBlocksPortable, nullptr},
    {LaneAlgorithm::ripemd128, "RIPEMD-128", 4, &frames::ripemd128, nullptr, &DigestPaths::ripemd128,
     nullptr, &LanePaths::ripemd128, nullptr, ripemd128::compressBlocksPortable, nullptr},
    {LaneAlgorithm::ripemd160, "RIPEMD-160", 4, &frames::ripemd160, nullptr, &DigestPaths::ripemd160,
     nullptr, &LanePaths::ripemd160, nullptr, ripemd160::compressBlocksPortable, nullptr},
    {LaneAlgorithm::sha1, "SHA-1", 4, &frames::sha1, nullptr, &DigestPaths::sha1, nullptr,
     &LanePaths::sha1, nullptr, sha1::compressBlocksPortable, nullptr},
    {LaneAlgorithm::sha256, "SHA-256", 4, &frames::sha256, nullptr, &DigestPaths::sha256, nullptr,
     &LanePaths::sha256, nullptr, sha256::compressBlocksPortable, nullptr},
    {LaneAlgorithm::sha384, "SHA-384", 8, nullptr, &frames::sha384, nullptr, &DigestPaths::sha384,
     nullptr, &LanePaths::sha512, nullptr, portableSha384},
    {LaneAlgorithm::sha512, "SHA-512", 8, nullptr, &frames::sha512, nullptr, &DigestPaths::sha512,
     nullptr, &LanePaths::sha512, nullptr, portableSha512},
};
// clang-format on

// Null for LaneAlgorithm::none.
constexpr const LaneDescription* describeLanes(LaneAlgorithm algorithm) {
    const auto index = static_cast<std::size_t>(algorithm);
    return index == 0 || index > std::size(laneDescriptions) ? nullptr
                                                             : &laneDescriptions[index - 1];
}

constexpr bool rowsInOrder() {
    for (std::size_t i = 0; i < std::size(laneDescriptions); ++i) {
        const LaneDescription& d = laneDescriptions[i];
        if (static_cast<std::size_t>(d.algorithm) != i + 1) return false;
        if (d.wordBytes != 4 && d.wordBytes != 8) return false;
    }
    return true;
}
static_assert(rowsInOrder(), "one row per LaneAlgorithm, in its order, of one word size");

}  // namespace kelvask
