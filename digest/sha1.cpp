/*
 * Computes SHA-1. Sha1Engine gives BlockEngine the block size, length-field layout, initial words
 * and output step, all taken from frames::sha1, and its compressBlocks sends runs of blocks to the
 * sha1 entry of digestPaths(). compressBlock is the compression in this file. It expands a block
 * into an 80-word schedule in local storage, runs 80 steps over five local words, then adds them
 * into the chaining state. compressBlocksPortable applies compressBlock block by block. digest and
 * windowed are the public entry points, built on BlockEngine<Sha1Engine>.
 */
#include "digest/sha1.h"

#include <bit>
#include <cstdint>

#include "digest/block_engine.h"
#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/frames.h"
#include "digest/kernels.h"

namespace kelvask::sha1 {
namespace {

// Or-joined forms; equal to the XOR-joined ones of FIPS 180-2.
inline std::uint32_t choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // For each bit, returns c where b is 1 and d where b is 0. For example, b = 0xFF00FF00, c =
    // 0x12345678 and d = 0x9ABCDEF0 give 0x12BC56F0.
    return (b & c) | (~b & d);
}
inline std::uint32_t parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // A bit is set where an odd number of the three inputs have it set.
    return b ^ c ^ d;
}
inline std::uint32_t majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // A bit is set where at least two of the three inputs have it set. In binary, b = 1100, c =
    // 1010 and d = 0110 give 1110.
    return (b & c) | (c & d) | (b & d);
}

// Parameter type for BlockEngine. The block size, the length-field size and the length's byte
// order are copied from frames::sha1, so changing the frame changes all three together.
struct Sha1Engine {
    static constexpr std::size_t blockSize = frames::sha1.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::sha1.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::sha1.bigEndian;

    struct State {
        std::uint32_t words[5];
    };

    static void resetState(State& state) {
        // Loads the five initial words from frames::sha1. Do this before the first block, because
        // compression adds into the existing words.
        for (unsigned i = 0; i < 5; ++i) state.words[i] = frames::sha1.initial[i];
    }

