#include "core/pipeline/digest_pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "digest/invariant.h"

namespace kelvask {
namespace {

using pipeline_detail::Slot;
using pipeline_detail::State;
using pipeline_detail::Worker;

// One producer and writer (the thread that runs the pipeline, the
// coordinator) and K digest workers, as in a parallel compressor: items go
// into a ring in the order produced, workers take the ones to digest in that
// order, and the coordinator hands each on in order once it is done. How a
// worker reads what it took is the reader's (core/read/input_reader.h).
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
// How long a worker that found no descriptor free waits before it tries
// again, and how often it tries while the pipeline holds no input at all
// (then something else holds them, and may never let go).
constexpr std::chrono::milliseconds descriptorWait{10};
constexpr unsigned descriptorTriesAlone = 100;

// Lookahead in bytes, counted in KiB.
constexpr std::uint32_t lookaheadKiB = static_cast<std::uint32_t>(pipelineLookaheadBytes >> 10);

// The probe of a disk that says it spins: reads from the device itself,
// timed (the first bytes of a larger input, or a batch of at least
// `probeBatch` small ones). Where most of `probeReads` of them took no more
// than `fastRead` (a batch `fastBatch`), it is no spinning disk, whose every
// read moves the head or waits for the platter: 4 ms on average for half a
// turn of a 7,200 rpm disk, more for a seek. A read delayed on a busy
// machine does not decide it; the median does.
constexpr std::uint32_t probeReads = 5;
constexpr std::uint32_t probeBatch = 8;
constexpr std::uint32_t fastRead = 2;
constexpr std::uint32_t fastBatch = 3;

using Guard = std::unique_lock<std::mutex>;

Slot& slotAt(State& pipeline, std::uint32_t position) {
    return pipeline.ring[position % ringSize];
}

std::uint32_t kibOf(const PipelineItem& item) {
    if (!item.digest || item.outcome == ItemOutcome::notOpened) return 0;
    const std::uint64_t kib = (item.size + 1023) >> 10;
    return kib > lookaheadKiB ? lookaheadKiB : static_cast<std::uint32_t>(kib);
}

// Under the lock: an item's digest is done, its input closed. The
// coordinator wakes for the item it waits on, or when the bytes done ahead
// hold the workers back and only it can free them.
void markDone(State& pipeline, std::uint32_t position) {
    Slot& slot = slotAt(pipeline, position);
    KELVASK_INVARIANT(!slot.done, "an item finished twice");
    slot.done = true;
    pipeline.kibAhead += kibOf(slot.item);
    ++pipeline.descriptorsFree;
    if (pipeline.coordinatorWaiting &&
        (position == pipeline.coordinatorWaitsOn || pipeline.kibAhead >= lookaheadKiB)) {
        pipeline.itemDone.notify_one();
    }
}

bool stopping(const State& pipeline) {
    return pipeline.stop.load(std::memory_order_acquire) != 0;
}

bool careful(const State& pipeline) {
    return pipeline.careful.load(std::memory_order_relaxed);
}

const AlgorithmEntry& entryOf(const State& pipeline, const PipelineItem& item) {
    return item.algorithm != nullptr ? *item.algorithm : *pipeline.settings->entry;
}

// Read in turns: an input or a batch waits until every one before it has
// been read, so that a spinning disk's head moves through them in order.
void waitForTurn(State& pipeline, std::uint32_t number) {
    Guard guard(pipeline.lock);
    pipeline.frontierMoved.wait(guard, [&] {
        return pipeline.readFrontier == number || stopping(pipeline) || !careful(pipeline);
    });
}

void finishReading(State& pipeline, const std::uint32_t* numbers, unsigned count) {
    Guard guard(pipeline.lock);
    for (unsigned i = 0; i < count; ++i) pipeline.readDone[numbers[i] % ringSize] = numbers[i] + 1;
    const std::uint32_t before = pipeline.readFrontier;
    while (pipeline.readDone[pipeline.readFrontier % ringSize] == pipeline.readFrontier + 1) {
        ++pipeline.readFrontier;
    }
    if (pipeline.readFrontier != before) pipeline.frontierMoved.notify_all();
}

// A read from the device, timed: once the probe has its reads, a device
// that answered most of them at once is read side by side from then on.
void probe(State& pipeline, bool fast) {
    if (fast) pipeline.probesFast.fetch_add(1, std::memory_order_relaxed);
    if (pipeline.probes.fetch_add(1, std::memory_order_relaxed) + 1 != probeReads) return;
    if (2 * pipeline.probesFast.load(std::memory_order_relaxed) <= probeReads) return;
    const Guard guard(pipeline.lock);
    pipeline.careful.store(false, std::memory_order_relaxed);
    pipeline.frontierMoved.notify_all();
}

bool probing(const State& pipeline) {
    return careful(pipeline) && pipeline.probes.load(std::memory_order_relaxed) < probeReads;
}

bool fromDisk(const platform::InputFile& input) {
    return platform::calls.inputResidence(input) != platform::Residence::inMemory;
}

// Between the windows of a large input digested inline: the client's pause,
// every few milliseconds; a stop it asks for gives the input up.
void pauseInline(State& pipeline) {
    const std::uint32_t now = platform::calls.tickCount();
    if (now - pipeline.lastPause < pauseMilliseconds) return;
    pipeline.lastPause = now;
    if (!pipeline.client->pause()) pipeline.stop.store(1, std::memory_order_release);
}

struct ReadingDone {
    State* pipeline;
    std::uint32_t number;
    bool ordered;
};

void readingDone(void* context) {
    ReadingDone& done = *static_cast<ReadingDone*>(context);
    if (!done.ordered) return;
    done.ordered = false;
    finishReading(*done.pipeline, &done.number, 1);
}

void windowDoneInline(void* context) {
    pauseInline(*static_cast<ReadingDone*>(context)->pipeline);
}

// What a worker (or the coordinator, inline) does with the items it takes:
// opens them side by side, gathers the small ones to be read and digested
// together, streams the larger ones through its lanes, and lends those its
// lanes have no room for to the others. While careful, each batch and each
// larger input is read in its turn, one after the other.
class Digester {
  public:
    Digester(State& pipeline, Worker& worker)
        : pipeline_(pipeline), reader_(worker.reader), parallel_(pipeline.parallel) {}

