#include "digest/lane_digest.h"

#include <array>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"

namespace kelvask {
namespace {

constexpr unsigned laneLimit = 32;

// What the manager must know of an engine's frame: the block, the length
// field and its byte order, the initial state and how the digest is read out
// of the final state. The digests themselves are checked against the engines
// in the tests, so a constant here cannot drift from theirs unnoticed.
template <class Word>
struct Shape {
    std::size_t blockSize;
    std::size_t lengthFieldSize;
    bool bigEndian;  // of the length field, and of the words delivered
    unsigned stateWords;
    std::array<Word, 8> initial;
    unsigned deliveredWords;  // state words in the digest
};

constexpr Shape<std::uint32_t> md5Shape{
    64, 8, false, 4, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, 4};
constexpr Shape<std::uint32_t> ripemd128Shape = md5Shape;
constexpr Shape<std::uint32_t> ripemd160Shape{
    64, 8, false, 5, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, 5};
constexpr Shape<std::uint32_t> sha1Shape{
    64, 8, true, 5, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, 5};
constexpr Shape<std::uint32_t> sha256Shape{64,
                                           8,
                                           true,
                                           8,
                                           {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
                                           8};
constexpr Shape<std::uint64_t> sha384Shape{
    128,
    16,
    true,
    8,
    {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
     0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4},
    6};
constexpr Shape<std::uint64_t> sha512Shape{
    128,
    16,
    true,
    8,
    {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
     0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179},
    8};

const Shape<std::uint32_t>& shape32(LaneAlgorithm algorithm) {
    switch (algorithm) {
        case LaneAlgorithm::md5:
            return md5Shape;
        case LaneAlgorithm::ripemd128:
            return ripemd128Shape;
        case LaneAlgorithm::ripemd160:
            return ripemd160Shape;
        case LaneAlgorithm::sha1:
            return sha1Shape;
        default:
            return sha256Shape;
    }
}

DigestWords deliver(const Shape<std::uint32_t>& shape, const std::uint32_t* state) {
    DigestWords words{shape.deliveredWords, {}};
    for (unsigned i = 0; i < shape.deliveredWords; ++i) {
        // MD5 and RIPEMD keep their words little-endian; the digest's bytes
        // are printed in order.
        words.words[i] = shape.bigEndian ? state[i] : byteSwap32(state[i]);
    }
    return words;
}

DigestWords deliver(const Shape<std::uint64_t>& shape, const std::uint64_t* state) {
    DigestWords words{2 * shape.deliveredWords, {}};
    for (unsigned i = 0; i < shape.deliveredWords; ++i) {
        words.words[2 * i] = static_cast<std::uint32_t>(state[i] >> 32);
        words.words[2 * i + 1] = static_cast<std::uint32_t>(state[i]);
    }
    return words;
}

// One lane's input: the whole blocks where they lie, then the tail completed
// with 0x80, zeros and the bit length in the lane's own buffer.
struct Lane {
    const LaneJob* job;  // null: idle
    const std::uint8_t* next;
    std::size_t blocksLeft;  // of the part being read
    bool inTail;
    std::size_t tailBlocks;
    alignas(64) std::uint8_t tail[2 * 128];
};

template <class Word>
void setUpTail(const Shape<Word>& shape, Lane& lane, const LaneJob& job) {
    const std::size_t block = shape.blockSize;
    const std::size_t rest = job.size % block;
    const std::size_t whole = job.size - rest;
    std::memset(lane.tail, 0, sizeof lane.tail);
    if (rest != 0) std::memcpy(lane.tail, job.data + whole, rest);
    lane.tail[rest] = 0x80;
    lane.tailBlocks = rest + 1 + shape.lengthFieldSize <= block ? 1 : 2;
    std::uint8_t* end = lane.tail + lane.tailBlocks * block;
    const std::uint64_t bits = static_cast<std::uint64_t>(job.size) << 3;
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<std::uint8_t>(bits >> (8 * i));
        // Big-endian: the last byte of the field is the lowest; a 16-byte
        // field's upper half stays zero for any size a program can hold.
        if (shape.bigEndian) {
            end[-1 - i] = byte;
        } else {
            end[-static_cast<std::ptrdiff_t>(shape.lengthFieldSize) + i] = byte;
        }
    }
}

template <class Word, class Run>
bool runLanes(const Shape<Word>& shape, const LanePath<Run>& path, const LaneJob* jobs,
              std::size_t count) {
    const unsigned lanes = path.lanes;
    if (path.run == nullptr || lanes == 0 || lanes > laneLimit) return false;
    Word words[8 * laneLimit];
    const std::uint8_t* blocks[laneLimit];
    Lane lane[laneLimit];
    const std::size_t block = shape.blockSize;
    std::size_t nextJob = 0;
    unsigned active = 0;

    const auto take = [&](unsigned l) {
        Lane& into = lane[l];
        if (nextJob == count) {
            into.job = nullptr;
            return;
        }
        const LaneJob& job = jobs[nextJob++];
        into.job = &job;
        for (unsigned w = 0; w < shape.stateWords; ++w) words[w * lanes + l] = shape.initial[w];
        setUpTail(shape, into, job);
        const std::size_t whole = job.size / block;
        into.inTail = whole == 0;
        into.next = whole == 0 ? into.tail : job.data;
        into.blocksLeft = whole == 0 ? into.tailBlocks : whole;
        ++active;
    };
    for (unsigned l = 0; l < lanes; ++l) take(l);

    while (active != 0) {
        // Every lane goes as far as the one nearest the end of its part.
        std::size_t run = SIZE_MAX;
        const std::uint8_t* busy = nullptr;
        for (unsigned l = 0; l < lanes; ++l) {
            if (lane[l].job == nullptr) continue;
            if (lane[l].blocksLeft < run) run = lane[l].blocksLeft;
            busy = lane[l].next;
        }
        // An idle lane reads what a busy one reads (nothing is written
        // through these), and its result is never looked at.
        for (unsigned l = 0; l < lanes; ++l)
            blocks[l] = lane[l].job != nullptr ? lane[l].next : busy;
        path.run(words, blocks, run);
        for (unsigned l = 0; l < lanes; ++l) {
            Lane& at = lane[l];
            if (at.job == nullptr) continue;
            at.next += run * block;
            at.blocksLeft -= run;
            if (at.blocksLeft != 0) continue;
            if (!at.inTail) {
                at.inTail = true;
                at.next = at.tail;
                at.blocksLeft = at.tailBlocks;
                continue;
            }
            Word state[8];
            for (unsigned w = 0; w < shape.stateWords; ++w) state[w] = words[w * lanes + l];
            *at.job->result = deliver(shape, state);
            --active;
            take(l);
        }
    }
    return true;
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

template <unsigned Lanes, unsigned StateWords,
          void (*Compress)(std::uint32_t*, const std::uint8_t*, std::size_t)>
void portableRun32(std::uint32_t* words, const std::uint8_t* const* blocks, std::size_t count) {
    for (unsigned l = 0; l < Lanes; ++l) {
        std::uint32_t state[8];
        gather<std::uint32_t, Lanes>(words, l, StateWords, state);
        Compress(state, blocks[l], count);
        scatter<std::uint32_t, Lanes>(words, l, StateWords, state);
    }
}

template <unsigned StateWords, void (*Compress)(std::uint32_t*, const std::uint8_t*, std::size_t)>
LanePath<LaneRun32> portableFor(unsigned lanes) {
    switch (lanes) {
        case 4:
            return {portableRun32<4, StateWords, Compress>, 4, "portable"};
        case 8:
            return {portableRun32<8, StateWords, Compress>, 8, "portable"};
        case 16:
            return {portableRun32<16, StateWords, Compress>, 16, "portable"};
        default:
            return {nullptr, 0, "portable"};
    }
}

#if !defined(__i386__)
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
    if (algorithm == LaneAlgorithm::sha384 || algorithm == LaneAlgorithm::sha512) return false;
    return runLanes(shape32(algorithm), path, jobs, count);
}

bool digestInLanesWith(LaneAlgorithm algorithm, const LanePath<LaneRun64>& path,
                       const LaneJob* jobs, std::size_t count) {
    if (algorithm == LaneAlgorithm::sha384) return runLanes(sha384Shape, path, jobs, count);
    if (algorithm == LaneAlgorithm::sha512) return runLanes(sha512Shape, path, jobs, count);
    return false;
}

namespace {

// The wide form for as many inputs as it has lanes, the narrow one for half
// as many as its own; fewer inputs than that are digested faster one at a
// time (a lane kernel costs about as much as its lanes' worth of single
// streams over four to eight streams, so half-empty lanes give it away).
template <class Run>
const LanePath<Run>* laneFor(const LaneChoice<Run>& choice, std::size_t count) {
    if (choice.wide.run != nullptr && count >= choice.wide.lanes) return &choice.wide;
    if (choice.narrow.run != nullptr && 2 * count >= choice.narrow.lanes) return &choice.narrow;
    return nullptr;
}

template <class Run>
bool digestThrough(LaneAlgorithm algorithm, const LaneChoice<Run>& choice, const LaneJob* jobs,
                   std::size_t count) {
    const LanePath<Run>* path = laneFor(choice, count);
    return path != nullptr && digestInLanesWith(algorithm, *path, jobs, count);
}

}  // namespace

bool digestInLanes(LaneAlgorithm algorithm, const LaneJob* jobs, std::size_t count) {
    const LanePaths& paths = lanePaths();
    switch (algorithm) {
        case LaneAlgorithm::md5:
            return digestThrough(algorithm, paths.md5, jobs, count);
        case LaneAlgorithm::ripemd128:
            return digestThrough(algorithm, paths.ripemd128, jobs, count);
        case LaneAlgorithm::ripemd160:
            return digestThrough(algorithm, paths.ripemd160, jobs, count);
        case LaneAlgorithm::sha1:
            return digestThrough(algorithm, paths.sha1, jobs, count);
        case LaneAlgorithm::sha256:
            return digestThrough(algorithm, paths.sha256, jobs, count);
        case LaneAlgorithm::sha384:
        case LaneAlgorithm::sha512:
            return digestThrough(algorithm, paths.sha512, jobs, count);
    }
    return false;
}

LanePath<LaneRun32> portableLanes32(LaneAlgorithm algorithm, unsigned lanes) {
    switch (algorithm) {
        case LaneAlgorithm::md5:
            return portableFor<4, md5::compressBlocksPortable>(lanes);
        case LaneAlgorithm::ripemd128:
            return portableFor<4, ripemd128::compressBlocksPortable>(lanes);
        case LaneAlgorithm::ripemd160:
            return portableFor<5, ripemd160::compressBlocksPortable>(lanes);
        case LaneAlgorithm::sha1:
            return portableFor<5, sha1::compressBlocksPortable>(lanes);
        case LaneAlgorithm::sha256:
            return portableFor<8, sha256::compressBlocksPortable>(lanes);
        default:
            return {nullptr, 0, "portable"};
    }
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