    // The portable path of the dispatch: folds one block into the chaining
    // state it is given. The schedule and the block-start copy live in the
    // call, so calls on different states never meet.
    static void compressBlock(std::uint32_t* state, const std::uint8_t* block) {
        // Entries 0 to 15 are the block's words read through loadBig32, bytes 0 through 63;
        // entries 16 to 79 are derived from them below.
        std::uint32_t schedule[80];
        std::uint32_t blockStart[5];
        schedule[0] = loadBig32(block + 0);
        schedule[1] = loadBig32(block + 4);
        schedule[2] = loadBig32(block + 8);
        schedule[3] = loadBig32(block + 12);
        schedule[4] = loadBig32(block + 16);
        schedule[5] = loadBig32(block + 20);
        schedule[6] = loadBig32(block + 24);
        schedule[7] = loadBig32(block + 28);
        schedule[8] = loadBig32(block + 32);
        schedule[9] = loadBig32(block + 36);
        schedule[10] = loadBig32(block + 40);
        schedule[11] = loadBig32(block + 44);
        schedule[12] = loadBig32(block + 48);
        schedule[13] = loadBig32(block + 52);
        schedule[14] = loadBig32(block + 56);
        schedule[15] = loadBig32(block + 60);
// Each entry depends on four earlier ones, so the entries must be filled in ascending order. For
// example, t = 16 reads entries 13, 8, 2 and 0, and t = 79 reads 76, 71, 65 and 63. The XOR of the
// four is then rotated left by one bit.
#define SHA1_SCHEDULE(t) \
    schedule[t] =        \
        std::rotl(schedule[t - 3] ^ schedule[t - 8] ^ schedule[t - 14] ^ schedule[t - 16], 1)
        SHA1_SCHEDULE(16);
        SHA1_SCHEDULE(17);
        SHA1_SCHEDULE(18);
        SHA1_SCHEDULE(19);
        SHA1_SCHEDULE(20);
        SHA1_SCHEDULE(21);
        SHA1_SCHEDULE(22);
        SHA1_SCHEDULE(23);
        SHA1_SCHEDULE(24);
        SHA1_SCHEDULE(25);
        SHA1_SCHEDULE(26);
        SHA1_SCHEDULE(27);
        SHA1_SCHEDULE(28);
        SHA1_SCHEDULE(29);
        SHA1_SCHEDULE(30);
        SHA1_SCHEDULE(31);
        SHA1_SCHEDULE(32);
        SHA1_SCHEDULE(33);
        SHA1_SCHEDULE(34);
        SHA1_SCHEDULE(35);
        SHA1_SCHEDULE(36);
        SHA1_SCHEDULE(37);
        SHA1_SCHEDULE(38);
        SHA1_SCHEDULE(39);
        SHA1_SCHEDULE(40);
        SHA1_SCHEDULE(41);
        SHA1_SCHEDULE(42);
        SHA1_SCHEDULE(43);
        SHA1_SCHEDULE(44);
        SHA1_SCHEDULE(45);
        SHA1_SCHEDULE(46);
        SHA1_SCHEDULE(47);
        SHA1_SCHEDULE(48);
        SHA1_SCHEDULE(49);
        SHA1_SCHEDULE(50);
        SHA1_SCHEDULE(51);
        SHA1_SCHEDULE(52);
        SHA1_SCHEDULE(53);
        SHA1_SCHEDULE(54);
        SHA1_SCHEDULE(55);
        SHA1_SCHEDULE(56);
        SHA1_SCHEDULE(57);
        SHA1_SCHEDULE(58);
        SHA1_SCHEDULE(59);
        SHA1_SCHEDULE(60);
        SHA1_SCHEDULE(61);
        SHA1_SCHEDULE(62);
        SHA1_SCHEDULE(63);
        SHA1_SCHEDULE(64);
        SHA1_SCHEDULE(65);
        SHA1_SCHEDULE(66);
        SHA1_SCHEDULE(67);
        SHA1_SCHEDULE(68);
        SHA1_SCHEDULE(69);
        SHA1_SCHEDULE(70);
        SHA1_SCHEDULE(71);
        SHA1_SCHEDULE(72);
        SHA1_SCHEDULE(73);
        SHA1_SCHEDULE(74);
        SHA1_SCHEDULE(75);
        SHA1_SCHEDULE(76);
        SHA1_SCHEDULE(77);
        SHA1_SCHEDULE(78);
        SHA1_SCHEDULE(79);
#undef SHA1_SCHEDULE

        // Keeps the chaining words as they were on entry, for the final addition.
        blockStart[0] = state[0];
        blockStart[1] = state[1];
        blockStart[2] = state[2];
        blockStart[3] = state[3];
        blockStart[4] = state[4];
        std::uint32_t a = state[0];
        std::uint32_t b = state[1];
        std::uint32_t c = state[2];
        std::uint32_t d = state[3];
        std::uint32_t e = state[4];

        // Each step names its roles in rotated order instead of moving five
        // values along; 80 steps bring every role back to its own word.
#define SHA1_STEP(fn, k, a, b, c, d, e, t)                    \
    do {                                                      \
        e += std::rotl(a, 5) + fn(b, c, d) + k + schedule[t]; \
        b = std::rotl(b, 30);                                 \
    } while (false)
        // Worked step: with roles (a, b, c, d, e), this adds rotl(a, 5), choose(b, c, d), the
        // constant and schedule[0] into e, then rotates b left by 30. The next step passes e
        // first, so the word just written takes the a role.
        SHA1_STEP(choose, 0x5a827999, a, b, c, d, e, 0);
        // Step 1 therefore writes d += rotl(e, 5) + choose(a, b, c) + k + schedule[1] and then
        // rotates a by 30.
        SHA1_STEP(choose, 0x5a827999, e, a, b, c, d, 1);
        SHA1_STEP(choose, 0x5a827999, d, e, a, b, c, 2);
        SHA1_STEP(choose, 0x5a827999, c, d, e, a, b, 3);
        SHA1_STEP(choose, 0x5a827999, b, c, d, e, a, 4);
        SHA1_STEP(choose, 0x5a827999, a, b, c, d, e, 5);
        SHA1_STEP(choose, 0x5a827999, e, a, b, c, d, 6);
        SHA1_STEP(choose, 0x5a827999, d, e, a, b, c, 7);
        SHA1_STEP(choose, 0x5a827999, c, d, e, a, b, 8);
        SHA1_STEP(choose, 0x5a827999, b, c, d, e, a, 9);
        SHA1_STEP(choose, 0x5a827999, a, b, c, d, e, 10);
        SHA1_STEP(choose, 0x5a827999, e, a, b, c, d, 11);
        SHA1_STEP(choose, 0x5a827999, d, e, a, b, c, 12);
        SHA1_STEP(choose, 0x5a827999, c, d, e, a, b, 13);
        SHA1_STEP(choose, 0x5a827999, b, c, d, e, a, 14);
        SHA1_STEP(choose, 0x5a827999, a, b, c, d, e, 15);
        SHA1_STEP(choose, 0x5a827999, e, a, b, c, d, 16);
        SHA1_STEP(choose, 0x5a827999, d, e, a, b, c, 17);
        SHA1_STEP(choose, 0x5a827999, c, d, e, a, b, 18);
        SHA1_STEP(choose, 0x5a827999, b, c, d, e, a, 19);

        // Steps 20 to 39 switch to parity and the next constant. Twenty steps are four whole
        // cycles of five, so this group restarts at (a, b, c, d, e).
        SHA1_STEP(parity, 0x6ed9eba1, a, b, c, d, e, 20);
        SHA1_STEP(parity, 0x6ed9eba1, e, a, b, c, d, 21);
        SHA1_STEP(parity, 0x6ed9eba1, d, e, a, b, c, 22);
        SHA1_STEP(parity, 0x6ed9eba1, c, d, e, a, b, 23);
        SHA1_STEP(parity, 0x6ed9eba1, b, c, d, e, a, 24);
        SHA1_STEP(parity, 0x6ed9eba1, a, b, c, d, e, 25);
        SHA1_STEP(parity, 0x6ed9eba1, e, a, b, c, d, 26);
        SHA1_STEP(parity, 0x6ed9eba1, d, e, a, b, c, 27);
        SHA1_STEP(parity, 0x6ed9eba1, c, d, e, a, b, 28);
        SHA1_STEP(parity, 0x6ed9eba1, b, c, d, e, a, 29);
        SHA1_STEP(parity, 0x6ed9eba1, a, b, c, d, e, 30);
        SHA1_STEP(parity, 0x6ed9eba1, e, a, b, c, d, 31);
        SHA1_STEP(parity, 0x6ed9eba1, d, e, a, b, c, 32);
        SHA1_STEP(parity, 0x6ed9eba1, c, d, e, a, b, 33);
        SHA1_STEP(parity, 0x6ed9eba1, b, c, d, e, a, 34);
        SHA1_STEP(parity, 0x6ed9eba1, a, b, c, d, e, 35);
        SHA1_STEP(parity, 0x6ed9eba1, e, a, b, c, d, 36);
        SHA1_STEP(parity, 0x6ed9eba1, d, e, a, b, c, 37);
        SHA1_STEP(parity, 0x6ed9eba1, c, d, e, a, b, 38);
        SHA1_STEP(parity, 0x6ed9eba1, b, c, d, e, a, 39);

        // Steps 40 to 59 use majority and the next constant, again starting at (a, b, c, d, e).
        SHA1_STEP(majority, 0x8f1bbcdc, a, b, c, d, e, 40);
        SHA1_STEP(majority, 0x8f1bbcdc, e, a, b, c, d, 41);
        SHA1_STEP(majority, 0x8f1bbcdc, d, e, a, b, c, 42);
        SHA1_STEP(majority, 0x8f1bbcdc, c, d, e, a, b, 43);
        SHA1_STEP(majority, 0x8f1bbcdc, b, c, d, e, a, 44);
        SHA1_STEP(majority, 0x8f1bbcdc, a, b, c, d, e, 45);
        SHA1_STEP(majority, 0x8f1bbcdc, e, a, b, c, d, 46);
        SHA1_STEP(majority, 0x8f1bbcdc, d, e, a, b, c, 47);
        SHA1_STEP(majority, 0x8f1bbcdc, c, d, e, a, b, 48);
        SHA1_STEP(majority, 0x8f1bbcdc, b, c, d, e, a, 49);
        SHA1_STEP(majority, 0x8f1bbcdc, a, b, c, d, e, 50);
        SHA1_STEP(majority, 0x8f1bbcdc, e, a, b, c, d, 51);
        SHA1_STEP(majority, 0x8f1bbcdc, d, e, a, b, c, 52);
        SHA1_STEP(majority, 0x8f1bbcdc, c, d, e, a, b, 53);
        SHA1_STEP(majority, 0x8f1bbcdc, b, c, d, e, a, 54);
        SHA1_STEP(majority, 0x8f1bbcdc, a, b, c, d, e, 55);
        SHA1_STEP(majority, 0x8f1bbcdc, e, a, b, c, d, 56);
        SHA1_STEP(majority, 0x8f1bbcdc, d, e, a, b, c, 57);
        SHA1_STEP(majority, 0x8f1bbcdc, c, d, e, a, b, 58);
        SHA1_STEP(majority, 0x8f1bbcdc, b, c, d, e, a, 59);

        // Steps 60 to 79 return to parity, with a fourth constant.
        SHA1_STEP(parity, 0xca62c1d6, a, b, c, d, e, 60);
        SHA1_STEP(parity, 0xca62c1d6, e, a, b, c, d, 61);
        SHA1_STEP(parity, 0xca62c1d6, d, e, a, b, c, 62);
        SHA1_STEP(parity, 0xca62c1d6, c, d, e, a, b, 63);
        SHA1_STEP(parity, 0xca62c1d6, b, c, d, e, a, 64);
        SHA1_STEP(parity, 0xca62c1d6, a, b, c, d, e, 65);
        SHA1_STEP(parity, 0xca62c1d6, e, a, b, c, d, 66);
        SHA1_STEP(parity, 0xca62c1d6, d, e, a, b, c, 67);
        SHA1_STEP(parity, 0xca62c1d6, c, d, e, a, b, 68);
        SHA1_STEP(parity, 0xca62c1d6, b, c, d, e, a, 69);
        SHA1_STEP(parity, 0xca62c1d6, a, b, c, d, e, 70);
        SHA1_STEP(parity, 0xca62c1d6, e, a, b, c, d, 71);
        SHA1_STEP(parity, 0xca62c1d6, d, e, a, b, c, 72);
        SHA1_STEP(parity, 0xca62c1d6, c, d, e, a, b, 73);
        SHA1_STEP(parity, 0xca62c1d6, b, c, d, e, a, 74);
        SHA1_STEP(parity, 0xca62c1d6, a, b, c, d, e, 75);
        SHA1_STEP(parity, 0xca62c1d6, e, a, b, c, d, 76);
        SHA1_STEP(parity, 0xca62c1d6, d, e, a, b, c, 77);
        SHA1_STEP(parity, 0xca62c1d6, c, d, e, a, b, 78);
        // Step 79 closes the sixteenth cycle of five, so a..e are back in their own roles for the
        // addition below.
        SHA1_STEP(parity, 0xca62c1d6, b, c, d, e, a, 79);

#undef SHA1_STEP

        // Each chaining word gains its local word, wrapping modulo 2^32. state is written only
        // here, after all 80 steps have read the entry values from the locals.
        state[0] = blockStart[0] + a;
        state[1] = blockStart[1] + b;
        state[2] = blockStart[2] + c;
        state[3] = blockStart[3] + d;
        state[4] = blockStart[4] + e;
    }

    static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count) {
        // Calls the sha1 entry of the dispatch table from digestPaths(), rather than
        // compressBlock, with count blocks read back to back.
        digestPaths().sha1.run(state.words, blocks, count);
    }

    static DigestWords deliver(const State& state) {
        // Passes the frame and the chaining words to deliverWords, which builds the DigestWords
        // result.
        return deliverWords(frames::sha1, state.words);
    }
};

}  // namespace

void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    // Blocks are taken 64 bytes apart and folded one after another into the same five words, so
    // block i sees what block i - 1 left. With count zero, state is untouched.
    for (std::size_t i = 0; i < count; ++i) Sha1Engine::compressBlock(state, blocks + 64 * i);
}

DigestWords digest(const std::uint8_t* data, std::size_t size) {
    // One-shot digest of size bytes starting at data, built by BlockEngine<Sha1Engine>.
    return BlockEngine<Sha1Engine>::digest(data, size);
}

// constinit makes windowed a constant initialization, so it is ready before any dynamic
// initializer elsewhere runs.
constinit const WindowedDigest windowed = BlockEngine<Sha1Engine>::windowed();

}  // namespace kelvask::sha1
