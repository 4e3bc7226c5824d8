#pragma once

#include <cstddef>
#include <cstdint>

// The multi-buffer form of the block engines: several independent streams of
// one algorithm compressed at once, one per lane of a vector register. A
// directory is many short streams, and one stream of MD5, RIPEMD or SHA-512 is
// bound by its dependency chain; the lanes are not.
namespace kelvask {

inline constexpr unsigned maxLanes = 16;

enum class LaneAlgorithm : std::uint8_t {
    none,  // an engine without lane forms
    md5,
    ripemd128,
    ripemd160,
    sha1,
    sha256,
    sha384,
    sha512
};

// Compresses `count` whole blocks in each of a kernel's lanes. The chaining
// states are transposed: word w of lane l lies at words[w * lanes + l], so that
// one vector holds word w of every lane. blocks[l] is lane l's next run of
// `count` blocks, at any alignment, only read. Every lane compresses exactly
// `count` blocks: a lane with nothing to do is given a block whose result its
// caller throws away.
using LaneRun32 = void (*)(std::uint32_t* words, const std::uint8_t* const* blocks,
                           std::size_t count);
using LaneRun64 = void (*)(std::uint64_t* words, const std::uint8_t* const* blocks,
                           std::size_t count);

template <class Run>
struct LanePath {
    Run run;         // null: no lane form on this processor
    unsigned lanes;  // streams per call
    const char* name;
    // MB/s of one core with every lane busy, from the dispatch's table of
    // measured rates (chooseLanePaths); a lane left idle costs its share.
    unsigned rate = 0;
};

// Each algorithm's widest lane form, and a narrower one for fewer streams
// (or a processor without the wide one), with the rate of the best single
// stream they are weighed against. SHA-384 runs SHA-512's kernel on its own
// initial state.
template <class Run>
struct LaneChoice {
    LanePath<Run> wide;
    LanePath<Run> narrow;
    unsigned singleRate = 0;  // MB/s of one stream through the engine's own path
};

// The ways streams of one algorithm can go: one at a time through the
// engine's own path, or side by side in the narrow or the wide kernel.
enum class LaneForm : std::uint8_t { single, narrow, wide };

// What the cost model (soonestForm, digest/lane_digest.h) weighs: each way's
// MB/s of one core, a kernel's with every lane busy. A rate or lanes of 0:
// that way is not at hand.
struct LaneRates {
    unsigned single;
    unsigned narrowLanes;
    unsigned narrow;
    unsigned wideLanes;
    unsigned wide;
};

struct LanePaths {
    LaneChoice<LaneRun32> md5;
    LaneChoice<LaneRun32> ripemd128;
    LaneChoice<LaneRun32> ripemd160;
    LaneChoice<LaneRun32> sha1;
    LaneChoice<LaneRun32> sha256;
    LaneChoice<LaneRun64> sha512;
};

}  // namespace kelvask
