/*
 * Runs many independent inputs of one lane algorithm through the multi-lane compression kernels,
 * or one at a time through the single-stream engine when the cost model prefers it. LaneStreams
 * keeps each stream's life in a table-driven state machine (step), places streams under way into
 * lanes of a transposed state array, and moves them between the wide, narrow and single forms as
 * soonestForm picks by how many are under way. A caller adds a stream with its full size, feeds
 * whole blocks or its last part, calls run until it ends, then takes its digest. digestJobs drives
 * a batch of jobs this way, and the portable lane runs wrap the reference engines one lane at a
 * time.
 */
#include "digest/lane_digest.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/invariant.h"
#include "digest/kernels.h"
#include "digest/lane_algorithms.h"

namespace kelvask {
namespace {

// The frame of each algorithm, from its description (digest/frames.h), which
// its engine reads too; the digests themselves are checked against the
// engines in the tests.
template <class Word>
const BlockFrame<Word>& frameOf(LaneAlgorithm algorithm) {
    const LaneDescription* description = describeLanes(algorithm);
    KELVASK_INVARIANT(description != nullptr, "streams of an algorithm with lane forms");
    // The Word type picks which of the row's two frames is read, so it must match the row's word
    // size; the other pointer in the row is null.
    if constexpr (sizeof(Word) == 4) {
        return *description->frame32;
    } else {
        return *description->frame64;
    }
}

// The tail of an input of `size` bytes, whose last `rest` bytes (fewer
// than a block) lie at `data`, completed with 0x80, zeros and the bit length
// into `tail`; returns its blocks.
template <class Word>
std::uint8_t setUpTail(const BlockFrame<Word>& shape, std::uint8_t* tail, std::size_t room,
                       const std::uint8_t* data, std::size_t rest, std::uint64_t size) {
    // Example with a 64-byte block and an 8-byte length field: rest 55 gives 55 + 1 + 8 = 64, one
    // block; rest 56 gives 65, so the length goes at the end of a second block.
    const std::size_t block = shape.blockSize;
    KELVASK_INVARIANT(rest < block && 2 * block <= room,
                      "a tail and its padding fit the stream's buffer");
    // Both possible blocks are zeroed first, so the padding zeros and any length-field bytes not
    // written below are already in place.
    std::memset(tail, 0, 2 * block);
    if (rest != 0) std::memcpy(tail, data, rest);
    // rest is below the block size, so the marker byte always lands inside the first block.
    tail[rest] = 0x80;
    const std::uint8_t blocks = rest + 1 + shape.lengthFieldSize <= block ? 1 : 2;
    std::uint8_t* end = tail + blocks * block;
    // The field holds the bit count of the whole input, not only of the tail, so an input of 3
    // bytes gives 24.
    const std::uint64_t bits = size << 3;
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<std::uint8_t>(bits >> (8 * i));
        // Big-endian: the last byte of the field is the lowest; a 16-byte
        // field's upper half stays zero for any size a program can hold.
        if (shape.bigEndian) {
            // Byte i, counted from the lowest, goes i places before the end; 24 bits puts 0x18 in
            // the very last byte.
            end[-1 - i] = byte;
        } else {
            // Little-endian: the field starts lengthFieldSize bytes before the end and is filled
            // lowest byte first.
            end[-static_cast<std::ptrdiff_t>(shape.lengthFieldSize) + i] = byte;
        }
    }
    // One or two, kept as the stream's tailBlocks.
    return blocks;
}

// The engine's own path for one stream, as the dispatch chose it.
BlockRun32 singleRun32(LaneAlgorithm algorithm) {
    const LaneDescription* description = describeLanes(algorithm);
    // Null when the row has no single path of this word size; otherwise the run the dispatch chose
    // in digestPaths().
    return description->single32 != nullptr ? (digestPaths().*description->single32).run : nullptr;
}

BlockRun64 singleRun64(LaneAlgorithm algorithm) {
    const LaneDescription* description = describeLanes(algorithm);
    return description->single64 != nullptr ? (digestPaths().*description->single64).run : nullptr;
}

// A kernel with no run counts as 0 lanes, which soonestForm treats as unavailable; the single rate
// is 0 unless a single path was asked for and exists.
template <class Run>
LaneRates ratesOf(const LaneChoice<Run>& choice, bool single) {
    const auto lanes = [](const LanePath<Run>& path) {
        return path.run != nullptr ? path.lanes : 0;
    };
    return {single ? choice.singleRate : 0, lanes(choice.narrow), choice.narrow.rate,
            lanes(choice.wide), choice.wide.rate};
}

}  // namespace

