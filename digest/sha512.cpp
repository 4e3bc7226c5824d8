/*
 * Computes SHA-384, SHA-512, SHA-512/224 and SHA-512/256 from one SHA-512 compression template,
 * the variants differing in their initial hash and in how many 32-bit halves they deliver.
 * BlockEngine handles framing and padding; blocks go through the variant's entry in digestPaths(),
 * and compressBlock is the written-out portable compression, exported as compressBlocksPortable.
 * On 32-bit x86 the one-call digests fall back to the MMX engines when no kernel is set, and the
 * windowed forms choose an engine at begin and record it in the context, so feed and finish keep
 * to that engine.
 */
#include "digest/sha512.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "digest/block_engine.h"
#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"
#include "digest/sha512_common.h"
#include "digest/sha512_mmx.h"

namespace kelvask {
namespace {

// Inlining is forced here and in the steps: left to itself GCC keeps over a
// hundred of the written-out steps as calls, costing a quarter of the speed.
[[gnu::always_inline]] inline std::uint64_t choose(std::uint64_t e, std::uint64_t f,
                                                   std::uint64_t g) {
    // Takes f where e has a 1 bit and g where it has a 0: with e set, (f ^ g) ^ g is f; with e
    // clear the mask leaves only g.
    return ((f ^ g) & e) ^ g;
}
[[gnu::always_inline]] inline std::uint64_t majority(std::uint64_t a, std::uint64_t b,
                                                     std::uint64_t c) {
    // A bit is set when at least two of a, b, c have it: a = 1, b = 0, c = 1 gives (1 & 1) | 0 =
    // 1.
    return ((a | b) & c) | (a & b);
}
[[gnu::always_inline]] inline std::uint64_t bigSigma0(std::uint64_t x) {
    return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39);
}
[[gnu::always_inline]] inline std::uint64_t bigSigma1(std::uint64_t x) {
    return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41);
}
[[gnu::always_inline]] inline std::uint64_t smallSigma0(std::uint64_t x) {
    return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7);
}
[[gnu::always_inline]] inline std::uint64_t smallSigma1(std::uint64_t x) {
    return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6);
}

// One instantiation per variant, each with its own constant tables.
template <class Variant>
struct Sha512Engine {
    static constexpr std::size_t blockSize = frames::sha512.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::sha512.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::sha512.bigEndian;

    alignas(64) static constexpr std::array<std::uint64_t, 80> roundConstants =
        sha512common::roundConstants;
    static constexpr std::array<std::uint64_t, 8> initialHash = Variant::initialHash;

    struct State {
        std::uint64_t words[8];
    };

    static void resetState(State& state) {
        // The initial hash is the only thing that tells the variants apart before delivery.
        std::memcpy(state.words, initialHash.data(), sizeof state.words);
    }

    template <std::size_t t>
    [[gnu::always_inline]] static void scheduleStep(std::uint64_t (&schedule)[80]) {
        // Reads words t - 2, t - 7, t - 15 and t - 16, so the steps must run in rising t; the
        // additions wrap modulo 2^64 as unsigned arithmetic does.
        schedule[t] = smallSigma1(schedule[t - 2]) + schedule[t - 7] +
                      smallSigma0(schedule[t - 15]) + schedule[t - 16];
    }

    template <std::size_t a, std::size_t b, std::size_t c, std::size_t d, std::size_t e,
              std::size_t f, std::size_t g, std::size_t h, std::size_t t>
    [[gnu::always_inline]] static void round(std::uint64_t* state,
                                             const std::uint64_t (&schedule)[80]) {
        const std::uint64_t t1 = state[h] + bigSigma1(state[e]) +
                                 choose(state[e], state[f], state[g]) + roundConstants[t] +
                                 schedule[t];
        // d and h are the only words a round writes; the other six only change role for the next
        // round.
        state[d] += t1;
        // This word is the next round's a: round 0 writes word 7, and round 1 passes word 7 as a.
        state[h] = t1 + bigSigma0(state[a]) + majority(state[a], state[b], state[c]);
    }

