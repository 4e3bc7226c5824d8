#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "core/pipeline/pipeline_item.h"
#include "digest/lane_digest.h"
#include "platform/platform.h"

// How a digest worker reads its inputs. Every open and read of an input goes
// through here, in one of two ways the system decides once: side by side
// through the platform's queue (the kernel's submission ring), so that a
// disk that answers many requests at once is kept busy and what is in
// memory costs one call for many inputs; or one call at a time, with the
// system told ahead what will be read. The pipeline decides which inputs a
// worker takes and in what order; this decides how each is read.
namespace kelvask {

// Inputs up to this size are read whole, several side by side, into the
// worker's buffer and digested together in the lanes; larger ones stream to
// the lanes a window at a time, or go one at a time through their mappings.
inline constexpr std::size_t laneInputLimit = std::size_t{64} << 10;

// How far ahead of a streamed input's reading the system is asked to read:
// a file up to this size is asked for whole when it is opened, a larger one
// this much ahead of its stream.
inline constexpr std::uint64_t readAheadBytes = std::uint64_t{8} << 20;

// An input a worker holds open while its digest is made beside others.
struct HeldInput {
    PipelineItem* item;
    platform::InputFile input;
    std::uint32_t position;  // its place in the pipeline's ring
    bool borrowed;           // lent by another worker: marked done by whoever finishes it
};

// What every reader of one pipeline run shares, owned by the pipeline.
struct ReadShared {
    const std::atomic<std::uint32_t>* stop;  // non-zero: give up at the next window
    std::atomic<std::uint64_t>* bytesDigested;
    DigestLimits limits;
    bool queues;  // descriptors enough for every worker's queue
    // Further algorithms every input is digested with (PipelineSettings::also).
    const AlgorithmEntry* const* also = nullptr;
    std::size_t alsoCount = 0;
};

// One worker's reading and digesting of its inputs: its queue, its small
// inputs gathered for one read and one digest in the lanes, its streams.
// Kept in the worker's state and used by its thread alone; a stream's
// windows and the small inputs each have their half of the workspace's
// buffer, so that small inputs are read while streams are under way.
class InputReader {
  public:
    // For one run, on the thread that reads: opens its queue where the
    // system allows one. end closes it; every input has been closed by then.
    void begin(const ReadShared& shared, DigestWorkspace& workspace);
    // keepQueue: the thread reads for further runs, through the same queue
    // (closed by the end without it).
    void end(bool keepQueue = false);

    // Opens the items' inputs side by side. An item that could not be opened
    // has its outcome and failure set, and an invalid input; one refused for
    // want of descriptors (OpenFailure::noDescriptors) is the caller's to
    // try again.
    void open(PipelineItem* const* items, unsigned count, platform::InputFile* inputs);

    // Small inputs, gathered, then read and digested together. An input
    // that does not fit beside those gathered waits for digestSmall.
    bool fits(const AlgorithmEntry& entry, std::uint64_t size) const;
    void addSmall(PipelineItem& item, const AlgorithmEntry& entry,
                  const platform::InputFile& input);
    unsigned gathered() const { return smallCount_; }
    // Reads every gathered input side by side, checks each for a change
    // made while it was read, closes it and digests them together; each
    // item's outcome is set. Gives the items back through `done`; returns how
    // many.
    unsigned digestSmall(PipelineItem** done);

    // Larger inputs side by side in the lanes, each read a window at a
    // time, the system asked ahead for what comes. startStreams readies the
    // lanes of the entry's algorithm for `expected` inputs; false where one
    // at a time pays better or the algorithm has no lanes.
    bool startStreams(const AlgorithmEntry& entry, unsigned expected);
    const AlgorithmEntry* streamEntry() const { return streaming() ? streamEntry_ : nullptr; }
    unsigned freeStreams() const;
    void addStream(const HeldInput& held);
    bool streaming() const { return running_ != 0; }
    // One round: the next window of every stream that waits for one, read
    // side by side, and the lanes run until one wants more. Streams whose
    // input ended (or was not read to its end) are closed and given back
    // through `done`, their items' outcomes set; returns how many.
    unsigned step(HeldInput* done);
    // A stop: every stream given up, its input closed.
    unsigned dropStreams(HeldInput* dropped);

    // One input on its own, through its mapping: digested, checked, closed,
    // its item's outcome set. With further algorithms, read once into the
    // buffer for all of them instead, their engines shared out over at most
    // `threads` threads.
    void digestAlone(PipelineItem& item, const AlgorithmEntry& entry,
                     const platform::InputFile& input, const DigestControl& control,
                     unsigned threads = 1);

    // The time a read of the input's first bytes takes, in milliseconds,
    // read here ahead of its digest (the mapping finds them in memory).
    std::uint32_t timedFirstRead(const platform::InputFile& input);

  private:
    struct Small {
        PipelineItem* item;
        platform::InputFile input;
        std::size_t at;  // in the small half of the buffer
    };
    struct Stream {
        HeldInput held;
        std::uint64_t offset;  // read so far
        std::uint64_t asked;   // the system asked to read up to here
    };

    bool stopping() const;
    std::uint8_t* smallArea() const;
    std::uint8_t* windowArea() const;
    std::size_t windowSize() const;
    void digestSeveral(PipelineItem& item, const AlgorithmEntry& entry,
                       const platform::InputFile& input, const DigestControl& control,
                       unsigned threads);
    void finishStream(unsigned id, const DigestWords* words, HeldInput* done, unsigned& count);

    const ReadShared* shared_ = nullptr;
    DigestWorkspace* workspace_ = nullptr;
    platform::ReadQueue queue_;
    bool queued_ = false;  // the queue is open: reads go side by side through it

    Small small_[2 * maxLanes];
    unsigned smallCount_ = 0;
    std::size_t smallUsed_ = 0;
    const AlgorithmEntry* smallEntry_ = nullptr;

    const AlgorithmEntry* streamEntry_ = nullptr;
    unsigned running_ = 0;  // streams holding an input
    Stream streams_[maxLanes];
};

}  // namespace kelvask