// Returns the form of the first round of the cheapest schedule for `streams` streams. Example:
// single rate 2, narrow 4 lanes at rate 4 (round 1.0), wide 8 lanes at rate 4 (round 2.0), 5
// streams: k = 1 and 2 stay single (0.5, 1.0; narrow only ties at 2), k = 3 and 4 take narrow
// (1.0); k = 5 weighs single 2.5, narrow 1.0 + soonest[1] = 1.5, wide 2.0, so narrow. With no
// streams the loop never runs and single is returned.
LaneForm soonestForm(const LaneRates& rates, std::size_t streams, bool underWay) {
    struct Kernel {
        LaneForm form;
        unsigned lanes;
        double round;  // the time of one call over every lane
    };
    const auto kernel = [](LaneForm form, unsigned lanes, unsigned rate) {
        // A kernel with no lanes, too many lanes or a zero rate gets 0 lanes and is skipped below.
        const bool atHand = lanes != 0 && lanes <= maxLanes && rate != 0;
        return Kernel{form, atHand ? lanes : 0, atHand ? static_cast<double>(lanes) / rate : 0};
    };
    // Narrow first: of two ways equally soon, the one with fewer idle lanes.
    const Kernel kernels[] = {kernel(LaneForm::narrow, rates.narrowLanes, rates.narrow),
                              kernel(LaneForm::wide, rates.wideLanes, rates.wide)};
    // soonest[k % ring] is the least time for k streams, built up from 0:
    // a round looks back at most maxLanes streams, so that many suffice for
    // any count. Under way, a kernel takes them all in one round or none:
    // only the last count is weighed (run() asks at every call).
    constexpr std::size_t ring = maxLanes + 1;
    double soonest[ring];
    soonest[0] = 0;
    LaneForm first = LaneForm::single;
    for (std::size_t k = underWay ? streams : 1; k <= streams && k != 0; ++k) {
        // Without a single path its time is infinite, so any kernel wins; if no kernel applies
        // either, single is still returned.
        double best = rates.single != 0 ? static_cast<double>(k) / rates.single : HUGE_VAL;
        first = LaneForm::single;
        for (const Kernel& way : kernels) {
            if (way.lanes == 0 || (underWay && way.lanes < k)) continue;
            // A round takes up to its lanes; the streams left over follow at their own best time,
            // already stored in the ring.
            const std::size_t round = k < way.lanes ? k : way.lanes;
            const double time = way.round + soonest[(k - round) % ring];
            // Strictly less: on a tie the earlier way stays, single before narrow before wide.
            if (time < best) {
                best = time;
                first = way.form;
            }
        }
        soonest[k % ring] = best;
    }
    return first;
}

// The transposed state of the lanes: word w of lane l sits at w * lanes + l, with lanes the
// current kernel's count.
template <>
std::uint32_t* LaneStreams::words<std::uint32_t>() {
    return words32_;
}
template <>
std::uint64_t* LaneStreams::words<std::uint64_t>() {
    return words64_;
}

