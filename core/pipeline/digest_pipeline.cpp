#include "core/pipeline/digest_pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvask {
namespace {

using pipeline_detail::Slot;
using pipeline_detail::State;
using pipeline_detail::Worker;

// One producer and writer (the thread that runs the pipeline, the
// coordinator) and K digest workers, as in a parallel compressor: items go
// into a ring in the order produced, workers take the ones to digest in that
// order, and the coordinator hands each on in order once it is done.
//
// One lock guards every hand-off (see pipeline_detail::State for what it
// guards); each waiter has its own condition.
// Every wait re-checks its condition under the lock, so a notification is
// never needed for correctness of the state, only to end a wait early;
// the coordinator's waits time out anyway, to let the client show progress.

constexpr std::uint32_t ringSize = pipelineLookahead;
static_assert((ringSize & (ringSize - 1)) == 0, "positions wrap at 2^32");

// The coordinator sleeps until this many items are done (or its timeout), so
// that it wakes once per batch rather than once per file.
constexpr std::uint32_t consumeBatch = ringSize / 4;
// How long the coordinator sleeps before it looks again: it bounds how stale
// the progress log can be while large inputs are digested.
constexpr std::chrono::milliseconds coordinatorTimeout{25};
constexpr std::uint32_t pauseMilliseconds = 25;

// Lookahead in bytes, counted in KiB.
constexpr std::uint32_t lookaheadKiB = static_cast<std::uint32_t>(pipelineLookaheadBytes >> 10);

using Guard = std::unique_lock<std::mutex>;

std::uint32_t kibOf(const PipelineItem& item) {
    if (!item.digest || item.outcome == ItemOutcome::notOpened) return 0;
    const std::uint64_t kib = (item.size + 1023) >> 10;
    return kib > lookaheadKiB ? lookaheadKiB : static_cast<std::uint32_t>(kib);
}

bool stopping(const State& pipeline) {
    return pipeline.stop.load(std::memory_order_acquire) != 0;
}

// On a rotational disk the inputs that have to come from the disk are read
// strictly in order, one at a time: each waits until every input before it
// has been read. Inputs already in memory move no head and are read at once;
// the digests of what was read go on beside the reading either way.
struct Turn {
    State* pipeline;
    bool ordered;
    std::uint32_t number;
    bool finished;
};

void waitForTurn(const Turn& turn) {
    if (turn.finished) return;
    State& pipeline = *turn.pipeline;
    Guard guard(pipeline.lock);
    pipeline.frontierMoved.wait(
        guard, [&] { return pipeline.readFrontier == turn.number || stopping(pipeline); });
}

void finishReading(void* context) {
    Turn& turn = *static_cast<Turn*>(context);
    if (!turn.ordered || turn.finished) return;
    turn.finished = true;
    State& pipeline = *turn.pipeline;
    Guard guard(pipeline.lock);
    pipeline.readDone[turn.number % ringSize] = turn.number + 1;
    const std::uint32_t before = pipeline.readFrontier;
    while (pipeline.readDone[pipeline.readFrontier % ringSize] == pipeline.readFrontier + 1) {
        ++pipeline.readFrontier;
    }
    if (pipeline.readFrontier != before) pipeline.frontierMoved.notify_all();
}

// Between the windows of a large input digested inline: the client's pause,
// every few milliseconds; a stop it asks for gives the input up.
void pauseInline(void* context) {
    State& pipeline = *static_cast<Turn*>(context)->pipeline;
    const std::uint32_t now = platform::calls.tickCount();
    if (now - pipeline.lastPause < pauseMilliseconds) return;
    pipeline.lastPause = now;
    if (!pipeline.client->pause()) pipeline.stop.store(1, std::memory_order_release);
}

// Opens, reads and digests one input, and fills in the item's worker part.
// `self` is the worker doing it, null inline. Workers never refuse each
// other an input: the platform's hold on an input is shared among readers,
// so a file met under two names is read by both.
const AlgorithmEntry& entryOf(const State& pipeline, const PipelineItem& item) {
    return item.algorithm != nullptr ? *item.algorithm : *pipeline.settings->entry;
}

// Opens the item's input and fills in what the open tells; false, the item
// done, if it could not be opened.
bool openItem(PipelineItem& item, platform::InputFile& input) {
    item.size = 0;
    item.textLength = 0;
    input = platform::calls.openInput(item.directory, item.entry, item.path);
    item.failure = input.failure;
    if (input.file == platform::invalidFile) {
        item.outcome = ItemOutcome::notOpened;
        return false;
    }
    item.size = input.size;
    return true;
}

// Reads and digests an input opened for the item, one stream, and closes it.
void digestOpened(State& pipeline, PipelineItem& item, const platform::InputFile& input, Turn& turn,
                  Worker* self) {
    const PipelineSettings& settings = *pipeline.settings;
    const AlgorithmEntry& entry = entryOf(pipeline, item);
    const bool ordered = turn.ordered;
    if (ordered) {
        if (platform::calls.inputResidence(input) == platform::Residence::inMemory) {
            finishReading(&turn);
        } else {
            waitForTurn(turn);
        }
    }
    DigestControl control;
    control.stop = &pipeline.stop;
    control.readingDone = finishReading;
    control.context = &turn;
    control.bytesDigested = &pipeline.bytesDigested;
    // Inline, the client's output keeps moving inside a large input too.
    if (!pipeline.parallel) control.windowDone = pauseInline;
    DigestWorkspace& workspace = self != nullptr ? self->workspace : pipeline.workers[0].workspace;
    DigestWords words{};
    const bool digested = digestInput(workspace, entry, input, settings.limits, words, control);
    finishReading(&turn);
    platform::calls.closeFile(input.file);
    if (!digested) {
        item.outcome = ItemOutcome::notRead;
        return;
    }
    item.textLength = entry.renderDigest(words, item.text);
    item.outcome = ItemOutcome::digested;
}

void digestItem(State& pipeline, PipelineItem& item, std::uint32_t workNumber, Worker* self,
                bool ordered) {
    Turn turn{&pipeline, ordered, workNumber, false};
    platform::InputFile input;
    if (!openItem(item, input)) {
        finishReading(&turn);
        return;
    }
    digestOpened(pipeline, item, input, turn, self);
}

// Inputs up to this size are read one after the other into the worker's
// buffer and then digested together, in the lanes of the vector unit where
// the processor has them: a directory of small files is many short streams,
// and one stream is bound by its dependency chain. Larger inputs go one at a
// time, as they take long enough to keep a core busy on their own.
constexpr std::size_t laneInputLimit = std::size_t{64} << 10;

// Several items of one worker: the small inputs among them read into the
// worker's buffer, checked for changes and closed, then digested together;
// the others one by one in between. The buffer holds one group at a time,
// so a group is digested before a large input, an input of another
// algorithm or one that no longer fits.
void digestBatch(State& pipeline, PipelineItem* const* items, unsigned count,
                 std::uint32_t firstNumber, Worker* self, bool ordered) {
    DigestWorkspace& workspace = self != nullptr ? self->workspace : pipeline.workers[0].workspace;
    const std::size_t smallLimit = pipeline.settings->limits.readLimit < laneInputLimit
                                       ? pipeline.settings->limits.readLimit
                                       : laneInputLimit;
    LaneJob jobs[maxDigestBatch];
    DigestWords words[maxDigestBatch];
    PipelineItem* grouped[maxDigestBatch];
    unsigned jobCount = 0;
    std::size_t used = 0;
    const AlgorithmEntry* groupEntry = nullptr;

    const auto digestGroup = [&] {
        if (jobCount == 0) return;
        if (groupEntry->digestMany == nullptr || !groupEntry->digestMany(jobs, jobCount)) {
            for (unsigned i = 0; i < jobCount; ++i) {
                words[i] = groupEntry->digest(jobs[i].data, jobs[i].size);
            }
        }
        for (unsigned i = 0; i < jobCount; ++i) {
            PipelineItem& item = *grouped[i];
            item.textLength = groupEntry->renderDigest(words[i], item.text);
            item.outcome = ItemOutcome::digested;
        }
        jobCount = 0;
        used = 0;
    };

    for (unsigned i = 0; i < count && !stopping(pipeline); ++i) {
        PipelineItem& item = *items[i];
        Turn turn{&pipeline, ordered, firstNumber + i, false};
        platform::InputFile input;
        if (!openItem(item, input)) {
            finishReading(&turn);
            continue;
        }
        const AlgorithmEntry& entry = entryOf(pipeline, item);
        if (input.size > smallLimit) {
            digestGroup();
            digestOpened(pipeline, item, input, turn, self);
            continue;
        }
        if (ordered && platform::calls.inputResidence(input) != platform::Residence::inMemory) {
            waitForTurn(turn);
        }
        const auto size = static_cast<std::size_t>(input.size);
        if (&entry != groupEntry || used + size > sizeof workspace.buffer) digestGroup();
        groupEntry = &entry;
        std::uint8_t* const at = workspace.buffer + used;
        // As a single input is read: refused if it changed while it was read.
        const bool read = (size == 0 || platform::calls.readInput(input, at, size)) &&
                          platform::calls.unchangedSinceOpened(input);
        finishReading(&turn);
        platform::calls.closeFile(input.file);
        if (!read) {
            item.outcome = ItemOutcome::notRead;
            continue;
        }
        pipeline.bytesDigested.fetch_add(size, std::memory_order_relaxed);
        jobs[jobCount] = LaneJob{size == 0 ? nullptr : at, size, &words[jobCount]};
        grouped[jobCount] = &item;
        ++jobCount;
        // Each input from a cache line of its own.
        used += (size + 63) & ~std::size_t{63};
    }
    // Items left when a stop came are never handed on.
    digestGroup();
}

Slot& slotAt(State& pipeline, std::uint32_t position) {
    return pipeline.ring[position % ringSize];
}

// Under the lock: whether a worker may take the next item now. The bytes
// finished ahead of the oldest unfinished item bound how far they run.
bool mayClaim(const State& pipeline) {
    return pipeline.claimed != pipeline.published && pipeline.kibAhead < lookaheadKiB;
}

void runWorker(void* context) {
    Worker* const self = static_cast<Worker*>(context);
    State& pipeline = *self->pipeline;
    Guard guard(pipeline.lock);
    for (;;) {
        pipeline.workChanged.wait(guard, [&] {
            return mayClaim(pipeline) || stopping(pipeline) ||
                   (pipeline.finished && pipeline.claimed == pipeline.published);
        });
        if (stopping(pipeline) || !mayClaim(pipeline)) return;
        // Several items at once, for the lanes, but a quarter of a fair share
        // of what waits at most: the sizes are known only once the files are
        // open, and a worker that took many large files would leave the
        // others idle at the end (taking half a share, 16 files of 64 MiB
        // took 1.23 times as long as one at a time). Read in order, the items
        // of a batch follow each other, so the order holds.
        const std::uint32_t waiting = pipeline.published - pipeline.claimed;
        const std::uint32_t share = waiting / (4 * pipeline.running);
        const std::uint32_t take = share < 1 ? 1 : share < maxDigestBatch ? share : maxDigestBatch;
        const std::uint32_t first = pipeline.claimed;
        pipeline.claimed += take;
        guard.unlock();
        PipelineItem* items[maxDigestBatch];
        for (std::uint32_t i = 0; i < take; ++i) {
            items[i] = &slotAt(pipeline, pipeline.work[(first + i) % ringSize]).item;
        }
        if (take == 1) {
            digestItem(pipeline, *items[0], first, self, pipeline.settings->readOneAtATime);
        } else {
            digestBatch(pipeline, items, take, first, self, pipeline.settings->readOneAtATime);
        }
        std::uint32_t kib = 0;
        for (std::uint32_t i = 0; i < take; ++i) kib += kibOf(*items[i]);
        guard.lock();
        bool awaited = false;
        for (std::uint32_t i = 0; i < take; ++i) {
            const std::uint32_t position = pipeline.work[(first + i) % ringSize];
            slotAt(pipeline, position).done = true;
            awaited = awaited || position == pipeline.coordinatorWaitsOn;
        }
        pipeline.kibAhead += kib;
        // The coordinator wakes for the item it waits on, or when the bytes
        // done ahead hold the workers back and only it can free them.
        if (pipeline.coordinatorWaiting && (awaited || pipeline.kibAhead >= lookaheadKiB)) {
            pipeline.itemDone.notify_one();
        }
    }
}

// Every item on the calling thread, one after the other. The client pauses
// before each input large enough to take a while, and every few
// milliseconds, so that its output keeps moving.
bool runInline(State& pipeline, PipelineClient& client) {
    pipeline.lastPause = platform::calls.tickCount();
    // A few items at a time, so that small inputs share the lanes here too
    // (one thread reads them in order anyway).
    for (bool more = true; more;) {
        PipelineItem* items[maxDigestBatch];
        unsigned produced = 0;
        unsigned toDigest = 0;
        while (produced < maxDigestBatch) {
            PipelineItem& item = slotAt(pipeline, produced).item;
            if (!client.produce(item)) {
                more = false;
                break;
            }
            ++produced;
            if (item.digest) items[toDigest++] = &item;
        }
        if (toDigest == 1) {
            digestItem(pipeline, *items[0], 0, nullptr, false);
        } else if (toDigest > 1) {
            digestBatch(pipeline, items, toDigest, 0, nullptr, false);
        }
        for (unsigned i = 0; i < produced; ++i) {
            const PipelineItem& item = slotAt(pipeline, i).item;
            if (stopping(pipeline) || !client.consume(item)) return false;
            const std::uint32_t now = platform::calls.tickCount();
            const bool large = item.digest && item.size > pipeline.settings->limits.readLimit;
            if (large || now - pipeline.lastPause >= pauseMilliseconds) {
                pipeline.lastPause = now;
                if (!client.pause()) return false;
            }
        }
    }
    return true;
}

unsigned startWorkers(State& pipeline, unsigned wanted) {
    unsigned started = 0;
    for (Worker& worker : pipeline.workers) {
        worker.pipeline = &pipeline;
        worker.thread = {};
    }
    // Known to every worker before any starts: they share out the work by it.
    pipeline.running = wanted;
    for (; started < wanted; ++started) {
        Worker& worker = pipeline.workers[started];
        if (!platform::calls.startThread(runWorker, &worker, &worker.thread)) break;
    }
    if (started != wanted) {
        const Guard guard(pipeline.lock);
        pipeline.running = started;
    }
    return started;
}

void stopWorkers(State& pipeline, bool giveUp) {
    {
        const Guard guard(pipeline.lock);
        if (giveUp) pipeline.stop.store(1, std::memory_order_release);
        pipeline.finished = true;
        pipeline.workChanged.notify_all();
        pipeline.frontierMoved.notify_all();
    }
    // Every worker gone for good before the caller reuses the state or goes
    // on: a process that ends while its threads are still on their way out
    // is not safe everywhere.
    for (Worker& worker : pipeline.workers) {
        if (worker.thread == platform::ThreadHandle{}) continue;
        platform::calls.joinThread(worker.thread);
        worker.thread = {};
    }
}

bool runParallel(State& pipeline, PipelineClient& client) {
    std::uint32_t produced = 0;
    std::uint32_t consumed = 0;
    std::uint32_t workProduced = 0;
    bool more = true;
    for (;;) {
        // Fill the ring; what is published is not touched again until done.
        const std::uint32_t workBefore = workProduced;
        const std::uint32_t firstProduced = produced;
        while (more && produced - consumed < ringSize) {
            Slot& slot = slotAt(pipeline, produced);
            if (!client.produce(slot.item)) {
                more = false;
                break;
            }
            if (slot.item.digest) {
                pipeline.work[workProduced % ringSize] = produced;
                ++workProduced;
            }
            ++produced;
        }

        Guard guard(pipeline.lock);
        // An item that needs no digest is done as soon as it is produced.
        for (std::uint32_t p = firstProduced; p != produced; ++p) {
            slotAt(pipeline, p).done = !slotAt(pipeline, p).item.digest;
        }
        if (workProduced != workBefore) {
            pipeline.published = workProduced;
            pipeline.workChanged.notify_all();
        }
        // What is done, in order, from here; handed on without the lock.
        std::uint32_t ready = consumed;
        while (ready != produced && slotAt(pipeline, ready).done) ++ready;
        guard.unlock();

        const bool handedOn = consumed != ready;
        std::uint32_t kibHandedOn = 0;
        for (; consumed != ready; ++consumed) {
            const PipelineItem& item = slotAt(pipeline, consumed).item;
            kibHandedOn += kibOf(item);
            if (!client.consume(item)) return false;
        }
        if (!more && consumed == produced) return true;
        if (kibHandedOn != 0) {
            guard.lock();
            pipeline.kibAhead -= kibHandedOn;
            // Workers held back by the lookahead in bytes may go on.
            pipeline.workChanged.notify_all();
            guard.unlock();
        }
        if (handedOn && more) continue;

        if (!client.pause()) return false;
        // Sleep until a batch is done; until the oldest is if the batch is
        // (a large input holds the order) or if the bytes done ahead hold
        // the workers back.
        guard.lock();
        const std::uint32_t inFlight = produced - consumed;
        const std::uint32_t batch = inFlight < consumeBatch ? inFlight : consumeBatch;
        std::uint32_t target = consumed + batch - 1;
        if (slotAt(pipeline, target).done || pipeline.kibAhead >= lookaheadKiB / 2)
            target = consumed;
        pipeline.coordinatorWaitsOn = target;
        pipeline.coordinatorWaiting = true;
        pipeline.itemDone.wait_for(guard, coordinatorTimeout, [&] {
            return slotAt(pipeline, target).done ||
                   (pipeline.kibAhead >= lookaheadKiB && slotAt(pipeline, consumed).done);
        });
        pipeline.coordinatorWaiting = false;
    }
}

// The one place the workers asked for become the workers run.
unsigned workerCount(unsigned asked) {
    unsigned count = asked;
    if (count == 0) {
        const int processors = platform::calls.processorCount();
        count = processors < 1 ? 1 : static_cast<unsigned>(processors);
    }
    return count < maxDigestWorkers ? count : maxDigestWorkers;
}

}  // namespace

std::uint64_t DigestPipeline::bytesDigested() const {
    return state_.bytesDigested.load(std::memory_order_relaxed);
}

bool DigestPipeline::run(PipelineClient& client, const PipelineSettings& settings) {
    State& pipeline = state_;
    pipeline.settings = &settings;
    pipeline.client = &client;
    pipeline.bytesDigested.store(0, std::memory_order_relaxed);
    pipeline.stop.store(0, std::memory_order_relaxed);
    pipeline.published = 0;
    pipeline.claimed = 0;
    pipeline.kibAhead = 0;
    pipeline.coordinatorWaitsOn = 0;
    pipeline.coordinatorWaiting = false;
    pipeline.finished = false;
    pipeline.readFrontier = 0;
    for (std::uint32_t& done : pipeline.readDone) done = 0;

    const unsigned wanted = workerCount(settings.workers);
    // Without a thread to spare, every digest is made here.
    pipeline.parallel = wanted > 1;
    if (!pipeline.parallel || startWorkers(pipeline, wanted) == 0) {
        pipeline.parallel = false;
        return runInline(pipeline, client);
    }
    const bool whole = runParallel(pipeline, client);
    stopWorkers(pipeline, !whole);
    return whole;
}

}  // namespace kelvask
