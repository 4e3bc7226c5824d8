#include "scan/digest_pipeline.h"

#include <atomic>

namespace kelvask {
namespace {

// One producer and writer (the thread that runs the pipeline, the
// coordinator) and K digest workers, as in a parallel compressor: items go
// into a ring in the order produced, workers take the ones to digest in that
// order from a second ring, and the coordinator hands each on in order once
// it is done. Nothing is locked: each counter has one writer, or is claimed
// by compare-and-swap.

constexpr std::uint32_t ringSize = pipelineLookahead;
static_assert((ringSize & (ringSize - 1)) == 0, "positions wrap at 2^32");

// The coordinator sleeps until this many items are done (or its timeout), so
// that it wakes once per batch rather than once per file.
constexpr std::uint32_t consumeBatch = ringSize / 4;
// How long a sleeper sleeps before it looks again: it bounds how stale the
// progress log can be while large inputs are digested.
constexpr std::uint32_t waitMilliseconds = 25;

// Lookahead in bytes, counted in KiB so that a 32-bit atomic holds it.
constexpr std::uint32_t lookaheadKiB = static_cast<std::uint32_t>(pipelineLookaheadBytes >> 10);

// A slot is pending from when an item is produced into it until a worker
// marks it done; the coordinator marks it watched while it sleeps on it.
constexpr std::uint32_t pending = 0;
constexpr std::uint32_t done = 1;
constexpr std::uint32_t watched = 2;

struct Slot {
    std::atomic<std::uint32_t> state;
    PipelineItem item;
};

// What a worker holds, for another worker refused an input as in use.
constexpr std::uint32_t holdsNothing = 0;
constexpr std::uint32_t holdsInput = 1;  // open, and which file it is stored
constexpr std::uint32_t opening = 2;     // may hold one already, not yet known

struct alignas(64) Worker {
    std::atomic<std::uint32_t> holding;
    std::atomic<std::uint32_t> released;  // bumped as it lets each one go
    // Which file it holds, in 32-bit parts, valid while holding.
    std::atomic<std::uint32_t> held[4];
    platform::ThreadHandle thread;  // zero while none runs
    DigestWorkspace workspace;
};

void storeIdentity(Worker& worker, const platform::FileIdentity& identity) {
    // Ordered after the count of the file let go before, for readers that
    // check the count around their reading.
    std::atomic_thread_fence(std::memory_order_release);
    worker.held[0].store(static_cast<std::uint32_t>(identity.volume), std::memory_order_relaxed);
    worker.held[1].store(static_cast<std::uint32_t>(identity.volume >> 32),
                         std::memory_order_relaxed);
    worker.held[2].store(static_cast<std::uint32_t>(identity.index), std::memory_order_relaxed);
    worker.held[3].store(static_cast<std::uint32_t>(identity.index >> 32),
                         std::memory_order_relaxed);
}

platform::FileIdentity loadIdentity(const Worker& worker) {
    const auto part = [&](int i) {
        return static_cast<std::uint64_t>(worker.held[i].load(std::memory_order_relaxed));
    };
    return platform::FileIdentity{part(0) | part(1) << 32, part(2) | part(3) << 32};
}

struct Pipeline {
    const PipelineSettings* settings;
    PipelineClient* client;
    std::uint32_t lastPause;  // when the client last paused, inline
    std::atomic<std::uint64_t> bytesDigested;
    Slot ring[ringSize];
    // Ring positions of the items to digest, in order.
    std::uint32_t work[ringSize];
    alignas(64) std::atomic<std::uint32_t> workPublished;  // written by the coordinator
    alignas(64) std::atomic<std::uint32_t> workClaimed;    // claimed by the workers
    alignas(64) std::atomic<std::uint32_t> wakeUp;         // bumped to wake workers
    std::atomic<std::uint32_t> sleepers;
    std::atomic<std::uint32_t> kibAhead;            // digested, not yet handed on
    std::atomic<std::uint32_t> coordinatorWaitsOn;  // the item it sleeps on
    std::atomic<std::uint32_t> readDone[ringSize];  // work number + 1, once read
    std::atomic<std::uint32_t> readFrontier;        // every input before it has been read
    std::atomic<std::uint32_t> frontierWaiters;
    std::atomic<std::uint32_t> stop;                  // the client stopped: give up
    std::atomic<std::uint32_t> finished;              // nothing more will be published
    alignas(64) std::atomic<std::uint32_t> releases;  // inputs let go by any worker
    unsigned startedWorkers;
    bool parallel;
    Worker workers[maxDigestWorkers];
};
Pipeline pipeline;

std::uint32_t kibOf(const PipelineItem& item) {
    if (!item.digest || item.outcome == ItemOutcome::notOpened) return 0;
    const std::uint64_t kib = (item.size + 1023) >> 10;
    return kib > lookaheadKiB ? lookaheadKiB : static_cast<std::uint32_t>(kib);
}

bool stopping() {
    return pipeline.stop.load(std::memory_order_acquire) != 0;
}

// On a rotational disk the inputs that have to come from the disk are read
// strictly in order, one at a time: each waits until every input before it
// has been read. Inputs already in memory move no head and are read at once;
// the digests of what was read go on beside the reading either way.
struct Turn {
    bool ordered;
    std::uint32_t number;
    bool finished;
};

void waitForTurn(const Turn& turn) {
    if (turn.finished) return;
    for (;;) {
        std::uint32_t frontier = pipeline.readFrontier.load(std::memory_order_acquire);
        if (frontier == turn.number || stopping()) return;
        pipeline.frontierWaiters.fetch_add(1, std::memory_order_seq_cst);
        frontier = pipeline.readFrontier.load(std::memory_order_seq_cst);
        if (frontier != turn.number && !stopping()) {
            platform::calls.waitWhileEqual(&pipeline.readFrontier, frontier, waitMilliseconds);
        }
        pipeline.frontierWaiters.fetch_sub(1, std::memory_order_seq_cst);
    }
}

void finishReading(void* context) {
    Turn& turn = *static_cast<Turn*>(context);
    if (!turn.ordered || turn.finished) return;
    turn.finished = true;
    pipeline.readDone[turn.number % ringSize].store(turn.number + 1, std::memory_order_release);
    // Whoever finds the frontier's input read moves it on, past every input
    // read since.
    bool moved = false;
    for (;;) {
        std::uint32_t frontier = pipeline.readFrontier.load(std::memory_order_acquire);
        if (pipeline.readDone[frontier % ringSize].load(std::memory_order_acquire) !=
            frontier + 1) {
            break;
        }
        if (pipeline.readFrontier.compare_exchange_weak(frontier, frontier + 1,
                                                        std::memory_order_seq_cst)) {
            moved = true;
        }
    }
    if (moved && pipeline.frontierWaiters.load(std::memory_order_seq_cst) != 0) {
        platform::calls.wakeWaiters(&pipeline.readFrontier);
    }
}

// Between the windows of a large input digested inline: the client's pause,
// every few milliseconds; a stop it asks for gives the input up.
void pauseInline(void*) {
    const std::uint32_t now = platform::calls.tickCount();
    if (now - pipeline.lastPause < waitMilliseconds) return;
    pipeline.lastPause = now;
    if (!pipeline.client->pause()) pipeline.stop.store(1, std::memory_order_release);
}

// An input is held exclusively while it is read, so a file met twice (two
// links to it) is refused to one worker while another holds it: that hold is
// ours, not someone else's. Waits until no other worker holds that file;
// false if none held it and no worker let a file go since `releasesBefore`
// (the hold is another program's, or the scan's own on its listing).
bool waitForOtherHolder(const Worker* self, const platform::FileIdentity& identity,
                        std::uint32_t releasesBefore) {
    if (identity == platform::FileIdentity{}) return false;
    bool waited = false;
    for (unsigned i = 0; i < pipeline.startedWorkers; ++i) {
        const Worker& other = pipeline.workers[i];
        if (&other == self) continue;
        // Its open may have taken the file before it could say which file
        // it is: look again once it knows.
        while (other.holding.load(std::memory_order_seq_cst) == opening && !stopping()) {
            platform::calls.waitWhileEqual(&other.holding, opening, 1);
        }
        // Released count first and again last: a release in between, or
        // before, means the file seen may not be the one held now.
        const std::uint32_t seen = other.released.load(std::memory_order_acquire);
        const bool holding = other.holding.load(std::memory_order_acquire) == holdsInput;
        const platform::FileIdentity held = loadIdentity(other);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (other.released.load(std::memory_order_relaxed) != seen) {
            waited = true;  // it let a file go meanwhile: worth trying again
            continue;
        }
        if (!holding || !(held == identity)) continue;
        waited = true;
        while (other.released.load(std::memory_order_acquire) == seen && !stopping()) {
            platform::calls.waitWhileEqual(&other.released, seen, waitMilliseconds);
        }
    }
    // Last: a worker seen holding nothing may have let this very file go
    // after the open was refused.
    return waited || pipeline.releases.load(std::memory_order_seq_cst) != releasesBefore;
}

// Opens as a worker, saying first that it may be about to hold the file.
platform::InputFile openAsWorker(const PipelineItem& item, Worker& self) {
    self.holding.store(opening, std::memory_order_seq_cst);
    const platform::InputFile input =
        platform::calls.openInput(item.directory, item.entry, item.path);
    if (input.file != platform::invalidFile) {
        storeIdentity(self, input.identity);
        self.holding.store(holdsInput, std::memory_order_seq_cst);
    } else {
        self.holding.store(holdsNothing, std::memory_order_seq_cst);
    }
    return input;
}

platform::InputFile openItem(const PipelineItem& item, Worker* self, Turn& turn) {
    if (self == nullptr) return platform::calls.openInput(item.directory, item.entry, item.path);
    std::uint32_t releasesBefore = pipeline.releases.load(std::memory_order_seq_cst);
    platform::InputFile input = openAsWorker(item, *self);
    for (unsigned round = 0;
         input.file == platform::invalidFile && input.failure == platform::OpenFailure::inUse &&
         round < 2 * maxDigestWorkers;
         ++round) {
        // The holder may itself wait for this input's turn to read.
        finishReading(&turn);
        if (!waitForOtherHolder(self, input.identity, releasesBefore)) break;
        releasesBefore = pipeline.releases.load(std::memory_order_seq_cst);
        input = openAsWorker(item, *self);
    }
    return input;
}

void closeItem(const platform::InputFile& input, Worker* self) {
    platform::calls.closeFile(input.file);
    if (self == nullptr) return;
    pipeline.releases.fetch_add(1, std::memory_order_seq_cst);
    self->holding.store(holdsNothing, std::memory_order_seq_cst);
    self->released.fetch_add(1, std::memory_order_acq_rel);
    platform::calls.wakeWaiters(&self->released);
}

// Opens, reads and digests one input, and fills in the item's worker part.
// `self` is the worker doing it, null inline.
void digestItem(PipelineItem& item, std::uint32_t workNumber, Worker* self, bool ordered) {
    const PipelineSettings& settings = *pipeline.settings;
    const AlgorithmEntry& entry = item.algorithm != nullptr ? *item.algorithm : *settings.entry;
    Turn turn{ordered, workNumber, false};
    item.size = 0;
    item.textLength = 0;
    const platform::InputFile input = openItem(item, self, turn);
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
    closeItem(input, self);
    if (!digested) {
        item.outcome = ItemOutcome::notRead;
        return;
    }
    item.textLength = entry.renderDigest(words, item.text);
    item.outcome = ItemOutcome::digested;
}

Slot& slotAt(std::uint32_t position) {
    return pipeline.ring[position % ringSize];
}

bool isDone(const Slot& slot) {
    return (slot.state.load(std::memory_order_acquire) & done) != 0;
}

void markDone(Slot& slot) {
    if ((slot.state.exchange(done, std::memory_order_acq_rel) & watched) != 0) {
        platform::calls.wakeWaiters(&slot.state);
    }
}

// The coordinator's sleep until the slot is done, or the timeout.
void waitUntilDone(Slot& slot) {
    std::uint32_t state = slot.state.load(std::memory_order_acquire);
    if ((state & done) != 0) return;
    if ((state & watched) == 0) {
        if (!slot.state.compare_exchange_strong(state, state | watched,
                                                std::memory_order_acq_rel)) {
            return;  // done meanwhile
        }
        state |= watched;
    }
    platform::calls.waitWhileEqual(&slot.state, state, waitMilliseconds);
}

bool workAvailable() {
    return pipeline.workClaimed.load(std::memory_order_acquire) !=
               pipeline.workPublished.load(std::memory_order_acquire) &&
           pipeline.kibAhead.load(std::memory_order_relaxed) < lookaheadKiB;
}

// Takes the next item to digest; false if there is none to take now.
bool claim(std::uint32_t& number) {
    std::uint32_t next = pipeline.workClaimed.load(std::memory_order_acquire);
    for (;;) {
        if (next == pipeline.workPublished.load(std::memory_order_acquire)) return false;
        if (pipeline.kibAhead.load(std::memory_order_relaxed) >= lookaheadKiB) {
            // Held back by what waits to be handed on: the coordinator may be
            // asleep on a later item, while the oldest is done or nearly.
            platform::calls.wakeWaiters(
                &slotAt(pipeline.coordinatorWaitsOn.load(std::memory_order_relaxed)).state);
            return false;
        }
        if (pipeline.workClaimed.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
            number = next;
            return true;
        }
    }
}

void wakeWorkers() {
    pipeline.wakeUp.fetch_add(1, std::memory_order_seq_cst);
    if (pipeline.sleepers.load(std::memory_order_seq_cst) != 0) {
        platform::calls.wakeWaiters(&pipeline.wakeUp);
    }
}

void runWorker(void* context) {
    Worker* const self = static_cast<Worker*>(context);
    while (!stopping()) {
        std::uint32_t number = 0;
        if (claim(number)) {
            Slot& slot = slotAt(pipeline.work[number % ringSize]);
            digestItem(slot.item, number, self, pipeline.settings->readOneAtATime);
            pipeline.kibAhead.fetch_add(kibOf(slot.item), std::memory_order_relaxed);
            markDone(slot);
            continue;
        }
        if (pipeline.finished.load(std::memory_order_acquire) != 0) break;
        // Counted as a sleeper before looking again, so that work published
        // meanwhile is either seen here or followed by a wake.
        pipeline.sleepers.fetch_add(1, std::memory_order_seq_cst);
        const std::uint32_t signal = pipeline.wakeUp.load(std::memory_order_seq_cst);
        if (!workAvailable() && pipeline.finished.load(std::memory_order_seq_cst) == 0 &&
            !stopping()) {
            platform::calls.waitWhileEqual(&pipeline.wakeUp, signal, waitMilliseconds);
        }
        pipeline.sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

// Every item on the calling thread, one after the other. The client pauses
// before each input large enough to take a while, and every few
// milliseconds, so that its output keeps moving.
bool runInline(PipelineClient& client) {
    PipelineItem& item = slotAt(0).item;
    pipeline.lastPause = platform::calls.tickCount();
    while (client.produce(item)) {
        if (item.digest) digestItem(item, 0, nullptr, false);
        if (stopping() || !client.consume(item)) return false;
        const std::uint32_t now = platform::calls.tickCount();
        const bool large = item.digest && item.size > pipeline.settings->limits.readLimit;
        if (large || now - pipeline.lastPause >= waitMilliseconds) {
            pipeline.lastPause = now;
            if (!client.pause()) return false;
        }
    }
    return true;
}

unsigned startWorkers(unsigned wanted) {
    unsigned started = 0;
    for (Worker& worker : pipeline.workers) {
        worker.holding.store(holdsNothing, std::memory_order_relaxed);
        worker.released.store(0, std::memory_order_relaxed);
        storeIdentity(worker, {});
        worker.thread = {};
    }
    pipeline.startedWorkers = wanted;
    for (; started < wanted; ++started) {
        Worker& worker = pipeline.workers[started];
        if (!platform::calls.startThread(runWorker, &worker, &worker.thread)) break;
    }
    return started;
}

void stopWorkers(bool giveUp) {
    if (giveUp) pipeline.stop.store(1, std::memory_order_release);
    pipeline.finished.store(1, std::memory_order_seq_cst);
    wakeWorkers();
    platform::calls.wakeWaiters(&pipeline.readFrontier);
    // Every worker gone for good before the caller reuses the state or goes
    // on: a process that ends while its threads are still on their way out
    // is not safe everywhere.
    for (Worker& worker : pipeline.workers) {
        if (worker.thread == platform::ThreadHandle{}) continue;
        platform::calls.joinThread(worker.thread);
        worker.thread = {};
    }
}

bool runParallel(PipelineClient& client) {
    std::uint32_t produced = 0;
    std::uint32_t consumed = 0;
    std::uint32_t workProduced = 0;
    bool more = true;
    for (;;) {
        // Fill the ring, and publish the new work at once.
        const std::uint32_t workBefore = workProduced;
        while (more && produced - consumed < ringSize) {
            Slot& slot = slotAt(produced);
            slot.state.store(pending, std::memory_order_relaxed);
            if (!client.produce(slot.item)) {
                more = false;
                break;
            }
            if (slot.item.digest) {
                pipeline.work[workProduced % ringSize] = produced;
                ++workProduced;
            } else {
                slot.state.store(done, std::memory_order_relaxed);
            }
            ++produced;
        }
        if (workProduced != workBefore) {
            pipeline.workPublished.store(workProduced, std::memory_order_seq_cst);
            wakeWorkers();
        }

        // Hand on, in order, whatever is done.
        bool handedOn = false;
        while (consumed != produced && isDone(slotAt(consumed))) {
            const PipelineItem& item = slotAt(consumed).item;
            pipeline.kibAhead.fetch_sub(item.digest ? kibOf(item) : 0, std::memory_order_relaxed);
            if (!client.consume(item)) return false;
            ++consumed;
            handedOn = true;
        }
        if (!more && consumed == produced) return true;
        if (handedOn) {
            // Workers held back by the lookahead in bytes may go on.
            wakeWorkers();
            if (more) continue;
        }

        if (!client.pause()) return false;
        // Sleep until a batch is done; until the oldest is if the batch is
        // (a large input holds the order) or if the bytes done ahead hold
        // the workers back.
        const std::uint32_t inFlight = produced - consumed;
        const std::uint32_t batch = inFlight < consumeBatch ? inFlight : consumeBatch;
        std::uint32_t target = consumed + batch - 1;
        if (isDone(slotAt(target)) ||
            pipeline.kibAhead.load(std::memory_order_relaxed) >= lookaheadKiB / 2) {
            target = consumed;
        }
        pipeline.coordinatorWaitsOn.store(target, std::memory_order_relaxed);
        waitUntilDone(slotAt(target));
    }
}

}  // namespace

unsigned defaultDigestWorkers() {
    const int processors = platform::calls.processorCount();
    if (processors < 1) return 1;
    return static_cast<unsigned>(processors) < maxDigestWorkers ? static_cast<unsigned>(processors)
                                                                : maxDigestWorkers;
}

std::uint64_t pipelineBytesDigested() {
    return pipeline.bytesDigested.load(std::memory_order_relaxed);
}

bool runPipeline(PipelineClient& client, const PipelineSettings& settings) {
    pipeline.settings = &settings;
    pipeline.client = &client;
    pipeline.bytesDigested.store(0, std::memory_order_relaxed);
    pipeline.workPublished.store(0, std::memory_order_relaxed);
    pipeline.workClaimed.store(0, std::memory_order_relaxed);
    pipeline.sleepers.store(0, std::memory_order_relaxed);
    pipeline.kibAhead.store(0, std::memory_order_relaxed);
    pipeline.coordinatorWaitsOn.store(0, std::memory_order_relaxed);
    pipeline.readFrontier.store(0, std::memory_order_relaxed);
    pipeline.frontierWaiters.store(0, std::memory_order_relaxed);
    for (std::atomic<std::uint32_t>& done : pipeline.readDone)
        done.store(0, std::memory_order_relaxed);
    pipeline.stop.store(0, std::memory_order_relaxed);
    pipeline.finished.store(0, std::memory_order_relaxed);

    const unsigned wanted =
        settings.workers < maxDigestWorkers ? settings.workers : maxDigestWorkers;
    // Without a thread to spare, every digest is made here.
    pipeline.parallel = wanted > 1;
    if (!pipeline.parallel || startWorkers(wanted) == 0) {
        pipeline.parallel = false;
        return runInline(client);
    }
    const bool whole = runParallel(client);
    stopWorkers(!whole);
    return whole;
}

}  // namespace kelvask