// The one place a stream changes state; what it holds besides (the lane, the
// count of streams under way) follows here too.
void LaneStreams::step(Stream& stream, Event event) {
    using namespace lane_detail;
    // moves is indexed by the event; from is a set of states the event is allowed in, and the
    // invariant fails with the move's own message otherwise.
    const Move& move = moves[static_cast<unsigned>(event)];
    KELVASK_INVARIANT((move.from & in(stream.state)) != 0, move.fault);
    // running_ and the lane map follow the change of state: leaving a running state frees the
    // stream's lane at once, so a later move or add can reuse it.
    const bool ran = runs(stream.state);
    const bool runsNow = runs(move.to);
    if (ran && !runsNow) {
        --running_;
        if (stream.lane != noLane) {
            KELVASK_INVARIANT(laneStream_[stream.lane] == &stream - streams_,
                              "a stream's lane holds that stream");
            laneStream_[stream.lane] = noStream;
            stream.lane = noLane;
        }
    } else if (!ran && runsNow) {
        ++running_;
    }
    stream.state = move.to;
}

// Recounts from the states, only to check running_ in run().
unsigned LaneStreams::countRunning() const {
    unsigned count = 0;
    for (unsigned id = 0; id < capacity_; ++id) count += lane_detail::runs(streams_[id].state);
    return count;
}

// 0 for single, which means no lanes: each stream goes through the single path on its own.
unsigned LaneStreams::lanesOf(LaneForm form) const {
    switch (form) {
        case LaneForm::narrow:
            return rates_.narrowLanes;
        case LaneForm::wide:
            return rates_.wideLanes;
        case LaneForm::single:
            break;
    }
    return 0;
}

// The one place the streams change kernel, wide to narrow to one at a time as
// they end and back as more begin: to the cost model's choice for those
// under way.
void LaneStreams::fitKernel() {
    // A fixed kernel, given by startWith, is never changed; with nothing under way there is
    // nothing to move.
    if (fixed_ || running_ == 0) return;
    // Under way, only a kernel holding every running stream in one round, or single, can be
    // chosen.
    const LaneForm form = soonestForm(rates_, running_, true);
    // Lane counts are compared, not forms, so no move happens when the chosen form has as many
    // lanes as the current one.
    if (lanesOf(form) == lanes_) return;
    if (wideWords_) {
        moveTo<std::uint64_t>(form);
    } else {
        moveTo<std::uint32_t>(form);
    }
}

// Every stream under way into the kernel of `form` (or each on its own), its
// chaining state with it.
template <class Word>
void LaneStreams::moveTo(LaneForm form) {
    // Moving to single needs a single run of this word size; moving to a kernel needs a lane for
    // each stream under way.
    const unsigned lanes = lanesOf(form);
    KELVASK_INVARIANT(lanes == 0 ? (sizeof(Word) == 4 ? single32_ != nullptr : single64_ != nullptr)
                                 : running_ <= lanes,
                      "the streams under way move to a way that takes them all");
    Word* const at = words<Word>();
    const unsigned stateWords = frameOf<Word>(algorithm_).stateWords;
    // The states are read out with the old lane count as stride, so this must finish before lanes_
    // changes below.
    for (unsigned l = 0; l < lanes_; ++l) {
        if (laneStream_[l] == noStream) continue;
        Stream& stream = streams_[laneStream_[l]];
        KELVASK_INVARIANT(stream.lane == l && lane_detail::runs(stream.state),
                          "a lane holds a stream under way, which knows its lane");
        for (unsigned w = 0; w < stateWords; ++w) stream.chain[w] = at[w * lanes_ + l];
        stream.lane = noLane;
        laneStream_[l] = noStream;
    }
    lanes_ = lanes;
    // For single the narrow run is stored too, but with lanes_ at 0 runAs never calls a kernel.
    if constexpr (sizeof(Word) == 4) {
        kernel32_ = form == LaneForm::wide ? choice32_.wide.run : choice32_.narrow.run;
    } else {
        kernel64_ = form == LaneForm::wide ? choice64_.wide.run : choice64_.narrow.run;
    }
    // Each on its own: the streams keep their state in chain.
    if (lanes == 0) return;
    unsigned lane = 0;
    // Streams under way take lanes 0, 1, 2, ... in id order, so occupied lanes are packed from
    // lane 0 after every move.
    for (unsigned id = 0; id < capacity_; ++id) {
        Stream& stream = streams_[id];
        if (!lane_detail::runs(stream.state)) continue;
        for (unsigned w = 0; w < stateWords; ++w)
            at[w * lanes + lane] = static_cast<Word>(stream.chain[w]);
        stream.lane = static_cast<std::uint8_t>(lane);
        laneStream_[lane++] = static_cast<std::uint8_t>(id);
    }
    KELVASK_INVARIANT(lane == running_, "every stream under way has a lane after a move");
}

