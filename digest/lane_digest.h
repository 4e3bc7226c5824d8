#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/cpu_dispatch.h"
#include "digest/digest_words.h"
#include "digest/lanes.h"

// Whole digests of many inputs at once, through the lane forms of the block
// engines: the job manager over the lane kernels. Each input enters a lane
// with the engine's initial state; its whole blocks are compressed where they
// lie, its tail and padding from a buffer of its own; a lane whose input ends
// takes the next input at once, so the lanes stay full while inputs remain.
// Pure computation over memory, like the engines.
namespace kelvask {

// The cost model, which every choice of a path asks: of the ways `rates`
// offers, the one that digests `streams` streams of like length soonest. A
// kernel digests a round of as many streams as it has lanes in the time of
// all its lanes, busy or idle; the streams left after a round are weighed
// again. With `underWay`, the streams run already and none can wait for a
// later round: a kernel must have a lane for each. Single for no streams.
LaneForm soonestForm(const LaneRates& rates, std::size_t streams, bool underWay);

// Inputs digested side by side, each fed by its owner a part at a time (an
// input too large to lie whole in memory comes a window at a time). The
// streams share the lanes of one kernel, chosen for how many there are: as
// streams end and fewer remain, the rest move to a narrower kernel, or go one
// at a time through the engine's own path where that is faster. Its owner
// keeps it (about 8 KB) where it digests.
class LaneStreams {
  public:
    enum class Status : std::uint8_t {
        free,    // no input
        hungry,  // waits for its next bytes
        ready,   // fed; run goes on with it
        ended,   // digested whole; take its digest
    };

    // Ready for up to `expected` streams of `algorithm`, through the way
    // soonestForm picks for that many (lanePaths()). False, with nothing set up,
    // when one stream at a time is faster or the processor has no lane form:
    // the caller then digests them one at a time.
    bool start(LaneAlgorithm algorithm, std::size_t expected);
    // Through this one kernel only, whatever the streams; for tests and
    // measurements.
    bool startWith(LaneAlgorithm algorithm, const LanePath<LaneRun32>& path);
    bool startWith(LaneAlgorithm algorithm, const LanePath<LaneRun64>& path);

    // Streams at once, at most; their ids run from 0 below it.
    unsigned capacity() const { return capacity_; }

    // Stream `id`, free, begins an input of `size` bytes with the
    // algorithm's initial state: hungry, or ready if empty.
    void add(unsigned id, std::uint64_t size);
    // A hungry stream's next bytes: a whole number of blocks, or all that is
    // left of its input. They are read where they lie until run returns.
    void feed(unsigned id, const std::uint8_t* data, std::size_t size);
    // Compresses what the streams were fed until one of them is hungry again
    // or has ended. Does nothing while a stream is hungry.
    void run();

    Status status(unsigned id) const { return streams_[id].status; }
    // The digest of an ended stream; the stream is free again.
    DigestWords take(unsigned id);
    // Gives a stream up, at any point: free again.
    void drop(unsigned id);

  private:
    struct Stream {
        Status status;
        bool inTail;
        std::uint8_t tailBlocks;
        std::uint8_t lane;  // while the streams run in lanes
        std::uint64_t size;
        std::uint64_t fed;
        const std::uint8_t* next;
        std::size_t blocksLeft;  // of the part being compressed
        // Its chaining state while it runs on its own, and its digest once
        // ended.
        std::uint64_t state[8];
        DigestWords digest;
        alignas(64) std::uint8_t tail[2 * 128];
    };
    static constexpr std::uint8_t noStream = 0xff;

    template <class Word>
    bool startAs(LaneAlgorithm algorithm,
                 const LaneChoice<void (*)(Word*, const std::uint8_t* const*, std::size_t)>* choice,
                 const LanePath<void (*)(Word*, const std::uint8_t* const*, std::size_t)>& path,
                 std::size_t expected);
    template <class Word>
    void runAs();
    template <class Word>
    void moveTo(unsigned lanes);
    unsigned lanesOf(LaneForm form) const;
    template <class Word>
    Word* words();
    unsigned active() const;
    void enterTail(Stream& stream);

    LaneAlgorithm algorithm_ = LaneAlgorithm::none;
    bool wideWords_ = false;  // 64-bit words: SHA-384 and SHA-512
    bool fixed_ = false;      // one kernel whatever the streams
    unsigned capacity_ = 0;
    unsigned lanes_ = 0;  // of the kernel in use; 0: one stream at a time
    LaneRates rates_{};
    LaneChoice<LaneRun32> choice32_{};
    LaneChoice<LaneRun64> choice64_{};
    BlockRun32 single32_ = nullptr;
    BlockRun64 single64_ = nullptr;
    std::uint8_t laneStream_[maxLanes] = {};
    std::uint32_t words32_[8 * maxLanes] = {};
    std::uint64_t words64_[8 * maxLanes] = {};
    Stream streams_[maxLanes] = {};
};

// One input that lies whole in memory, and where its digest goes.
struct LaneJob {
    const std::uint8_t* data;  // null only when size is 0
    std::size_t size;
    DigestWords* result;
};

// Digests every job; each result equals the algorithm's one-shot digest of
// its input. False, with nothing done, when this processor has no lane form
// of the algorithm that pays for that many inputs (LaneStreams::start): the
// caller then digests one at a time.
bool digestInLanes(LaneAlgorithm algorithm, const LaneJob* jobs, std::size_t count);

// The same through a given kernel, for tests and measurements.
bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun32>& path,
                       const LaneJob* jobs, std::size_t count);
bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun64>& path,
                       const LaneJob* jobs, std::size_t count);

// A lane kernel made of the portable single-stream compressions, one lane
// after the other: the reference the vector kernels are held to, and what
// tests the manager on any processor. Lanes: 4, 8 or 16 (LaneRun64: 4 or 8).
LanePath<LaneRun32> portableLanes32(LaneAlgorithm algorithm, unsigned lanes);
LanePath<LaneRun64> portableLanes64(unsigned lanes);

}  // namespace kelvask
