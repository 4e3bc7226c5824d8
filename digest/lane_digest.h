#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/digest_words.h"
#include "digest/lanes.h"

// Whole digests of many inputs at once, through the lane forms of the block
// engines: the job manager over the lane kernels. Each input enters a lane
// with the engine's initial state; its whole blocks are compressed where they
// lie, its tail and padding from a buffer of the lane's own; a lane whose
// input ends takes the next input at once, so the lanes stay full while
// inputs remain. Pure computation over memory, like the engines.
namespace kelvask {

// One input that lies whole in memory, and where its digest goes.
struct LaneJob {
    const std::uint8_t* data;  // null only when size is 0
    std::size_t size;
    DigestWords* result;
};

enum class LaneAlgorithm : std::uint8_t { md5, ripemd128, ripemd160, sha1, sha256, sha384, sha512 };

// Digests every job; each result equals the algorithm's one-shot digest of
// its input. False, with nothing done, when this processor has no lane form
// of the algorithm (lanePaths()): the caller then digests one at a time.
bool digestInLanes(LaneAlgorithm algorithm, const LaneJob* jobs, std::size_t count);

// digestInLanes for one algorithm, as a table of algorithms holds it.
using DigestMany = bool (*)(const LaneJob* jobs, std::size_t count);
template <LaneAlgorithm algorithm>
bool digestManyIn(const LaneJob* jobs, std::size_t count) {
    return digestInLanes(algorithm, jobs, count);
}

// The same through a given kernel, for tests and measurements; `lanes` at
// most 32.
bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun32>& path,
                       const LaneJob* jobs, std::size_t count);
bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun64>& path,
                       const LaneJob* jobs, std::size_t count);

// A lane kernel made of the portable single-stream compressions, one lane
// after the other: the reference the vector kernels are held to, and what
// tests the manager on any processor. Lanes: `lanes` of LaneRun32 etc.
LanePath<LaneRun32> portableLanes32(LaneAlgorithm algorithm, unsigned lanes);
LanePath<LaneRun64> portableLanes64(unsigned lanes);

}  // namespace kelvask