    // Items in work order from `firstNumber`; positions[i] is item i's place
    // in the ring.
    void take(PipelineItem* const* items, const std::uint32_t* positions, unsigned count,
              std::uint32_t firstNumber);
    // One round of the streams.
    void advance();
    bool streaming() const { return reader_.streaming() || waitingCount_ != 0; }
    // How many more larger inputs the streams take now, of this algorithm
    // (any, with none running).
    unsigned room(const AlgorithmEntry** entry) const;
    // Inputs another worker lent, into the streams.
    void takeLent(const HeldInput* held, unsigned count);
    // A stop: everything held is closed, nothing handed on.
    void giveUp();

  private:
    struct Numbered {
        PipelineItem* item;
        std::uint32_t position;
        std::uint32_t number;
    };

    // In turns, read or not: every item's reading is over once its turn
    // was had, so that the ones after it may have theirs.
    bool turns() const { return parallel_ && careful(pipeline_); }
    void turnOver(const Numbered& numbered) {
        if (turns()) finishReading(pipeline_, &numbered.number, 1);
    }

    void finished(PipelineItem* const* items, const std::uint32_t* positions, unsigned count);
    void finishedHeld(const HeldInput* held, unsigned count);
    void flushSmall();
    void stream(const HeldInput& held);
    void alone(const Numbered& numbered, const platform::InputFile& input, bool fromDisk);
    unsigned engineThreads(const AlgorithmEntry& entry) const;
    void probeLarger(const platform::InputFile* inputs, unsigned count, std::uint32_t firstNumber,
                     std::uint64_t smallLimit);
    void drain();