    // The portable path of the dispatch: folds one block into the chaining
    // state it is given. The schedule and the block-start copy live in the
    // call, so calls on different states never meet.
    static void compressBlock(std::uint64_t* state, const std::uint8_t* block) {
        std::uint64_t schedule[80];
        std::uint64_t blockStart[8];
        // Kept because the rounds overwrite the state in place; the block's result is the round
        // output plus this copy.
        std::memcpy(blockStart, state, sizeof blockStart);
#define KELVASK_LOAD(t) schedule[t] = sha512common::loadMessageWord(block + 8 * t);
        // Words 0 to 15 come straight from the block as big-endian 64-bit values.
        KELVASK_SHA512_MESSAGE_LOADS(KELVASK_LOAD)
#undef KELVASK_LOAD
#define KELVASK_STEP(t) scheduleStep<t>(schedule);
        KELVASK_SHA512_SCHEDULE_STEPS(KELVASK_STEP)
#undef KELVASK_STEP
#define KELVASK_ROUND(a, b, c, d, e, f, g, h, t) round<a, b, c, d, e, f, g, h, t>(state, schedule);
        KELVASK_SHA512_ROUNDS(KELVASK_ROUND)
#undef KELVASK_ROUND
        for (std::size_t i = 0; i < 8; ++i) state[i] += blockStart[i];
    }

    // Runs through this variant's entry in digestPaths(); SHA-512/224 and SHA-512/256 share
    // SHA-512's entry.
    static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count) {
        (digestPaths().*Variant::path).run(state.words, blocks, count);
    }

    static void compressRun(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) {
        // Blocks are consecutive 128-byte units, each folded into the same state in order; a count
        // of zero leaves it untouched.
        for (std::size_t i = 0; i < count; ++i) compressBlock(state, blocks + blockSize * i);
    }

    static DigestWords deliver(State& state) {
        // SHA-384, for one, delivers 48 / 4 = 12 halves, the first six state words.
        return sha512common::deliverHalves<Variant::deliveredHalves>(state.words);
    }
};

struct Sha384Variant : sha512common::Sha384Variant {
    static constexpr auto path = &DigestPaths::sha384;
};
struct Sha512Variant : sha512common::Sha512Variant {
    static constexpr auto path = &DigestPaths::sha512;
};

// SHA-512/t runs SHA-512's compression, on its path.
struct Sha512_224Variant : sha512common::Sha512_224Variant {
    static constexpr auto path = &DigestPaths::sha512;
};
struct Sha512_256Variant : sha512common::Sha512_256Variant {
    static constexpr auto path = &DigestPaths::sha512;
};

using Sha384 = BlockEngine<Sha512Engine<Sha384Variant>>;
using Sha512 = BlockEngine<Sha512Engine<Sha512Variant>>;
using Sha512_224 = BlockEngine<Sha512Engine<Sha512_224Variant>>;
using Sha512_256 = BlockEngine<Sha512Engine<Sha512_256Variant>>;

}  // namespace

#if !defined(__i386__)
// Not built on 32-bit x86, where the MMX engines take the portable role.
void sha384::compressBlocksPortable(std::uint64_t* state, const std::uint8_t* blocks,
                                    std::size_t count) {
    Sha512Engine<Sha384Variant>::compressRun(state, blocks, count);
}
void sha512::compressBlocksPortable(std::uint64_t* state, const std::uint8_t* blocks,
                                    std::size_t count) {
    Sha512Engine<Sha512Variant>::compressRun(state, blocks, count);
}
#endif