bool LaneStreams::start(LaneAlgorithm algorithm, std::size_t expected) {
    const LaneDescription* description = describeLanes(algorithm);
    // An algorithm without a row, such as LaneAlgorithm::none, starts nothing.
    if (description == nullptr) return false;
    const LanePaths& paths = lanePaths();
    // The row's word size decides: a 32-bit lane choice means 32-bit words, otherwise SHA-384 and
    // SHA-512 with 64-bit words.
    return description->lanes32 != nullptr
               ? startAs<std::uint32_t>(algorithm, paths.*description->lanes32, false, expected)
               : startAs<std::uint64_t>(algorithm, paths.*description->lanes64, false, expected);
}

bool LaneStreams::startWith(LaneAlgorithm algorithm, const LanePath<LaneRun32>& path) {
    const LaneDescription* description = describeLanes(algorithm);
    // A path of the other word size than the algorithm's is refused.
    if (description == nullptr || description->frame32 == nullptr) return false;
    // The given path is the only kernel, with no single rate, and expected is its own lane count;
    // fixed makes startAs begin on the wide form.
    return startAs<std::uint32_t>(algorithm, {path, {}, 0}, true, path.lanes);
}

bool LaneStreams::startWith(LaneAlgorithm algorithm, const LanePath<LaneRun64>& path) {
    const LaneDescription* description = describeLanes(algorithm);
    if (description == nullptr || description->frame64 == nullptr) return false;
    return startAs<std::uint64_t>(algorithm, {path, {}, 0}, true, path.lanes);
}

template <class Word>
bool LaneStreams::startAs(
    LaneAlgorithm algorithm,
    const LaneChoice<void (*)(Word*, const std::uint8_t* const*, std::size_t)>& choice, bool fixed,
    std::size_t expected) {
    algorithm_ = algorithm;
    wideWords_ = sizeof(Word) == 8;
    fixed_ = fixed;
    single32_ = nullptr;
    single64_ = nullptr;
    bool single = false;
    // Only an unfixed start may fall back to one stream at a time.
    if (!fixed) {
        if constexpr (sizeof(Word) == 4) {
            single32_ = singleRun32(algorithm);
            single = single32_ != nullptr;
        } else {
            single64_ = singleRun64(algorithm);
            single = single64_ != nullptr;
        }
    }
    if constexpr (sizeof(Word) == 4) {
        choice32_ = choice;
    } else {
        choice64_ = choice;
    }
    rates_ = ratesOf(choice, single);
    // The kernel to begin with, and so the most streams at once: the streams
    // beyond its lanes wait for the first to end. One kernel given is the
    // wide one, whatever its rate.
    const LaneForm form =
        fixed ? LaneForm::wide : soonestForm(rates_, expected == 0 ? 1 : expected, false);
    // The starting kernel's lanes bound the streams for the whole run; if the model prefers single
    // for `expected` streams, or no kernel exists, capacity is 0 and start fails.
    capacity_ = lanesOf(form);
    if (capacity_ == 0 || capacity_ > maxLanes) return false;
    // Every stream and lane is cleared before moveTo, which then, with nothing under way, only
    // sets the kernel and its lane count.
    for (Stream& stream : streams_) {
        stream.state = State::free;
        stream.lane = noLane;
    }
    for (std::uint8_t& stream : laneStream_) stream = noStream;
    running_ = 0;
    lanes_ = 0;
    moveTo<Word>(form);
    return true;
}

