/*
 * Reads and digests one worker's inputs in three ways that share the workspace's buffer: small
 * inputs are gathered, read whole into its second half and digested together in the lanes; larger
 * inputs stream a window at a time, each stream slot owning a slice of the first half; a single
 * input can instead be digested on its own through digestInput, or through digestInputOnce over
 * the whole buffer when further algorithms are set. begin must come before any other call, and end
 * only once nothing is gathered or streaming. Reads go through the queue when begin opened one,
 * otherwise one call each with read-ahead hints. Each digesting path closes its inputs and sets
 * their items' outcomes, and digestSmall and step add what they read to the shared byte counter.
 */
#include "core/read/input_reader.h"

#include "core/pipeline/multi_digest.h"
#include "digest/invariant.h"

namespace kelvask {
namespace {

// The halves of the workspace's buffer: the streams' windows, then the
// small inputs.
constexpr std::size_t halfBuffer = sizeof(DigestWorkspace::buffer) / 2;

// Whole blocks of every algorithm.
constexpr std::size_t blockMultiple = 128;

}  // namespace

void InputReader::begin(const ReadShared& shared, DigestWorkspace& workspace) {
    shared_ = &shared;
    workspace_ = &workspace;
    smallCount_ = 0;
    smallUsed_ = 0;
    smallEntry_ = nullptr;
    running_ = 0;
    streamEntry_ = nullptr;
    // queued_ outlives end(true), so a thread kept for further runs reuses its open queue instead
    // of opening another; when queues are not allowed or the open fails, every read is a single
    // call.
    if (!queued_) queued_ = shared.queues && platform::calls.openReadQueue(queue_);
}

void InputReader::end(bool keepQueue) {
    // keepQueue returns before the close, leaving queued_ set for the next begin.
    KELVASK_INVARIANT(smallCount_ == 0 && running_ == 0, "a worker ends holding inputs open");
    if (keepQueue) return;
    if (queued_) platform::calls.closeReadQueue(queue_);
    queued_ = false;
}

bool InputReader::stopping() const {
    return shared_->stop->load(std::memory_order_relaxed) != 0;
}

std::uint8_t* InputReader::windowArea() const {
    return workspace_->buffer;
}

std::uint8_t* InputReader::smallArea() const {
    return workspace_->buffer + halfBuffer;
}

void InputReader::open(PipelineItem* const* items, unsigned count, platform::InputFile* inputs) {
    // Sized like small_, the largest batch a worker opens at once.
    platform::OpenRequest requests[2 * maxLanes];
    KELVASK_INVARIANT(count <= std::size(requests),
                      "more inputs opened at once than a batch holds");
    // Small inputs are read at once: they may be held against writers
    // meanwhile, which spares a look at their status after the read.
    const std::uint64_t holdUpTo =
        shared_->limits.readLimit < laneInputLimit ? shared_->limits.readLimit : laneInputLimit;
    // Every request carries holdUpTo, the smaller of the read limit and laneInputLimit: with a 16
    // KiB read limit it is 16 KiB, otherwise 64 KiB.
    for (unsigned i = 0; i < count; ++i) {
        requests[i] = platform::OpenRequest{
            items[i]->directory, &items[i]->entry, items[i]->path, holdUpTo, {}};
    }
    // The queue opens the whole batch in one call and fills each request's input; without it each
    // input is opened by its own call.
    if (queued_) {
        platform::calls.openInputs(queue_, requests, count);
    } else {
        for (unsigned i = 0; i < count; ++i) {
            requests[i].input = platform::calls.openInput(requests[i].directory, *requests[i].entry,
                                                          requests[i].path);
        }
    }
    for (unsigned i = 0; i < count; ++i) {
        PipelineItem& item = *items[i];
        inputs[i] = requests[i].input;
        item.failure = inputs[i].failure;
        item.textLength = 0;
        // An unopened input counts as size 0; an opened item's outcome is left for its read to
        // set.
        item.size = inputs[i].file == platform::invalidFile ? 0 : inputs[i].size;
        if (inputs[i].file == platform::invalidFile) item.outcome = ItemOutcome::notOpened;
    }
}

// Fits only if a slot is free, the input uses the same algorithm as those already gathered (the
// batch is digested with one entry), and its bytes still fit in the small half.
bool InputReader::fits(const AlgorithmEntry& entry, std::uint64_t size) const {
    if (smallCount_ == std::size(small_)) return false;
    if (smallCount_ != 0 && &entry != smallEntry_) return false;
    return smallUsed_ + size <= halfBuffer;
}

void InputReader::addSmall(PipelineItem& item, const AlgorithmEntry& entry,
                           const platform::InputFile& input) {
    KELVASK_INVARIANT(fits(entry, input.size), "a small input gathered past its room");
    smallEntry_ = &entry;
    small_[smallCount_++] = Small{&item, input, smallUsed_};
    // Each input from a cache line of its own.
    smallUsed_ += (static_cast<std::size_t>(input.size) + 63) & ~std::size_t{63};
}

unsigned InputReader::digestSmall(PipelineItem** done) {
    const unsigned count = smallCount_;
    if (count == 0) return 0;
    std::uint8_t* const area = smallArea();
    platform::ReadRequest reads[std::size(small_)];
    for (unsigned i = 0; i < count; ++i) {
        const Small& small = small_[i];
        reads[i] = platform::ReadRequest{&small.input, 0, area + small.at,
                                         static_cast<std::size_t>(small.input.size), false};
    }
    // The requests were built with read false, so on a stop every item below becomes notRead, yet
    // each is still closed and handed back through done.
    if (stopping()) {
        // Given up: nothing read, nothing handed on.
    } else if (queued_) {
        platform::calls.readInputs(queue_, reads, count);
    } else {
        // The system reads them all while the first is waited for.
        if (count > 1) {
            for (unsigned i = 0; i < count; ++i) {
                if (reads[i].size != 0)
                    platform::calls.readAhead(*reads[i].input, 0, reads[i].size);
            }
        }
        for (unsigned i = 0; i < count; ++i) {
            platform::ReadRequest& read = reads[i];
            read.read =
                read.size == 0 || platform::calls.readInput(*read.input, 0, read.buffer, read.size);
        }
    }

    LaneJob jobs[std::size(small_)];
    DigestWords words[std::size(small_)];
    PipelineItem* digested[std::size(small_)];
    unsigned jobCount = 0;
    std::uint64_t bytes = 0;
    for (unsigned i = 0; i < count; ++i) {
        const Small& small = small_[i];
        PipelineItem& item = *small.item;
        // As a single input is read: refused if it changed while it was read.
        const bool read = reads[i].read && platform::calls.unchangedSinceOpened(small.input);
        platform::calls.closeInput(small.input);
        done[i] = &item;
        if (!read) {
            item.outcome = ItemOutcome::notRead;
            continue;
        }
        bytes += small.input.size;
        // Only inputs that were read become jobs; digested maps each job back to its item.
        jobs[jobCount] = LaneJob{small.input.size == 0 ? nullptr : area + small.at,
                                 static_cast<std::size_t>(small.input.size), &words[jobCount]};
        digested[jobCount++] = &item;
    }
    // Every algorithm over the same bytes, read once.
    for (std::size_t a = 0; a <= shared_->alsoCount; ++a) {
        const AlgorithmEntry& entry = a == 0 ? *smallEntry_ : *shared_->also[a - 1];
        // Where the lanes refuse the batch, each job is digested on its own with the same entry.
        if (!digestInLanes(entry.lanes, jobs, jobCount)) {
            for (unsigned i = 0; i < jobCount; ++i)
                words[i] = entry.digest(jobs[i].data, jobs[i].size);
        }
        for (unsigned i = 0; i < jobCount; ++i) {
            PipelineItem& item = *digested[i];
            if (a == 0) {
                item.textLength = entry.renderDigest(words[i], item.text);
            } else {
                item.alsoLength[a - 1] = entry.renderDigest(words[i], item.alsoText[a - 1]);
            }
        }
    }
    // Items become digested only after every algorithm's text is in them.
    for (unsigned i = 0; i < jobCount; ++i) digested[i]->outcome = ItemOutcome::digested;
    shared_->bytesDigested->fetch_add(bytes, std::memory_order_relaxed);
    smallCount_ = 0;
    smallUsed_ = 0;
    // Returns every gathered item, failed ones included, since done got all of them.
    return count;
}

bool InputReader::startStreams(const AlgorithmEntry& entry, unsigned expected) {
    KELVASK_INVARIANT(running_ == 0, "lanes started again under streams still running");
    if (entry.lanes == LaneAlgorithm::none) return false;
    // streamEntry_ is set only on success; until then freeStreams reports 0.
    if (!workspace_->streams.start(entry.lanes, expected)) return false;
    streamEntry_ = &entry;
    return true;
}

unsigned InputReader::freeStreams() const {
    if (streamEntry_ == nullptr) return 0;
    return workspace_->streams.capacity() - running_;
}

std::size_t InputReader::windowSize() const {
    // Say the half holds 1 MiB with 8 slots: 128 KiB each; a window limit of 100000 then rounds
    // down to 99968, and any result below 128 becomes 128.
    std::size_t window = halfBuffer / workspace_->streams.capacity();
    if (window > shared_->limits.window) window = shared_->limits.window;
    // Whole blocks of every algorithm, and never none.
    return window < blockMultiple ? blockMultiple : window & ~(blockMultiple - 1);
}

void InputReader::addStream(const HeldInput& held) {
    LaneStreams& lanes = workspace_->streams;
    unsigned id = 0;
    while (id < lanes.capacity() && lanes.status(id) != LaneStreams::Status::free) ++id;
    KELVASK_INVARIANT(id < lanes.capacity(), "a stream added to full lanes");
    streams_[id] = Stream{held, 0, 0};
    ++running_;
    // The system reads ahead while the lanes work: the whole input if it is
    // no larger than the reach, else the first reach of it.
    const std::uint64_t size = held.input.size;
    // A 20 MiB input asks for 8 MiB now; a 100 KiB input with a 128 KiB window asks for nothing,
    // as its first read takes it whole.
    streams_[id].asked = size < readAheadBytes ? size : readAheadBytes;
    if (streams_[id].asked > windowSize()) {
        platform::calls.readAhead(held.input, 0, streams_[id].asked);
    }
    lanes.add(id, size);
}

void InputReader::finishStream(unsigned id, const DigestWords* words, HeldInput* done,
                               unsigned& count) {
    Stream& stream = streams_[id];
    PipelineItem& item = *stream.held.item;
    // Null words means the stream was dropped or not read; the change check comes before the
    // close.
    const bool read = words != nullptr && platform::calls.unchangedSinceOpened(stream.held.input);
    platform::calls.closeInput(stream.held.input);
    if (read) {
        item.textLength = streamEntry_->renderDigest(*words, item.text);
        item.outcome = ItemOutcome::digested;
    } else {
        item.outcome = ItemOutcome::notRead;
    }
    done[count++] = stream.held;
    KELVASK_INVARIANT(running_ != 0, "more streams finished than were running");
    --running_;
}

unsigned InputReader::step(HeldInput* done) {
    LaneStreams& lanes = workspace_->streams;
    const std::size_t window = windowSize();
    unsigned count = 0;
    // Ended streams are harvested first, so their slots are free before new reads are planned.
    for (unsigned id = 0; id < lanes.capacity(); ++id) {
        if (lanes.status(id) == LaneStreams::Status::ended) {
            const DigestWords words = lanes.take(id);
            finishStream(id, &words, done, count);
        }
    }
    if (running_ == 0) return count;

    // The next window of every stream that wants one, side by side.
    platform::ReadRequest reads[maxLanes];
    unsigned readIds[maxLanes];
    unsigned readCount = 0;
    for (unsigned id = 0; id < lanes.capacity(); ++id) {
        if (lanes.status(id) != LaneStreams::Status::hungry) continue;
        Stream& stream = streams_[id];
        const std::uint64_t size = stream.held.input.size;
        KELVASK_INVARIANT(stream.offset < size, "a stream wants more than its input holds");
        const std::uint64_t left = size - stream.offset;
        const std::size_t length = left < window ? static_cast<std::size_t>(left) : window;
        // Keep the system a reach ahead of the stream, asked half a reach at
        // a time.
        if (stream.asked < size && stream.asked - stream.offset < readAheadBytes / 2) {
            const std::uint64_t until =
                size - stream.asked < readAheadBytes / 2 ? size : stream.asked + readAheadBytes / 2;
            platform::calls.readAhead(stream.held.input, stream.asked, until - stream.asked);
            stream.asked = until;
        }
        reads[readCount] = platform::ReadRequest{&stream.held.input, stream.offset,
                                                 windowArea() + id * window, length, false};
        readIds[readCount++] = id;
    }
    if (stopping()) {
        for (unsigned i = 0; i < readCount; ++i) reads[i].read = false;
    } else if (queued_ && readCount > 1) {
        platform::calls.readInputs(queue_, reads, readCount);
    } else {
        for (unsigned i = 0; i < readCount; ++i) {
            platform::ReadRequest& read = reads[i];
            read.read = platform::calls.readInput(*read.input, read.offset, read.buffer, read.size);
        }
    }
    std::uint64_t bytes = 0;
    for (unsigned i = 0; i < readCount; ++i) {
        const unsigned id = readIds[i];
        if (!reads[i].read) {
            // Not read to its end (or given up): the stream makes room.
            lanes.drop(id);
            finishStream(id, nullptr, done, count);
            continue;
        }
        lanes.feed(id, static_cast<const std::uint8_t*>(reads[i].buffer), reads[i].size);
        streams_[id].offset += reads[i].size;
        bytes += reads[i].size;
    }
    shared_->bytesDigested->fetch_add(bytes, std::memory_order_relaxed);
    // Only streams still running are run; the returned count covers those ended and those dropped
    // this round.
    if (running_ != 0) lanes.run();
    return count;
}

unsigned InputReader::dropStreams(HeldInput* dropped) {
    LaneStreams& lanes = workspace_->streams;
    unsigned count = 0;
    // The loop stops as soon as no stream holds an input.
    for (unsigned id = 0; id < lanes.capacity() && running_ != 0; ++id) {
        if (lanes.status(id) == LaneStreams::Status::free) continue;
        lanes.drop(id);
        finishStream(id, nullptr, dropped, count);
    }
    return count;
}

void InputReader::digestAlone(PipelineItem& item, const AlgorithmEntry& entry,
                              const platform::InputFile& input, const DigestControl& control,
                              unsigned threads) {
    // Its reading takes the whole buffer.
    KELVASK_INVARIANT(running_ == 0, "an input digested alone under streams still running");
    // Further algorithms need the read-once path, which takes over the whole buffer.
    if (shared_->alsoCount != 0) {
        digestSeveral(item, entry, input, control, threads);
        return;
    }
    DigestWords words{};
    DigestControl withThreads = control;
    withThreads.threads = threads;
    // The thread count reaches digestInput through a copy, leaving the caller's control untouched.
    const bool digested =
        digestInput(*workspace_, entry, input, shared_->limits, words, withThreads);
    // Closed whether or not the digest succeeded.
    platform::calls.closeInput(input);
    if (!digested) {
        item.outcome = ItemOutcome::notRead;
        return;
    }
    item.textLength = entry.renderDigest(words, item.text);
    item.outcome = ItemOutcome::digested;
}

// Read, not mapped: every window goes to several engines, maybe on other
// threads, and a copy costs little beside them.
void InputReader::digestSeveral(PipelineItem& item, const AlgorithmEntry& entry,
                                const platform::InputFile& input, const DigestControl& control,
                                unsigned threads) {
    const std::size_t count = shared_->alsoCount + 1;
    KELVASK_INVARIANT(count <= maxItemDigests, "more digests of an input than an item holds");
    const AlgorithmEntry* entries[maxItemDigests];
    entries[0] = &entry;
    // entries and words share their order: index 0 is the item's algorithm, then the shared ones
    // as listed, matching alsoText.
    for (std::size_t a = 1; a < count; ++a) entries[a] = shared_->also[a - 1];
    std::uint8_t* const buffer = workspace_->buffer;
    // Both windows come out of the one buffer, each holding whole blocks of every engine.
    const std::size_t window = multiDigestWindow(sizeof workspace_->buffer);
    const MultiDigestArea area{{buffer, buffer + window}, window, workspace_->several, threads};
    DigestWords words[maxItemDigests];
    const bool digested = digestInputOnce(area, entries, count, input, words, control);
    // Told that reading is over whatever the result, before the input is closed.
    if (control.readingDone != nullptr) control.readingDone(control.context);
    platform::calls.closeInput(input);
    if (!digested) {
        item.outcome = ItemOutcome::notRead;
        return;
    }
    item.textLength = entry.renderDigest(words[0], item.text);
    for (std::size_t a = 1; a < count; ++a)
        item.alsoLength[a - 1] = entries[a]->renderDigest(words[a], item.alsoText[a - 1]);
    item.outcome = ItemOutcome::digested;
}

std::uint32_t InputReader::timedFirstRead(const platform::InputFile& input) {
    // The read lands in the window area, which streams would be using.
    KELVASK_INVARIANT(running_ == 0, "a timed read under streams still running");
    const std::size_t length =
        input.size < laneInputLimit ? static_cast<std::size_t>(input.size) : laneInputLimit;
    const std::uint32_t start = platform::calls.tickCount();
    // At most laneInputLimit bytes are read and the result is ignored; the input stays open, and
    // the unsigned difference stays right across a tick counter wrap.
    platform::calls.readInput(input, 0, windowArea(), length);
    return platform::calls.tickCount() - start;
}

}  // namespace kelvask
