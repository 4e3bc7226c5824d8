#include "core/pipeline/digest_pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvask {
namespace {

using pipeline_detail::LentInput;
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

Slot& slotAt(State& pipeline, std::uint32_t position) {
    return pipeline.ring[position % ringSize];
}

// Under the lock: an item's digest is done, `kib` of input finished. The
// coordinator wakes for the item it waits on, or when the bytes done ahead
// hold the workers back and only it can free them.
void markDone(State& pipeline, std::uint32_t position, std::uint32_t kib) {
    slotAt(pipeline, position).done = true;
    pipeline.kibAhead += kib;
    if (pipeline.coordinatorWaiting &&
        (position == pipeline.coordinatorWaitsOn || pipeline.kibAhead >= lookaheadKiB)) {
        pipeline.itemDone.notify_one();
    }
}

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

// Read in order, an input waits its turn unless all of it is in memory
// already: then it moves no head, and it is read at once.
void takeTurn(Turn& turn, bool inMemory) {
    if (!turn.ordered) return;
    if (inMemory) {
        finishReading(&turn);
    } else {
        waitForTurn(turn);
    }
}

// Reads and digests an input opened for the item, one stream, and closes it;
// its turn taken already.
void digestOpened(State& pipeline, PipelineItem& item, const platform::InputFile& input, Turn& turn,
                  Worker* self) {
    const PipelineSettings& settings = *pipeline.settings;
    const AlgorithmEntry& entry = entryOf(pipeline, item);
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
    if (ordered) {
        takeTurn(turn, platform::calls.inputResidence(input) == platform::Residence::inMemory);
    }
    digestOpened(pipeline, item, input, turn, self);
}

// Inputs up to this size are read one after the other into the worker's
// buffer and then digested together, in the lanes of the vector unit where
// the processor has them: a directory of small files is many short streams,
// and one stream is bound by its dependency chain.
constexpr std::size_t laneInputLimit = std::size_t{64} << 10;

// A larger input held open until it is digested beside others.
struct HeldInput {
    PipelineItem* item;
    platform::InputFile input;
    std::uint32_t position;  // in the ring
    bool borrowed;           // taken from another worker: marked done here
};

// Ends an input read to its end as a single one is: refused if it changed
// while it was read.
void finishHeld(State& pipeline, const AlgorithmEntry& entry, const HeldInput& held,
                const DigestWords* words) {
    PipelineItem& item = *held.item;
    const bool read = words != nullptr && platform::calls.unchangedSinceOpened(held.input);
    platform::calls.closeFile(held.input.file);
    if (!read) {
        item.outcome = ItemOutcome::notRead;
    } else {
        item.textLength = entry.renderDigest(*words, item.text);
        item.outcome = ItemOutcome::digested;
    }
    if (held.borrowed) {
        const Guard guard(pipeline.lock);
        markDone(pipeline, held.position, kibOf(item));
    }
}

// Lends inputs to the other workers (parallel runs only).
void lend(State& pipeline, const HeldInput* held, unsigned count) {
    const Guard guard(pipeline.lock);
    for (unsigned i = 0; i < count; ++i) {
        slotAt(pipeline, held[i].position).lent = true;
        pipeline.lent[pipeline.lentCount++] =
            LentInput{held[i].item, held[i].input, held[i].position};
    }
    pipeline.lendable.store(pipeline.lentCount, std::memory_order_relaxed);
    pipeline.workChanged.notify_all();
}

// Under the lock: takes a lent input of this algorithm, if there is one.
bool borrowLocked(State& pipeline, const AlgorithmEntry& entry, HeldInput& into) {
    for (unsigned i = 0; i < pipeline.lentCount; ++i) {
        const LentInput& lent = pipeline.lent[i];
        if (&entryOf(pipeline, *lent.item) != &entry) continue;
        into = HeldInput{lent.item, lent.input, lent.position, true};
        pipeline.lent[i] = pipeline.lent[--pipeline.lentCount];
        pipeline.lendable.store(pipeline.lentCount, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool borrow(State& pipeline, const AlgorithmEntry& entry, HeldInput& into) {
    if (pipeline.lendable.load(std::memory_order_relaxed) == 0) return false;
    const Guard guard(pipeline.lock);
    return borrowLocked(pipeline, entry, into);
}

// Larger inputs of one algorithm side by side in the lanes, each read a
// window at a time into its own part of the worker's buffer (so that all the
// lanes' windows stay in the core's cache), an input that ends making room
// for the next at once. Those beyond the lanes are lent to the other workers
// (sizes are known only once the files are open, so one worker may have
// taken more than its share), and a lane with room takes a lent input,
// another worker's or its own back. Where the lanes would not pay for so
// few, one at a time through their mappings instead.
void digestHeld(State& pipeline, const AlgorithmEntry& entry, const HeldInput* held, unsigned count,
                Worker* self) {
    if (count == 0) return;
    DigestWorkspace& workspace = self != nullptr ? self->workspace : pipeline.workers[0].workspace;
    LaneStreams& streams = workspace.streams;
    Turn turn{&pipeline, false, 0, true};
    if (!streams.start(entry.lanes, count)) {
        for (unsigned i = 0; i < count; ++i) {
            digestOpened(pipeline, *held[i].item, held[i].input, turn, self);
            if (!held[i].borrowed) continue;
            const Guard guard(pipeline.lock);
            markDone(pipeline, held[i].position, kibOf(*held[i].item));
        }
        return;
    }
    const unsigned capacity = streams.capacity();
    if (pipeline.parallel && count > capacity) {
        lend(pipeline, held + capacity, count - capacity);
        count = capacity;
    }
    std::size_t window = sizeof workspace.buffer / capacity;
    if (window > pipeline.settings->limits.window) window = pipeline.settings->limits.window;
    // Whole blocks of every algorithm, and never none.
    window = window < 128 ? 128 : window & ~std::size_t{127};
    HeldInput of[maxLanes];          // the input each stream digests
    std::uint64_t offset[maxLanes];  // how far it has been read
    unsigned next = 0;
    for (;;) {
        bool running = false;
        for (unsigned id = 0; id < capacity; ++id) {
            if (streams.status(id) == LaneStreams::Status::ended) {
                const DigestWords words = streams.take(id);
                finishHeld(pipeline, entry, of[id], &words);
            }
            for (;;) {
                if (streams.status(id) == LaneStreams::Status::free) {
                    if (stopping(pipeline)) break;
                    if (next != count) {
                        of[id] = held[next++];
                    } else if (!pipeline.parallel || !borrow(pipeline, entry, of[id])) {
                        break;
                    }
                    offset[id] = 0;
                    streams.add(id, of[id].input.size);
                }
                if (streams.status(id) != LaneStreams::Status::hungry) break;
                const HeldInput& input = of[id];
                const std::uint64_t left = input.input.size - offset[id];
                const std::size_t length = left < window ? static_cast<std::size_t>(left) : window;
                std::uint8_t* const into = workspace.buffer + id * window;
                if (!stopping(pipeline) &&
                    platform::calls.readInput(input.input, offset[id], into, length)) {
                    streams.feed(id, into, length);
                    offset[id] += length;
                    pipeline.bytesDigested.fetch_add(length, std::memory_order_relaxed);
                    break;
                }
                // Not read to its end (or given up): the stream makes room.
                streams.drop(id);
                finishHeld(pipeline, entry, input, nullptr);
            }
            running = running || streams.status(id) != LaneStreams::Status::free;
        }
        if (!running) break;
        streams.run();
        // Inline, the client's output keeps moving inside large inputs too.
        if (!pipeline.parallel) pauseInline(&turn);
    }
    // Given up before their turn came: a stop.
    for (; next < count; ++next) platform::calls.closeFile(held[next].input.file);
}

// Several items of one worker: the small inputs among them read into the
// worker's buffer, checked for changes and closed, then digested together;
// larger ones held open and digested side by side once the small ones are
// done (the buffer holds one or the other), or one by one in between where
// they must be read in order from the disk or the algorithm has no lanes.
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
    HeldInput held[maxLanes];
    unsigned heldCount = 0;
    const AlgorithmEntry* heldEntry = nullptr;

    const auto digestGroup = [&] {
        if (jobCount == 0) return;
        if (!digestInLanes(groupEntry->lanes, jobs, jobCount)) {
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
    const auto digestAll = [&] {
        digestGroup();
        if (heldCount == 0) return;
        if (stopping(pipeline)) {
            for (unsigned i = 0; i < heldCount; ++i) platform::calls.closeFile(held[i].input.file);
        } else {
            digestHeld(pipeline, *heldEntry, held, heldCount, self);
        }
        heldCount = 0;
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
        const bool inMemory =
            !ordered || platform::calls.inputResidence(input) == platform::Residence::inMemory;
        if (input.size > smallLimit) {
            if (!inMemory || entry.lanes == LaneAlgorithm::none) {
                digestAll();
                takeTurn(turn, inMemory);
                digestOpened(pipeline, item, input, turn, self);
                continue;
            }
            if (heldCount == maxLanes || (heldCount != 0 && heldEntry != &entry)) digestAll();
            // Nothing to wait for: it is in memory.
            finishReading(&turn);
            heldEntry = &entry;
            const std::uint32_t position =
                pipeline.parallel ? pipeline.work[(firstNumber + i) % ringSize] : 0;
            held[heldCount++] = HeldInput{&item, input, position, false};
            continue;
        }
        if (!inMemory) waitForTurn(turn);
        const auto size = static_cast<std::size_t>(input.size);
        if (&entry != groupEntry || used + size > sizeof workspace.buffer) digestGroup();
        groupEntry = &entry;
        std::uint8_t* const at = workspace.buffer + used;
        // As a single input is read: refused if it changed while it was read.
        const bool read = (size == 0 || platform::calls.readInput(input, 0, at, size)) &&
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
    digestAll();
}

// Under the lock: whether a worker may take the next item now. The bytes
// finished ahead of the oldest unfinished item bound how far they run.
bool mayClaim(const State& pipeline) {
    return pipeline.claimed != pipeline.published && pipeline.kibAhead < lookaheadKiB;
}

// Lent inputs of one algorithm, taken from the pool and digested here.
void digestBorrowed(State& pipeline, Guard& guard, Worker* self) {
    HeldInput held[maxLanes];
    unsigned count = 0;
    const AlgorithmEntry& entry = entryOf(pipeline, *pipeline.lent[0].item);
    while (count < maxLanes && borrowLocked(pipeline, entry, held[count])) ++count;
    guard.unlock();
    if (stopping(pipeline)) {
        for (unsigned i = 0; i < count; ++i) platform::calls.closeFile(held[i].input.file);
    } else {
        digestHeld(pipeline, entry, held, count, self);
    }
    guard.lock();
}

void runWorker(void* context) {
    Worker* const self = static_cast<Worker*>(context);
    State& pipeline = *self->pipeline;
    Guard guard(pipeline.lock);
    for (;;) {
        pipeline.workChanged.wait(guard, [&] {
            return mayClaim(pipeline) || pipeline.lentCount != 0 || stopping(pipeline) ||
                   (pipeline.finished && pipeline.claimed == pipeline.published);
        });
        if (stopping(pipeline)) return;
        // What another worker opened and lent goes first: it holds up the
        // order already.
        if (pipeline.lentCount != 0) {
            ++pipeline.busy;
            digestBorrowed(pipeline, guard, self);
            --pipeline.busy;
            continue;
        }
        if (!mayClaim(pipeline)) return;
        // Several items at once, for the lanes: a fair share of what waits
        // among the workers free to take it, so that large inputs are spread
        // over them and go side by side in each one's lanes. An engine
        // without lanes (as the first item waiting tells) digests a worker's
        // large inputs one after the other: it takes a quarter of that
        // share, lest one worker be left with more of them at the end (taking
        // half a share, 16 files of 64 MiB took 1.23 times as long as one at
        // a time). Read in order, the items of a batch follow each other, so
        // the order holds.
        const std::uint32_t waiting = pipeline.published - pipeline.claimed;
        const unsigned idle = pipeline.running - pipeline.busy;
        const PipelineItem& head =
            slotAt(pipeline, pipeline.work[pipeline.claimed % ringSize]).item;
        const bool lanes = entryOf(pipeline, head).lanes != LaneAlgorithm::none;
        const std::uint32_t share = waiting / (lanes ? idle : 4 * idle);
        const std::uint32_t take = share < 1 ? 1 : share < maxDigestBatch ? share : maxDigestBatch;
        ++pipeline.busy;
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
        guard.lock();
        // Those lent are marked by whoever finishes them.
        for (std::uint32_t i = 0; i < take; ++i) {
            const std::uint32_t position = pipeline.work[(first + i) % ringSize];
            if (!slotAt(pipeline, position).lent) markDone(pipeline, position, kibOf(*items[i]));
        }
        --pipeline.busy;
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
    pipeline.busy = 0;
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
    // Lent and never taken: a stop came first.
    for (unsigned i = 0; i < pipeline.lentCount; ++i) {
        platform::calls.closeFile(pipeline.lent[i].input.file);
    }
    pipeline.lentCount = 0;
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
            slotAt(pipeline, p).lent = false;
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
    pipeline.lentCount = 0;
    pipeline.lendable.store(0, std::memory_order_relaxed);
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