template <class Word>
void LaneStreams::addAs(unsigned id) {
    Stream& stream = streams_[id];
    const BlockFrame<Word>& shape = frameOf<Word>(algorithm_);
    // chain gets the initial state even when a lane is found, so a later moveTo or a single run
    // can start from it.
    for (unsigned w = 0; w < shape.stateWords; ++w) stream.chain[w] = shape.initial[w];
    if (lanes_ == 0) return;
    unsigned lane = 0;
    while (lane < lanes_ && laneStream_[lane] != noStream) ++lane;
    // Every lane is taken: fitKernel moves all streams under way, this one counted already, into a
    // kernel wide enough for them or to single, carrying its initial chain.
    if (lane == lanes_) {
        // A kernel full already makes room for one more.
        fitKernel();
        return;
    }
    Word* const at = words<Word>();
    // Otherwise the initial state goes straight into the first free lane.
    for (unsigned w = 0; w < shape.stateWords; ++w) at[w * lanes_ + lane] = shape.initial[w];
    stream.lane = static_cast<std::uint8_t>(lane);
    laneStream_[lane] = static_cast<std::uint8_t>(id);
}

void LaneStreams::add(unsigned id, std::uint64_t size) {
    KELVASK_INVARIANT(id < capacity_, "a stream's id is below the capacity");
    Stream& stream = streams_[id];
    // The state changes before a lane is sought, so the running count fitKernel may read includes
    // this stream.
    step(stream, Event::add);
    stream.size = size;
    stream.fed = 0;
    if (wideWords_) {
        addAs<std::uint64_t>(id);
    } else {
        addAs<std::uint32_t>(id);
    }
    // An empty input is its own last part: feeding zero bytes at once builds a tail that is only
    // padding and length.
    if (size == 0) feed(id, nullptr, 0);
}

void LaneStreams::feed(unsigned id, const std::uint8_t* data, std::size_t size) {
    KELVASK_INVARIANT(id < capacity_, "a stream's id is below the capacity");
    Stream& stream = streams_[id];
    // 128-byte blocks for 64-bit words, 64 for 32-bit.
    const std::size_t block = wideWords_ ? 128 : 64;
    const bool last = size == stream.size - stream.fed;
    const std::size_t whole = size / block;
    // A part that is neither the last nor a whole block is left unread and the stream stays as it
    // was.
    if (whole == 0 && !last) return;  // nothing yet: still hungry
    step(stream, whole != 0 ? Event::fed : Event::fedRest);
    KELVASK_INVARIANT(size <= stream.size - stream.fed, "a stream is fed no more than its input");
    KELVASK_INVARIANT(last || size % block == 0, "a part before the last is whole blocks");
    stream.fed += size;
    // Only the bytes after the last whole block are copied into the stream's tail; the whole
    // blocks are read later from data itself, which must stay valid until run has compressed them.
    // Example: 72 bytes left with 64-byte blocks give one block from data and 8 bytes into the
    // tail.
    if (last) {
        const std::size_t rest = size - whole * block;
        const std::uint8_t* from = rest == 0 ? nullptr : data + whole * block;
        stream.tailBlocks = wideWords_ ? setUpTail(frameOf<std::uint64_t>(algorithm_), stream.tail,
                                                   sizeof stream.tail, from, rest, stream.size)
                                       : setUpTail(frameOf<std::uint32_t>(algorithm_), stream.tail,
                                                   sizeof stream.tail, from, rest, stream.size);
    }
    // A last part shorter than a block goes straight to the tail; otherwise the whole blocks come
    // first and partDone switches to the tail when they are compressed.
    if (whole == 0) {
        stream.next = stream.tail;
        stream.blocksLeft = stream.tailBlocks;
    } else {
        stream.next = data;
        stream.blocksLeft = whole;
    }
}

