#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "core/pipeline/pipeline_item.h"
#include "core/read/input_reader.h"
#include "digest/lanes.h"
#include "platform/platform.h"

namespace kelvask {

// The most digest workers one pipeline runs: one per processor up to this.
inline constexpr unsigned maxDigestWorkers = 16;

// How far the workers may run ahead of the oldest input not yet handed on:
// at most this many inputs, and inputs of at most this many bytes finished
// ahead of it. A slow input holds up the order, never the digests behind it.
inline constexpr std::size_t pipelineLookahead = 256;
inline constexpr std::uint64_t pipelineLookaheadBytes = std::uint64_t{256} << 20;

// The most items a worker takes at once: two inputs for each of the widest
// lane kernel's lanes, so that a lane whose input ends takes the next at once.
inline constexpr std::uint32_t maxDigestBatch = 2 * maxLanes;

// What runs the pipeline: where items come from and where they go. Every call
// comes on the thread that runs the pipeline.
class PipelineClient {
  public:
    // Fills in the next item's producer part; false once there is none.
    virtual bool produce(PipelineItem& item) = 0;
    // Each item in the order produced, once digested (at once if it needs no
    // digest). False stops the pipeline: nothing more is produced, digests
    // under way are given up, and no further item is handed on.
    virtual bool consume(const PipelineItem& item) = 0;
    // The pipeline is about to wait for digests, or has been digesting for a
    // while: the moment to pass on what consume gathered. False stops it as
    // consume does.
    virtual bool pause() = 0;
    // False: nothing is to be produced until an item has been handed on (the
    // client holds what its next item needs, as many as it may, for items
    // still in the ring).
    virtual bool mayProduce() { return true; }

  protected:
    ~PipelineClient() = default;
};

struct PipelineSettings {
    const AlgorithmEntry* entry = nullptr;
    // Further algorithms every input is digested with from the same read,
    // at most maxItemDigests - 1; their digests go in the items' alsoText.
    // Not with items of their own algorithm.
    const AlgorithmEntry* const* also = nullptr;
    std::size_t alsoCount = 0;
    // Digest workers, at most maxDigestWorkers; 0 for one per processor the
    // process may run on. 1 digests every input on the calling thread, in
    // order.
    unsigned workers = 0;
    // The storage says it is a spinning disk: larger inputs are read one at
    // a time in the order produced, and each batch of small ones in its
    // turn, until the first reads from it show a device that answers at
    // once, as a flag that lies (virtual and USB disks) does.
    bool readOneAtATime = false;
    // Descriptors the client may hold besides the inputs while it runs
    // (listings, directories): kept out of what the inputs may take.
    std::size_t clientDescriptors = 0;
    DigestLimits limits;
};

namespace pipeline_detail {

// What a pipeline holds; only digest_pipeline.cpp touches it. One lock guards
// every hand-off:
// - `ring[p].done`, `published`, `claimed`, `kibAhead`, `finished`,
//   `descriptorsFree`, the read order and `coordinatorWaitsOn` change only
//   under `lock`.
// - An item's producer part is written by the coordinator before it is
//   published (under the lock) and not touched again until it is consumed; its
//   worker part is written by the one worker that claimed it before it is
//   marked done (under the lock), and read by the coordinator only after it
//   saw it done. So the items themselves need no lock.
// - An item lent to the pool (`lent`, `lentCount`) is marked done by the
//   worker that finishes it, which took it out of the pool under the lock;
//   the lender's batch leaves it alone.
// - `stop` is also read without the lock, between the windows of a large
//   input; it only ever goes from 0 to 1. `careful` likewise only goes from
//   true to false.

struct Slot {
    bool done;  // under the lock
    // Lent to the other workers (under the lock): whoever finishes it marks
    // it done, not the worker whose batch it is in.
    bool lent;
    PipelineItem item;
};

inline constexpr unsigned maxLentInputs = maxDigestWorkers * maxLanes;

struct State;

struct alignas(64) Worker {
    State* pipeline;
    platform::ThreadHandle thread;  // zero while none runs
    DigestWorkspace workspace;
    InputReader reader;
};

struct State {
    const PipelineSettings* settings;
    PipelineClient* client;
    std::uint32_t lastPause;  // when the client last paused, inline
    bool parallel;
    std::atomic<std::uint64_t> bytesDigested;
    std::atomic<std::uint32_t> stop;  // the client stopped: give up
    ReadShared shared;                // what the readers share
    // Read in turns, one input or batch after the other, until the probe
    // of the first reads says the device answers at once.
    std::atomic<bool> careful;
    std::atomic<std::uint32_t> probes;      // reads timed from the device
    std::atomic<std::uint32_t> probesFast;  // those of them that were fast

