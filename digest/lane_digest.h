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

// The life of a stream of LaneStreams, and every move between its states:
// LaneStreams::step() makes these and no others. Any other would be a fault
// of the owner's or of the manager's, losing bytes or reading a digest out of
// a half-compressed state, and is checked.
namespace lane_detail {

enum class State : std::uint8_t {
    free,    // no input
    hungry,  // waits for its next bytes
    blocks,  // fed whole blocks, which run() compresses
    tail,    // all of it fed and its whole blocks compressed: run() compresses
             // its last bytes, padding and length, from its own buffer
    ended,   // digested whole; its digest waits to be taken
};

// Under way: counted among the running streams and, while they run in a
// kernel, holding one of its lanes.
constexpr bool runs(State state) {
    return state == State::hungry || state == State::blocks || state == State::tail;
}
constexpr std::uint8_t in(State state) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(state));
}

enum class Event : std::uint8_t { add, fed, fedRest, partDone, lastDone, tailDone, take, drop };

struct Move {
    std::uint8_t from;  // the states it may be made from (in())
    State to;
    const char* fault;  // the rule a move from any other state would break
};

// By Event.
inline constexpr Move moves[] = {
    // add(): an input begins.
    {in(State::free), State::hungry, "a stream begins an input only when free"},
    // feed() of whole blocks, its last part or not.
    {in(State::hungry), State::blocks, "a stream is fed only while hungry"},
    // feed() of its last part, shorter than a block (an empty input too).
    {in(State::hungry), State::tail, "a stream is fed only while hungry"},
    // run(): its blocks compressed, more of its input to come.
    {in(State::blocks), State::hungry, "only fed blocks are compressed"},
    // run(): its blocks compressed, all of its input fed.
    {in(State::blocks), State::tail, "only fed blocks are compressed"},
    // run(): its tail compressed, the digest read out of its state.
    {in(State::tail), State::ended, "a digest is read only after the tail"},
    // take().
    {in(State::ended), State::free, "a digest is taken only from an ended stream"},
    // drop(): given up, whatever it was doing.
    {0xff, State::free, nullptr},
};
static_assert(sizeof moves / sizeof moves[0] == static_cast<unsigned>(Event::drop) + 1);

}  // namespace lane_detail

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
    // soonestForm picks for that many (lanePaths()). False, with nothing set
    // up, when one stream at a time is faster or the processor has no lane
    // form: the caller then digests them one at a time.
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
    // or has ended. Does nothing while a stream in a lane is hungry.
    void run();

    Status status(unsigned id) const { return statusOf[static_cast<unsigned>(streams_[id].state)]; }
    // The digest of an ended stream; the stream is free again.
    DigestWords take(unsigned id);
    // Gives a stream up, at any point: free again.
    void drop(unsigned id);

    // For tests and measurements: the lanes of the kernel the streams run
    // in (0: one at a time), and the rates it was chosen by.
    unsigned lanes() const { return lanes_; }
    const LaneRates& rates() const { return rates_; }

  private:
    using State = lane_detail::State;
    using Event = lane_detail::Event;
    // By State: what the owner sees of it.
    static constexpr Status statusOf[] = {Status::free, Status::hungry, Status::ready,
                                          Status::ready, Status::ended};

    struct Stream {
        State state;
        std::uint8_t tailBlocks;
        std::uint8_t lane;  // noLane unless it runs in a kernel's lane
        std::uint64_t size;
        std::uint64_t fed;
        const std::uint8_t* next;
        std::size_t blocksLeft;  // of the part being compressed
        // Its chaining state while it runs on its own or moves between
        // kernels.
        std::uint64_t chain[8];
        DigestWords digest;
        alignas(64) std::uint8_t tail[2 * 128];
    };
    static constexpr std::uint8_t noLane = 0xff;
    static constexpr std::uint8_t noStream = 0xff;

    void step(Stream& stream, Event event);
    void fitKernel();
    unsigned lanesOf(LaneForm form) const;
    unsigned countRunning() const;
    template <class Word>
    bool startAs(LaneAlgorithm algorithm,
                 const LaneChoice<void (*)(Word*, const std::uint8_t* const*, std::size_t)>& choice,
                 bool fixed, std::size_t expected);
    template <class Word>
    void addAs(unsigned id);
    template <class Word>
    void runAs();
    template <class Word>
    void moveTo(LaneForm form);
    template <class Word>
    Word* words();

    LaneAlgorithm algorithm_ = LaneAlgorithm::none;
    bool wideWords_ = false;  // 64-bit words: SHA-384 and SHA-512
    bool fixed_ = false;      // one kernel whatever the streams
    unsigned capacity_ = 0;
    unsigned lanes_ = 0;    // of the kernel in use; 0: one stream at a time
    unsigned running_ = 0;  // streams under way (runs())
    LaneRates rates_{};
    LaneChoice<LaneRun32> choice32_{};
    LaneChoice<LaneRun64> choice64_{};
    LaneRun32 kernel32_ = nullptr;  // the one in use
    LaneRun64 kernel64_ = nullptr;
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