template <class Word>
void LaneStreams::runAs() {
    const BlockFrame<Word>& shape = frameOf<Word>(algorithm_);
    const std::size_t block = shape.blockSize;
    // Its blocks compressed: on to the tail if all of it was fed, else hungry
    // for more.
    const auto partDone = [&](Stream& stream) {
        // fed reaching size means the tail is already built by feed, so the stream goes on to it
        // without another call.
        if (stream.fed == stream.size) {
            step(stream, Event::lastDone);
            stream.next = stream.tail;
            stream.blocksLeft = stream.tailBlocks;
        } else {
            step(stream, Event::partDone);
        }
    };
    const auto tailDone = [&](Stream& stream, const Word* state) {
        Word words[8];
        for (unsigned w = 0; w < shape.stateWords; ++w) words[w] = state[w];
        // The state is copied into eight words before deliverWords, whatever stateWords is.
        stream.digest = deliverWords(shape, words);
        step(stream, Event::tailDone);
    };

    if (lanes_ == 0) {
        // Each on its own: all it was fed, and its tail if that was the last.
        for (unsigned id = 0; id < capacity_; ++id) {
            Stream& stream = streams_[id];
            if (stream.state != State::blocks && stream.state != State::tail) continue;
            Word state[8];
            for (unsigned w = 0; w < shape.stateWords; ++w)
                state[w] = static_cast<Word>(stream.chain[w]);
            // The lambda reads next and blocksLeft when called, so the second call after partDone
            // compresses the tail.
            const auto compress = [&] {
                if constexpr (sizeof(Word) == 4) {
                    single32_(state, stream.next, stream.blocksLeft);
                } else {
                    single64_(state, stream.next, stream.blocksLeft);
                }
            };
            compress();
            if (stream.state == State::blocks) {
                partDone(stream);
                if (stream.state == State::tail) compress();
            }
            if (stream.state == State::tail) {
                tailDone(stream, state);
            } else {
                // A stream still waiting for input keeps its state in chain until its next part.
                for (unsigned w = 0; w < shape.stateWords; ++w) stream.chain[w] = state[w];
            }
        }
        return;
    }

    Word* const at = words<Word>();
    const unsigned lanes = lanes_;
    const auto kernel = [&] {
        if constexpr (sizeof(Word) == 4) {
            return kernel32_;
        } else {
            return kernel64_;
        }
    }();
    const std::uint8_t* blocks[maxLanes];
    for (;;) {
        // Every lane goes as far as the one nearest the end of its part.
        std::size_t run = SIZE_MAX;
        const std::uint8_t* busy = nullptr;
        for (unsigned l = 0; l < lanes; ++l) {
            if (laneStream_[l] == noStream) continue;
            const Stream& stream = streams_[laneStream_[l]];
            // One hungry lane stops every lane, since the kernel cannot skip it; the caller must
            // feed it before the next run.
            if (stream.state == State::hungry) return;
            if (stream.blocksLeft < run) run = stream.blocksLeft;
            busy = stream.next;
        }
        // No lane is occupied: nothing to compress.
        if (busy == nullptr) return;
        // An idle lane reads what a busy one reads (nothing is written
        // through these), and its result is never looked at.
        for (unsigned l = 0; l < lanes; ++l)
            blocks[l] = laneStream_[l] != noStream ? streams_[laneStream_[l]].next : busy;
        kernel(at, blocks, run);
        bool pause = false;
        for (unsigned l = 0; l < lanes; ++l) {
            if (laneStream_[l] == noStream) continue;
            Stream& stream = streams_[laneStream_[l]];
            // Reaching 0 either ends a part of whole blocks or ends the tail, the only two cases
            // for a stream in a lane.
            stream.next += run * block;
            stream.blocksLeft -= run;
            if (stream.blocksLeft != 0) continue;
            if (stream.state == State::blocks) {
                partDone(stream);
                // A stream that moved on to its tail keeps going in the next loop; one that needs
                // input stops the run.
                pause = pause || stream.state == State::hungry;
                continue;
            }
            Word state[8];
            // The finished lane's state is read out of the transposed words before its lane is
            // freed by the step inside tailDone.
            for (unsigned w = 0; w < shape.stateWords; ++w) state[w] = at[w * lanes + l];
            tailDone(stream, state);
            // An ended stream frees a lane, so the run returns for the caller to take it and add
            // more, and for fitKernel to refit.
            pause = true;
        }
        if (pause) return;
    }
}