    // The one lock of the hand-offs. It guards every member from here to
    // `workers`, but `lendable`: the ring and its work list, the counts
    // published, claimed and ahead, the coordinator's wait, the workers
    // running and busy, the lent inputs, the descriptors free and the read
    // frontier with readDone. Each condition below is waited on under it.
    std::mutex lock;
    std::condition_variable workChanged;    // workers: work to claim, or the end
    std::condition_variable itemDone;       // the coordinator: its item is done
    std::condition_variable frontierMoved;  // workers waiting their turn to read
    Slot ring[pipelineLookahead];           // not `slots`: Qt defines that word away
    std::uint32_t work[pipelineLookahead];  // ring positions of the items to digest, in order
    std::uint32_t published;                // work items the workers may take
    std::uint32_t claimed;                  // work items taken
    std::uint32_t kibAhead;                 // digested, not yet handed on
    std::uint32_t coordinatorWaitsOn;
    bool coordinatorWaiting;
    bool finished;                  // nothing more will be published
    unsigned running;               // workers started
    unsigned busy;                  // workers digesting what they took
    HeldInput lent[maxLentInputs];  // larger inputs no lane of their opener had room for
    unsigned lentCount;
    // lentCount, for a look without the lock between windows.
    std::atomic<std::uint32_t> lendable;
    // Inputs that may still be opened (the process's descriptors): taken by
    // a worker for each item it claims, given back as each input is closed
    // or found not to open.
    std::size_t descriptorsFree;
    // Workers kept between runs (DigestPipeline::keepWorkers): at the end
    // of a run each counts itself idle and waits for the next run's number,
    // or for the end.
    bool keep = false;
    bool closing = false;
    std::uint32_t runNumber = 0;
    unsigned idle = 0;
    std::condition_variable workersIdle;  // the coordinator: every worker idle
    // Reading in order: every work item before the frontier has been read;
    // readDone holds work number + 1 of each read at or past it.
    std::uint32_t readFrontier;
    std::uint32_t readDone[pipelineLookahead];

    Worker workers[maxDigestWorkers];
};

}  // namespace pipeline_detail

// The digest workers and the ring of inputs between them and the thread that
// runs the pipeline (the coordinator). About 18 MB, most of it the workers'
// read buffers, which are touched only by workers that run: its owner keeps
// it in static storage (a test may allocate it), and hands it to one run at a
// time.
class DigestPipeline {
  public:
    DigestPipeline() = default;
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // Runs every item the client produces through the digest workers and
    // hands each to consume in the order produced, on the calling thread.
    // Returns false if the client stopped it. Every worker has ended, or is
    // kept idle, when it returns.
    bool run(PipelineClient& client, const PipelineSettings& settings);

    // Bytes the run under way has digested so far, of inputs not yet
    // finished too; for the progress the client shows from pause.
    std::uint64_t bytesDigested() const;

    // With keep, the workers of a run (and their read queues) wait for the
    // next instead of ending, as long as it asks for as many: a caller that
    // runs many short runs in a row (a tree's listings) starts them once.
    // Without, those kept end; between runs only.
    void keepWorkers(bool keep);
    ~DigestPipeline() { keepWorkers(false); }

  private:
    void endKept();

    pipeline_detail::State state_;
    unsigned kept_ = 0;  // workers waiting for the next run
};

}  // namespace kelvask