// 32-bit x86 has no 64-bit integer unit, so there the MMX engines are the
// portable path; the 64-bit engines above run there only with a kernel.
DigestWords sha384::digest(const std::uint8_t* data, std::size_t size) {
#if defined(__i386__)
    // A null run means no kernel is set for this path; the MMX engine then computes the whole
    // digest.
    if (digestPaths().sha384.run == nullptr) return sha384mmx::digest(data, size);
#endif
    return Sha384::digest(data, size);
}
DigestWords sha512::digest(const std::uint8_t* data, std::size_t size) {
#if defined(__i386__)
    if (digestPaths().sha512.run == nullptr) return sha512mmx::digest(data, size);
#endif
    return Sha512::digest(data, size);
}
DigestWords sha512_224::digest(const std::uint8_t* data, std::size_t size) {
#if defined(__i386__)
    // SHA-512/t checks SHA-512's entry, the path its compression runs on.
    if (digestPaths().sha512.run == nullptr) return sha512_224mmx::digest(data, size);
#endif
    return Sha512_224::digest(data, size);
}
DigestWords sha512_256::digest(const std::uint8_t* data, std::size_t size) {
#if defined(__i386__)
    if (digestPaths().sha512.run == nullptr) return sha512_256mmx::digest(data, size);
#endif
    return Sha512_256::digest(data, size);
}

#if defined(__i386__)
namespace {

// A run in windows takes the engine a one-call digest would take: chosen at
// begin, kept to finish in the context, behind either engine's frame.
template <class Engine, const WindowedDigest& mmx, auto path>
struct ChosenAtBegin {
    // The kernel-backed windowed digest, held as a constant so begin can point the context at it.
    static constexpr WindowedDigest kernel = Engine::windowed();
    // The pointer lives at frameRoom, in the last 64 bytes of the context; the two static_asserts
    // check that the kernel frame ends before it and the pointer fits after it.
    static constexpr std::size_t choiceOffset = sha512common::frameRoom;
    static_assert(sizeof(typename Engine::Frame) <= choiceOffset);
    static_assert(choiceOffset + sizeof(const WindowedDigest*) <= sizeof(DigestContext));

    static const WindowedDigest& chosen(const DigestContext& context) {
        const WindowedDigest* choice;
        // memcpy reads the pointer from a plain byte offset without alignment or aliasing trouble.
        std::memcpy(&choice, context.bytes + choiceOffset, sizeof choice);
        return *choice;
    }
    static void begin(DigestContext& context) {
        // Decided once per run: feed and finish read the stored pointer, so they reach the engine
        // whose frame begin set up, whatever digestPaths() reports later.
        const WindowedDigest* const choice = (digestPaths().*path).run == nullptr ? &mmx : &kernel;
        choice->begin(context);
        // Written only after the chosen begin has run, past the end of its frame.
        std::memcpy(context.bytes + choiceOffset, &choice, sizeof choice);
    }
    static void feed(DigestContext& context, const std::uint8_t* blocks, std::size_t size) {
        chosen(context).feed(context, blocks, size);
    }
    static DigestWords finish(DigestContext& context, const std::uint8_t* rest, std::size_t size,
                              std::uint64_t totalSize) {
        return chosen(context).finish(context, rest, size, totalSize);
    }
    // Both engines use the same 128-byte block, so the window unit does not depend on the choice.
    static constexpr WindowedDigest windowed() { return {Engine::blockSize, begin, feed, finish}; }
};

}  // namespace

constinit const WindowedDigest sha384::windowed =
    ChosenAtBegin<Sha384, sha384mmx::windowed, &DigestPaths::sha384>::windowed();
constinit const WindowedDigest sha512::windowed =
    ChosenAtBegin<Sha512, sha512mmx::windowed, &DigestPaths::sha512>::windowed();
constinit const WindowedDigest sha512_224::windowed =
    ChosenAtBegin<Sha512_224, sha512_224mmx::windowed, &DigestPaths::sha512>::windowed();
constinit const WindowedDigest sha512_256::windowed =
    ChosenAtBegin<Sha512_256, sha512_256mmx::windowed, &DigestPaths::sha512>::windowed();
#else
// Elsewhere the windowed digests are the engines' own, their compression going through
// digestPaths() on each call.
constinit const WindowedDigest sha384::windowed = Sha384::windowed();
constinit const WindowedDigest sha512::windowed = Sha512::windowed();
constinit const WindowedDigest sha512_224::windowed = Sha512_224::windowed();
constinit const WindowedDigest sha512_256::windowed = Sha512_256::windowed();
#endif

}  // namespace kelvask