void LaneStreams::run() {
    KELVASK_INVARIANT(running_ == countRunning(),
                      "the count of streams under way agrees with their states");
    // Refit first, so the kernel matches the streams under way after ends, drops and adds since
    // the last run.
    fitKernel();
    if (wideWords_) {
        runAs<std::uint64_t>();
    } else {
        runAs<std::uint32_t>();
    }
}

DigestWords LaneStreams::take(unsigned id) {
    KELVASK_INVARIANT(id < capacity_, "a stream's id is below the capacity");
    Stream& stream = streams_[id];
    // The step checks the stream has ended; the digest stays in the stream until it is added
    // again.
    step(stream, Event::take);
    return stream.digest;
}

void LaneStreams::drop(unsigned id) {
    KELVASK_INVARIANT(id < capacity_, "a stream's id is below the capacity");
    step(streams_[id], Event::drop);
}

namespace {

// The jobs through streams set up for them, each fed whole as a lane frees.
bool digestJobs(LaneStreams& streams, const LaneJob* jobs, std::size_t count) {
    // Indexed by stream id: the job each stream is digesting.
    const LaneJob* job[maxLanes];
    std::size_t nextJob = 0;
    unsigned active = 0;
    const unsigned capacity = streams.capacity();
    for (;;) {
        for (unsigned id = 0; id < capacity; ++id) {
            // A taken stream is looked at again below in the same pass, so if that leaves it free
            // it gets the next job at once.
            if (streams.status(id) == LaneStreams::Status::ended) {
                *job[id]->result = streams.take(id);
                --active;
            }
            if (streams.status(id) != LaneStreams::Status::free || nextJob == count) continue;
            job[id] = &jobs[nextJob++];
            streams.add(id, job[id]->size);
            // Each job is fed whole as its last part; empty jobs were already fed by add.
            if (job[id]->size != 0) streams.feed(id, job[id]->data, job[id]->size);
            ++active;
        }
        // Only leaves once every job has been added and its digest taken.
        if (active == 0) return true;
        streams.run();
    }
}

// Lane l's state, out of the transposed words and back.
template <class Word, unsigned Lanes>
void gather(const Word* words, unsigned l, unsigned stateWords, Word* state) {
    for (unsigned w = 0; w < stateWords; ++w) state[w] = words[w * Lanes + l];
}
template <class Word, unsigned Lanes>
void scatter(Word* words, unsigned l, unsigned stateWords, const Word* state) {
    for (unsigned w = 0; w < stateWords; ++w) words[w * Lanes + l] = state[w];
}

// The reference engine as a lane form: each lane's state is gathered from the transposed words,
// compressed for count blocks from that lane's own pointer, and scattered back.
template <unsigned Lanes, LaneAlgorithm algorithm>
void portableRun32(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count) {
    constexpr const LaneDescription& description = *describeLanes(algorithm);
    constexpr unsigned stateWords = description.frame32->stateWords;
    for (unsigned l = 0; l < Lanes; ++l) {
        std::uint32_t state[8];
        gather<std::uint32_t, Lanes>(words, l, stateWords, state);
        description.portable32(state, blocks[l], count);
        scatter<std::uint32_t, Lanes>(words, l, stateWords, state);
    }
}

// Only 4, 8 and 16 lanes have a portable form; any other count gives a null run with 0 lanes.
template <LaneAlgorithm algorithm>
LanePath<LaneRun32> portableFor(unsigned lanes) {
    switch (lanes) {
        case 4:
            return {portableRun32<4, algorithm>, 4, "portable"};
        case 8:
            return {portableRun32<8, algorithm>, 8, "portable"};
        case 16:
            return {portableRun32<16, algorithm>, 16, "portable"};
        default:
            return {nullptr, 0, "portable"};
    }
}

using PortableMaker = LanePath<LaneRun32> (*)(unsigned lanes);

template <std::size_t index>
constexpr PortableMaker portableMaker() {
    // Rows of 64-bit words get no maker, which keeps portableFor, reading frame32, from being
    // instantiated for them.
    if constexpr (laneDescriptions[index].wordBytes == 4) {
        return portableFor<laneDescriptions[index].algorithm>;
    } else {
        return nullptr;
    }
}

// portableFor of each algorithm of 32-bit words, by LaneAlgorithm.
template <std::size_t... index>
constexpr std::array<PortableMaker, sizeof...(index)> portableMakers(
    std::index_sequence<index...>) {
    return {portableMaker<index>()...};
}

#if !defined(__i386__)
// Always eight state words and SHA-512's compression, which SHA-384's lane form runs too.
template <unsigned Lanes>
void portableRun64(std::uint64_t* words, const std::uint8_t* const* blocks, std::size_t count) {
    for (unsigned l = 0; l < Lanes; ++l) {
        std::uint64_t state[8];
        gather<std::uint64_t, Lanes>(words, l, 8, state);
        sha512::compressBlocksPortable(state, blocks[l], count);
        scatter<std::uint64_t, Lanes>(words, l, 8, state);
    }
}
#endif

}  // namespace

bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun32>& path,
                       const LaneJob* jobs, std::size_t count) {
    LaneStreams streams;
    // Fails when the path does not match the algorithm's word size or has no lanes it can use.
    return streams.startWith(algorithm, path) && digestJobs(streams, jobs, count);
}

bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun64>& path,
                       const LaneJob* jobs, std::size_t count) {
    LaneStreams streams;
    return streams.startWith(algorithm, path) && digestJobs(streams, jobs, count);
}

bool digestInLanes(LaneAlgorithm algorithm, const LaneJob* jobs, std::size_t count) {
    LaneStreams streams;
    // The job count is the number of streams the cost model weighs for the starting kernel.
    return streams.start(algorithm, count) && digestJobs(streams, jobs, count);
}

LanePath<LaneRun32> portableLanes32(LaneAlgorithm algorithm, unsigned lanes) {
    // One maker per row, in LaneAlgorithm order, so row index is the algorithm's value minus one.
    static constexpr auto makers =
        portableMakers(std::make_index_sequence<std::size(laneDescriptions)>{});
    const LaneDescription* description = describeLanes(algorithm);
    // LaneAlgorithm::none and 64-bit algorithms have no 32-bit portable form.
    if (description == nullptr || description->frame32 == nullptr) return {nullptr, 0, "portable"};
    return makers[static_cast<std::size_t>(algorithm) - 1](lanes);
}

LanePath<LaneRun64> portableLanes64([[maybe_unused]] unsigned lanes) {
#if defined(__i386__)
    return {nullptr, 0, "portable"};
#else
    switch (lanes) {
        case 4:
            return {portableRun64<4>, 4, "portable"};
        case 8:
            return {portableRun64<8>, 8, "portable"};
        default:
            return {nullptr, 0, "portable"};
    }
#endif
}

}  // namespace kelvask
