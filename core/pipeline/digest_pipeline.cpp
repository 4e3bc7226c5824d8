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
void digestItem(State& pipeline, PipelineItem& item, std::uint32_t workNumber, Worker* self,
                bool ordered) {
    const PipelineSettings& settings = *pipeline.settings;
    const AlgorithmEntry& entry = item.algorithm != nullptr ? *item.algorithm : *settings.entry;
    Turn turn{&pipeline, ordered, workNumber, false};
    item.size = 0;
    item.textLength = 0;
    const platform::InputFile input =
        platform::calls.openInput(item.directory, item.entry, item.path);
    item.failure = input.failure;
    if (input.file == platform::invalidFile) {
        finishReading(&turn);
        item.outcome = ItemOutcome::notOpened;
        return;
    }
    item.size = input.size;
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
        const std::uint32_t number = pipeline.claimed++;
        const std::uint32_t position = pipeline.work[number % ringSize];
        Slot& slot = slotAt(pipeline, position);
        guard.unlock();
        digestItem(pipeline, slot.item, number, self, pipeline.settings->readOneAtATime);
        const std::uint32_t kib = kibOf(slot.item);
        guard.lock();
        slot.done = true;
        pipeline.kibAhead += kib;
        // The coordinator wakes for the item it waits on, or when the bytes
        // done ahead hold the workers back and only it can free them.
        if (pipeline.coordinatorWaiting &&
            (position == pipeline.coordinatorWaitsOn || pipeline.kibAhead >= lookaheadKiB)) {
            pipeline.itemDone.notify_one();
        }
    }
}

// Every item on the calling thread, one after the other. The client pauses
// before each input large enough to take a while, and every few
// milliseconds, so that its output keeps moving.
bool runInline(State& pipeline, PipelineClient& client) {
    PipelineItem& item = slotAt(pipeline, 0).item;
    pipeline.lastPause = platform::calls.tickCount();
    while (client.produce(item)) {
        if (item.digest) digestItem(pipeline, item, 0, nullptr, false);
        if (stopping(pipeline) || !client.consume(item)) return false;
        const std::uint32_t now = platform::calls.tickCount();
        const bool large = item.digest && item.size > pipeline.settings->limits.readLimit;
        if (large || now - pipeline.lastPause >= pauseMilliseconds) {
            pipeline.lastPause = now;
            if (!client.pause()) return false;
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
    for (; started < wanted; ++started) {
        Worker& worker = pipeline.workers[started];
        if (!platform::calls.startThread(runWorker, &worker, &worker.thread)) break;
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