    State& pipeline_;
    InputReader& reader_;
    bool parallel_;
    // The gathered small inputs' places, for turns and for marking them, and
    // the last one's input.
    Numbered gathered_[2 * maxLanes];
    platform::InputFile lastGathered_{};
    unsigned gatheredCount_ = 0;
    // Larger inputs that wait for a stream, inline (a parallel run lends
    // them instead).
    HeldInput waiting_[2 * maxLanes];
    unsigned waitingCount_ = 0;
};

void Digester::finished(PipelineItem* const* items, const std::uint32_t* positions,
                        unsigned count) {
    if (count == 0) return;
    if (!parallel_) {
        for (unsigned i = 0; i < count; ++i) {
            Slot& slot = slotAt(pipeline_, positions[i]);
            KELVASK_INVARIANT(&slot.item == items[i], "an item finished in another's place");
            slot.done = true;
            ++pipeline_.descriptorsFree;
        }
        return;
    }
    const Guard guard(pipeline_.lock);
    for (unsigned i = 0; i < count; ++i) markDone(pipeline_, positions[i]);
    pipeline_.workChanged.notify_all();
}

void Digester::finishedHeld(const HeldInput* held, unsigned count) {
    PipelineItem* items[maxLanes];
    std::uint32_t positions[maxLanes];
    for (unsigned i = 0; i < count; ++i) {
        items[i] = held[i].item;
        positions[i] = held[i].position;
    }
    finished(items, positions, count);
}

unsigned Digester::room(const AlgorithmEntry** entry) const {
    *entry = reader_.streamEntry();
    // What waits for a stream goes before anything new.
    if (waitingCount_ != 0) return 0;
    if (*entry == nullptr) return maxLanes;
    return reader_.freeStreams();
}

void Digester::advance() {
    // Inline, the lanes take what waits as soon as they have room.
    while (waitingCount_ != 0 && reader_.freeStreams() != 0) {
        reader_.addStream(waiting_[--waitingCount_]);
    }
    if (!reader_.streaming()) {
        // What waits is of another algorithm than the lanes ran.
        if (waitingCount_ != 0) {
            const HeldInput next = waiting_[--waitingCount_];
            stream(next);
        }
        return;
    }
    HeldInput done[maxLanes];
    const unsigned count = reader_.step(done);
    finishedHeld(done, count);
    if (!parallel_) pauseInline(pipeline_);
}

void Digester::drain() {
    while (streaming() && !stopping(pipeline_)) advance();
}

void Digester::takeLent(const HeldInput* held, unsigned count) {
    for (unsigned i = 0; i < count; ++i) stream(held[i]);
}

// A larger input into the streams: the lanes started for its algorithm if
// none run, room made if they run another's. Where the lanes would not pay,
// it goes alone.
void Digester::stream(const HeldInput& held) {
    const AlgorithmEntry& entry = entryOf(pipeline_, *held.item);
    if (reader_.streaming() && reader_.streamEntry() != &entry) {
        if (!parallel_) {
            KELVASK_INVARIANT(waitingCount_ < std::size(waiting_),
                              "more inputs wait than a batch holds");
            waiting_[waitingCount_++] = held;
            return;
        }
        drain();
    }
    if (!reader_.streaming() && !reader_.startStreams(entry, maxLanes)) {
        const Numbered numbered{held.item, held.position, 0};
        alone(numbered, held.input, false);
        return;
    }
    if (reader_.freeStreams() != 0) {
        reader_.addStream(held);
        return;
    }
    if (parallel_) {
        const Guard guard(pipeline_.lock);
        slotAt(pipeline_, held.position).lent = true;
        pipeline_.lent[pipeline_.lentCount++] = held;
        pipeline_.lendable.store(pipeline_.lentCount, std::memory_order_relaxed);
        pipeline_.workChanged.notify_all();
        return;
    }
    KELVASK_INVARIANT(waitingCount_ < std::size(waiting_), "more inputs wait than a batch holds");
    waiting_[waitingCount_++] = held;
}

// One input on its own through its mapping; from the disk while careful,
// in its turn.
void Digester::alone(const Numbered& numbered, const platform::InputFile& input, bool fromDisk) {
    drain();
    ReadingDone done{&pipeline_, numbered.number, turns()};
    if (!fromDisk) {
        readingDone(&done);
    } else if (turns()) {
        waitForTurn(pipeline_, numbered.number);
    }
    DigestControl control;
    control.stop = &pipeline_.stop;
    control.readingDone = readingDone;
    control.context = &done;
    control.bytesDigested = &pipeline_.bytesDigested;
    // Inline, the client's output keeps moving inside a large input too.
    if (!parallel_) control.windowDone = windowDoneInline;
    PipelineItem& item = *numbered.item;
    reader_.digestAlone(item, entryOf(pipeline_, item), input, control,
                        engineThreads(entryOf(pipeline_, item)));
    readingDone(&done);
    finished(&numbered.item, &numbered.position, 1);
}

// Threads for one input digested alone, by several engines or by one whose
// digest splits into parts: this worker's own, and one for each worker idle
// now, which has no input to digest, up to a processor each.
unsigned Digester::engineThreads(const AlgorithmEntry& entry) const {
    const bool shared = pipeline_.shared.alsoCount != 0 || entry.windowed->partSize != 0;
    if (!shared || !parallel_) return 1;
    unsigned idle;
    {
        const Guard guard(pipeline_.lock);
        idle = pipeline_.running - pipeline_.busy;
    }
    const int processors = platform::calls.processorCount();
    const unsigned most = processors < 1 ? 1 : static_cast<unsigned>(processors);
    return 1 + idle < most ? 1 + idle : most;
}

// While the probe wants reads, a batch's larger inputs on the disk give them
// before any is digested, in the batch's turn: each one's first bytes, one
// after the other, timed. Then the probe has decided by the time the first
// of them is digested, rather than after five inputs digested on their own.
void Digester::probeLarger(const platform::InputFile* inputs, unsigned count,
                           std::uint32_t firstNumber, std::uint64_t smallLimit) {
    bool waited = false;
    for (unsigned i = 0; i < count && probing(pipeline_); ++i) {
        const platform::InputFile& input = inputs[i];
        if (input.file == platform::invalidFile || input.size <= smallLimit || !fromDisk(input)) {
            continue;
        }
        if (!waited) {
            // What this worker holds of earlier turns goes first, lest it
            // wait on itself; the timed read needs the window area.
            flushSmall();
            drain();
            if (stopping(pipeline_)) return;
            if (turns()) waitForTurn(pipeline_, firstNumber);
            waited = true;
        }
        probe(pipeline_, reader_.timedFirstRead(input) <= fastRead);
    }
}

// The gathered small inputs read and digested together; while careful, in
// their turn if they come from the disk (as the last of them tells), and
// timed for the probe.
void Digester::flushSmall() {
    const unsigned count = gatheredCount_;
    if (count == 0) return;
    gatheredCount_ = 0;
    const bool disk = careful(pipeline_) && fromDisk(lastGathered_);
    if (disk && turns()) waitForTurn(pipeline_, gathered_[0].number);
    const std::uint32_t start = platform::calls.tickCount();
    PipelineItem* done[2 * maxLanes];
    const unsigned read = reader_.digestSmall(done);
    KELVASK_INVARIANT(read == count, "small inputs read other than those gathered");
    if (disk && count >= probeBatch && probing(pipeline_)) {
        probe(pipeline_, platform::calls.tickCount() - start <= fastBatch);
    }
    std::uint32_t positions[2 * maxLanes];
    std::uint32_t numbers[2 * maxLanes];
    for (unsigned i = 0; i < count; ++i) {
        KELVASK_INVARIANT(done[i] == gathered_[i].item,
                          "a small input's digest in another's place");
        positions[i] = gathered_[i].position;
        numbers[i] = gathered_[i].number;
    }
    if (turns()) finishReading(pipeline_, numbers, count);
    finished(done, positions, count);
}

void Digester::take(PipelineItem* const* items, const std::uint32_t* positions, unsigned count,
                    std::uint32_t firstNumber) {
    platform::InputFile inputs[2 * maxLanes];
    reader_.open(items, count, inputs);
    const std::size_t smallLimit = pipeline_.shared.limits.readLimit < laneInputLimit
                                       ? pipeline_.shared.limits.readLimit
                                       : laneInputLimit;
    if (probing(pipeline_)) probeLarger(inputs, count, firstNumber, smallLimit);
    for (unsigned i = 0; i < count; ++i) {
        const Numbered numbered{items[i], positions[i], firstNumber + i};
        PipelineItem& item = *items[i];
        platform::InputFile input = inputs[i];
        // No descriptor free: tried again once others are closed, never
        // reported for that. While the pipeline holds nothing at all,
        // something else holds them: tried a while, then reported.
        unsigned triesAlone = 0;
        while (input.file == platform::invalidFile &&
               input.failure == platform::OpenFailure::noDescriptors && !stopping(pipeline_)) {
            flushSmall();
            bool alone = false;
            if (streaming()) {
                advance();
            } else if (parallel_) {
                Guard guard(pipeline_.lock);
                const std::size_t before = pipeline_.descriptorsFree;
                pipeline_.workChanged.wait_for(guard, descriptorWait, [&] {
                    return pipeline_.descriptorsFree != before || stopping(pipeline_);
                });
                alone = pipeline_.busy <= 1 && pipeline_.lentCount == 0;
            } else {
                std::this_thread::sleep_for(descriptorWait);
                alone = true;
            }
            reader_.open(&items[i], 1, &input);
            triesAlone = alone ? triesAlone + 1 : 0;
            if (triesAlone == descriptorTriesAlone) break;
        }
        if (input.file == platform::invalidFile) {
            flushSmall();
            turnOver(numbered);
            finished(&numbered.item, &numbered.position, 1);
            continue;
        }
        if (stopping(pipeline_)) {
            platform::calls.closeInput(input);
            continue;
        }
        const AlgorithmEntry& entry = entryOf(pipeline_, item);
        if (input.size <= smallLimit) {
            if (!reader_.fits(entry, input.size)) flushSmall();
            reader_.addSmall(item, entry, input);
            gathered_[gatheredCount_++] = numbered;
            lastGathered_ = input;
            continue;
        }
        // A larger input: in its turn and on its own while careful (unless
        // all of it is in memory), else into the lanes.
        flushSmall();
        const bool disk = careful(pipeline_) && fromDisk(input);
        // Several digests of one read: one input at a time, its engines
        // shared out over threads.
        if (disk || entry.lanes == LaneAlgorithm::none || pipeline_.shared.alsoCount != 0) {
            alone(numbered, input, disk);
            continue;
        }
        turnOver(numbered);
        stream(HeldInput{&item, input, numbered.position, false});
    }
    flushSmall();
}

void Digester::giveUp() {
    HeldInput dropped[maxLanes];
    reader_.dropStreams(dropped);
    for (unsigned i = 0; i < waitingCount_; ++i) platform::calls.closeInput(waiting_[i].input);
    waitingCount_ = 0;
}

// Under the lock: whether a worker may take the next item now. The bytes
// finished ahead of the oldest unfinished item bound how far they run, and
// the descriptors free how many inputs may be opened.
bool mayClaim(const State& pipeline) {
    return pipeline.claimed != pipeline.published && pipeline.kibAhead < lookaheadKiB &&
           pipeline.descriptorsFree != 0;
}

// Under the lock: lent inputs of this algorithm (any, for null), at most
// `room` of them, out of the pool.
unsigned borrowLocked(State& pipeline, const AlgorithmEntry* entry, unsigned room,
                      HeldInput* into) {
    unsigned count = 0;
    for (unsigned i = 0; i < pipeline.lentCount && count < room;) {
        const HeldInput& lent = pipeline.lent[i];
        const AlgorithmEntry& lentEntry = entryOf(pipeline, *lent.item);
        if (entry == nullptr) entry = &lentEntry;
        if (&lentEntry != entry) {
            ++i;
            continue;
        }
        into[count] = lent;
        into[count++].borrowed = true;
        pipeline.lent[i] = pipeline.lent[--pipeline.lentCount];
    }
    pipeline.lendable.store(pipeline.lentCount, std::memory_order_relaxed);
    return count;
}

// One run, on a worker's thread.
void digestRun(Worker* self) {
    State& pipeline = *self->pipeline;
    self->reader.begin(pipeline.shared, self->workspace);
    Digester digester(pipeline, *self);
    Guard guard(pipeline.lock);
    for (;;) {
        if (stopping(pipeline)) break;
        const AlgorithmEntry* streamEntry = nullptr;
        const unsigned room = digester.room(&streamEntry);
        // What another worker opened and lent goes first: it holds up the
        // order already.
        if (room != 0 && pipeline.lentCount != 0) {
            HeldInput borrowed[maxLanes];
            const unsigned count = borrowLocked(pipeline, streamEntry, room, borrowed);
            if (count != 0) {
                ++pipeline.busy;
                guard.unlock();
                digester.takeLent(borrowed, count);
                guard.lock();
                --pipeline.busy;
                continue;
            }
        }
        // More items while the lanes have room: a stream that ends takes
        // the next input at once.
        if ((room != 0 || !digester.streaming()) && mayClaim(pipeline)) {
            // A fair share of what waits among the workers free to take it,
            // so that large inputs are spread over them and go side by side
            // in each one's lanes. An engine without lanes (as the first item
            // waiting tells) digests a worker's large inputs one after the
            // other: it takes a quarter of that share, lest one worker be left
            // with more of them at the end. In turns, the items of a batch
            // follow each other, so the order holds.
            const std::uint32_t waiting = pipeline.published - pipeline.claimed;
            const unsigned idle = pipeline.running - pipeline.busy;
            const PipelineItem& head =
                slotAt(pipeline, pipeline.work[pipeline.claimed % ringSize]).item;
            const bool lanes = entryOf(pipeline, head).lanes != LaneAlgorithm::none;
            const std::uint32_t share =
                waiting / (lanes ? (idle == 0 ? 1 : idle) : 4 * (idle == 0 ? 1 : idle));
            std::uint32_t take = share < 1 ? 1 : share < maxDigestBatch ? share : maxDigestBatch;
            if (take > pipeline.descriptorsFree)
                take = static_cast<std::uint32_t>(pipeline.descriptorsFree);
            pipeline.descriptorsFree -= take;
            ++pipeline.busy;
            const std::uint32_t first = pipeline.claimed;
            pipeline.claimed += take;
            PipelineItem* items[maxDigestBatch];
            std::uint32_t positions[maxDigestBatch];
            for (std::uint32_t i = 0; i < take; ++i) {
                positions[i] = pipeline.work[(first + i) % ringSize];
                items[i] = &slotAt(pipeline, positions[i]).item;
            }
            guard.unlock();
            digester.take(items, positions, take, first);
            guard.lock();
            --pipeline.busy;
            continue;
        }
        if (digester.streaming()) {
            guard.unlock();
            digester.advance();
            guard.lock();
            continue;
        }
        if (pipeline.finished && pipeline.claimed == pipeline.published &&
            pipeline.lentCount == 0) {
            break;
        }
        pipeline.workChanged.wait(guard, [&] {
            return mayClaim(pipeline) || pipeline.lentCount != 0 || stopping(pipeline) ||
                   (pipeline.finished && pipeline.claimed == pipeline.published &&
                    pipeline.lentCount == 0);
        });
    }
    const bool keep = pipeline.keep;
    guard.unlock();
    digester.giveUp();
    self->reader.end(keep);
}

void runWorker(void* context) {
    Worker* const self = static_cast<Worker*>(context);
    State& pipeline = *self->pipeline;
    Guard guard(pipeline.lock);
    for (std::uint32_t run = pipeline.runNumber;; run = pipeline.runNumber) {
        guard.unlock();
        digestRun(self);
        guard.lock();
        if (!pipeline.keep) break;
        ++pipeline.idle;
        pipeline.workersIdle.notify_one();
        pipeline.workChanged.wait(guard,
                                  [&] { return pipeline.closing || pipeline.runNumber != run; });
        if (pipeline.closing) break;
    }
    guard.unlock();
    self->reader.end();
}

// Every item on the calling thread: produced a batch at a time, digested as
// a worker digests them (its larger inputs streaming on while the next
// batch comes), and handed on in order. The client pauses before each input
// large enough to take a while, and every few milliseconds, so that its
// output keeps moving.
bool runInline(State& pipeline, PipelineClient& client) {
    pipeline.lastPause = platform::calls.tickCount();
    Worker& worker = pipeline.workers[0];
    worker.reader.begin(pipeline.shared, worker.workspace);
    Digester digester(pipeline, worker);
    std::uint32_t produced = 0;
    std::uint32_t consumed = 0;
    bool more = true;
    bool whole = true;
    for (;;) {
        if (stopping(pipeline)) {
            whole = false;
            break;
        }
        // A batch, as far as the ring and the descriptors allow, while the
        // lanes have room; else a round of the streams.
        bool took = false;
        const AlgorithmEntry* streamEntry = nullptr;
        if (more && (digester.room(&streamEntry) != 0 || !digester.streaming())) {
            PipelineItem* items[maxDigestBatch];
            std::uint32_t positions[maxDigestBatch];
            unsigned toDigest = 0;
            while (toDigest < maxDigestBatch && produced - consumed < ringSize &&
                   pipeline.descriptorsFree != 0 && client.mayProduce()) {
                Slot& slot = slotAt(pipeline, produced);
                if (!client.produce(slot.item)) {
                    more = false;
                    break;
                }
                slot.done = !slot.item.digest;
                slot.lent = false;
                took = true;
                if (slot.item.digest) {
                    --pipeline.descriptorsFree;
                    positions[toDigest] = produced;
                    items[toDigest++] = &slot.item;
                }
                ++produced;
            }
            if (toDigest != 0) digester.take(items, positions, toDigest, 0);
        }
        const bool advanced = !took && digester.streaming();
        if (advanced) digester.advance();
        // What is done, in order.
        const std::uint32_t consumedBefore = consumed;
        while (whole && consumed != produced && slotAt(pipeline, consumed).done) {
            const PipelineItem& item = slotAt(pipeline, consumed).item;
            if (!client.consume(item)) {
                whole = false;
                break;
            }
            ++consumed;
            const std::uint32_t now = platform::calls.tickCount();
            const bool large = item.digest && item.size > pipeline.settings->limits.readLimit;
            if (large || now - pipeline.lastPause >= pauseMilliseconds) {
                pipeline.lastPause = now;
                if (!client.pause()) whole = false;
            }
        }
        if (!whole || (!more && consumed == produced)) break;
        KELVASK_INVARIANT(took || advanced || consumed != consumedBefore,
                          "the inline pipeline waits on nothing that can end");
    }
    if (!whole) pipeline.stop.store(1, std::memory_order_release);
    digester.giveUp();
    // Kept, its queue serves the next run here, or the first worker's.
    worker.reader.end(pipeline.keep);
    return whole;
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
    pipeline.idle = 0;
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

// Every worker gone for good before the caller reuses the state or goes on:
// a process that ends while its threads are still on their way out is not
// safe everywhere.
void joinWorkers(State& pipeline) {
    for (Worker& worker : pipeline.workers) {
        if (worker.thread == platform::ThreadHandle{}) continue;
        platform::calls.joinThread(worker.thread);
        worker.thread = {};
    }
}

void stopWorkers(State& pipeline, bool giveUp) {
    {
        Guard guard(pipeline.lock);
        if (giveUp) pipeline.stop.store(1, std::memory_order_release);
        pipeline.finished = true;
        pipeline.workChanged.notify_all();
        pipeline.frontierMoved.notify_all();
        // Kept: done with this run, and waiting for the next.
        if (pipeline.keep) {
            pipeline.workersIdle.wait(guard, [&] { return pipeline.idle == pipeline.running; });
        }
    }
    if (!pipeline.keep) joinWorkers(pipeline);
    // Lent and never taken: a stop came first.
    for (unsigned i = 0; i < pipeline.lentCount; ++i) {
        platform::calls.closeInput(pipeline.lent[i].input);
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
        while (more && produced - consumed < ringSize && client.mayProduce()) {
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
        if (!more) {
            pipeline.finished = true;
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
    KELVASK_INVARIANT(settings.alsoCount < maxItemDigests,
                      "more digests of an input than an item holds");
    pipeline.shared = ReadShared{&pipeline.stop, &pipeline.bytesDigested, settings.limits, false};
    pipeline.shared.also = settings.also;
    pipeline.shared.alsoCount = settings.alsoCount;
    pipeline.careful.store(settings.readOneAtATime, std::memory_order_relaxed);
    pipeline.probes.store(0, std::memory_order_relaxed);
    pipeline.probesFast.store(0, std::memory_order_relaxed);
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

    const unsigned workers = workerCount(settings.workers);
    // What may be held open: each worker's queue takes a descriptor, which
    // a process short of them keeps for its inputs instead; and no more than
    // the lanes of every worker full and a batch each on its way need.
    const std::size_t room = platform::calls.inputDescriptors().inputs;
    const std::size_t spare =
        room > settings.clientDescriptors ? room - settings.clientDescriptors : 1;
    pipeline.shared.queues = spare >= std::size_t{4} * (workers + 4);
    const std::size_t free = pipeline.shared.queues ? spare - workers : spare;
    pipeline.descriptorsFree = free < 4096 ? free : 4096;
    // Without a thread to spare, every digest is made here.
    pipeline.parallel = workers > 1;
    if (kept_ != 0 && (!pipeline.parallel || kept_ != workers)) endKept();
    if (kept_ != 0) {
        // Set up above while they wait; the run's number starts them, woken
        // by its first work (or its end) rather than before it, once each.
        const Guard guard(pipeline.lock);
        pipeline.idle = 0;
        pipeline.running = kept_;
        pipeline.busy = 0;
        ++pipeline.runNumber;
    } else if (!pipeline.parallel || startWorkers(pipeline, workers) == 0) {
        pipeline.parallel = false;
        return runInline(pipeline, client);
    }
    const bool whole = runParallel(pipeline, client);
    stopWorkers(pipeline, !whole);
    kept_ = pipeline.keep ? pipeline.running : 0;
    return whole;
}

void DigestPipeline::keepWorkers(bool keep) {
    {
        const Guard guard(state_.lock);
        state_.keep = keep;
    }
    if (keep) return;
    endKept();
    // The queue an inline run kept.
    state_.workers[0].reader.end();
}

void DigestPipeline::endKept() {
    State& pipeline = state_;
    if (kept_ == 0) return;
    {
        const Guard guard(pipeline.lock);
        pipeline.closing = true;
        pipeline.workChanged.notify_all();
    }
    joinWorkers(pipeline);
    pipeline.closing = false;
    kept_ = 0;
}

}  // namespace kelvask
