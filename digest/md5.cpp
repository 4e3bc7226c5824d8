#include "digest/md5.h"

#include <bit>
#include <cstdint>

#include "digest/as_written.h"
#include "digest/block_engine.h"
#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/frames.h"
#include "digest/kernels.h"

namespace kelvask::md5 {
namespace {

// The auxiliary functions in the forms RFC 1321 gives them.
inline std::uint32_t roundF(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (~b & d);
}
// GCC folds G into the select ((b ^ c) & d) ^ c, which puts b, the word the
// previous step has just made, three operations before the add instead of two:
// a cycle more on each of the round's 16 steps. Held apart, c & ~d is ready
// early. (The same fold helps F, whose written form needs NOT b first.)
inline std::uint32_t roundG(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & d) | asWritten(c & ~d);
}
inline std::uint32_t roundH(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return b ^ c ^ d;
}
inline std::uint32_t roundI(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return c ^ (b | ~d);
}

struct Md5Engine {
    static constexpr std::size_t blockSize = frames::md5.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::md5.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::md5.bigEndian;

    struct State {
        std::uint32_t words[4];
    };

    static void resetState(State& state) {
        for (unsigned i = 0; i < 4; ++i) state.words[i] = frames::md5.initial[i];
    }

    static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count) {
        digestPaths().md5.run(state.words, blocks, count);
    }

    // The frame hands over runs of blocks, so the working words stay in
    // registers from one block to the next instead of going through the
    // chaining state, whose store and reload would sit on the dependency chain.
    static void compressRun(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
        std::uint32_t a = state[0];
        std::uint32_t b = state[1];
        std::uint32_t c = state[2];
        std::uint32_t d = state[3];
        for (std::size_t i = 0; i < count; ++i) compressBlock(blocks + i * blockSize, a, b, c, d);
        state[0] = a;
        state[1] = b;
        state[2] = c;
        state[3] = d;
    }

    // One block folded into the working words; inlined into the loop above.
    [[gnu::always_inline]] static void compressBlock(const std::uint8_t* block,
                                                     std::uint32_t& wordA, std::uint32_t& wordB,
                                                     std::uint32_t& wordC, std::uint32_t& wordD) {
        // Copies rather than working through the references: GCC allocates
        // registers better on 32-bit x86 this way (about 2% there).
        std::uint32_t a = wordA;
        std::uint32_t b = wordB;
        std::uint32_t c = wordC;
        std::uint32_t d = wordD;
        std::uint32_t blockStart[4];
        blockStart[0] = a;
        blockStart[1] = b;
        blockStart[2] = c;
        blockStart[3] = d;

        // Each step names its roles in rotated order, so no value moves between
        // words. GCC sums a + X[k] + T[i] while the previous step runs, whatever
        // the order written; clang 14 does better with this one.
#define MD5_STEP(fn, a, b, c, d, k, s, t) \
    a = b + std::rotl(a + fn(b, c, d) + loadLittle32(block + 4 * (k)) + t, s)
        MD5_STEP(roundF, a, b, c, d, 0, 7, 0xd76aa478);
        MD5_STEP(roundF, d, a, b, c, 1, 12, 0xe8c7b756);
        MD5_STEP(roundF, c, d, a, b, 2, 17, 0x242070db);
        MD5_STEP(roundF, b, c, d, a, 3, 22, 0xc1bdceee);
        MD5_STEP(roundF, a, b, c, d, 4, 7, 0xf57c0faf);
        MD5_STEP(roundF, d, a, b, c, 5, 12, 0x4787c62a);
        MD5_STEP(roundF, c, d, a, b, 6, 17, 0xa8304613);
        MD5_STEP(roundF, b, c, d, a, 7, 22, 0xfd469501);
        MD5_STEP(roundF, a, b, c, d, 8, 7, 0x698098d8);
        MD5_STEP(roundF, d, a, b, c, 9, 12, 0x8b44f7af);
        MD5_STEP(roundF, c, d, a, b, 10, 17, 0xffff5bb1);
        MD5_STEP(roundF, b, c, d, a, 11, 22, 0x895cd7be);
        MD5_STEP(roundF, a, b, c, d, 12, 7, 0x6b901122);
        MD5_STEP(roundF, d, a, b, c, 13, 12, 0xfd987193);
        MD5_STEP(roundF, c, d, a, b, 14, 17, 0xa679438e);
        MD5_STEP(roundF, b, c, d, a, 15, 22, 0x49b40821);

        MD5_STEP(roundG, a, b, c, d, 1, 5, 0xf61e2562);
        MD5_STEP(roundG, d, a, b, c, 6, 9, 0xc040b340);
        MD5_STEP(roundG, c, d, a, b, 11, 14, 0x265e5a51);
        MD5_STEP(roundG, b, c, d, a, 0, 20, 0xe9b6c7aa);
        MD5_STEP(roundG, a, b, c, d, 5, 5, 0xd62f105d);
        MD5_STEP(roundG, d, a, b, c, 10, 9, 0x02441453);
        MD5_STEP(roundG, c, d, a, b, 15, 14, 0xd8a1e681);
        MD5_STEP(roundG, b, c, d, a, 4, 20, 0xe7d3fbc8);
        MD5_STEP(roundG, a, b, c, d, 9, 5, 0x21e1cde6);
        MD5_STEP(roundG, d, a, b, c, 14, 9, 0xc33707d6);
        MD5_STEP(roundG, c, d, a, b, 3, 14, 0xf4d50d87);
        MD5_STEP(roundG, b, c, d, a, 8, 20, 0x455a14ed);
        MD5_STEP(roundG, a, b, c, d, 13, 5, 0xa9e3e905);
        MD5_STEP(roundG, d, a, b, c, 2, 9, 0xfcefa3f8);
        MD5_STEP(roundG, c, d, a, b, 7, 14, 0x676f02d9);
        MD5_STEP(roundG, b, c, d, a, 12, 20, 0x8d2a4c8a);

        MD5_STEP(roundH, a, b, c, d, 5, 4, 0xfffa3942);
        MD5_STEP(roundH, d, a, b, c, 8, 11, 0x8771f681);
        MD5_STEP(roundH, c, d, a, b, 11, 16, 0x6d9d6122);
        MD5_STEP(roundH, b, c, d, a, 14, 23, 0xfde5380c);
        MD5_STEP(roundH, a, b, c, d, 1, 4, 0xa4beea44);
        MD5_STEP(roundH, d, a, b, c, 4, 11, 0x4bdecfa9);
        MD5_STEP(roundH, c, d, a, b, 7, 16, 0xf6bb4b60);
        MD5_STEP(roundH, b, c, d, a, 10, 23, 0xbebfbc70);
        MD5_STEP(roundH, a, b, c, d, 13, 4, 0x289b7ec6);
        MD5_STEP(roundH, d, a, b, c, 0, 11, 0xeaa127fa);
        MD5_STEP(roundH, c, d, a, b, 3, 16, 0xd4ef3085);
        MD5_STEP(roundH, b, c, d, a, 6, 23, 0x04881d05);
        MD5_STEP(roundH, a, b, c, d, 9, 4, 0xd9d4d039);
        MD5_STEP(roundH, d, a, b, c, 12, 11, 0xe6db99e5);
        MD5_STEP(roundH, c, d, a, b, 15, 16, 0x1fa27cf8);
        MD5_STEP(roundH, b, c, d, a, 2, 23, 0xc4ac5665);

        MD5_STEP(roundI, a, b, c, d, 0, 6, 0xf4292244);
        MD5_STEP(roundI, d, a, b, c, 7, 10, 0x432aff97);
        MD5_STEP(roundI, c, d, a, b, 14, 15, 0xab9423a7);
        MD5_STEP(roundI, b, c, d, a, 5, 21, 0xfc93a039);
        MD5_STEP(roundI, a, b, c, d, 12, 6, 0x655b59c3);
        MD5_STEP(roundI, d, a, b, c, 3, 10, 0x8f0ccc92);
        MD5_STEP(roundI, c, d, a, b, 10, 15, 0xffeff47d);
        MD5_STEP(roundI, b, c, d, a, 1, 21, 0x85845dd1);
        MD5_STEP(roundI, a, b, c, d, 8, 6, 0x6fa87e4f);
        MD5_STEP(roundI, d, a, b, c, 15, 10, 0xfe2ce6e0);
        MD5_STEP(roundI, c, d, a, b, 6, 15, 0xa3014314);
        MD5_STEP(roundI, b, c, d, a, 13, 21, 0x4e0811a1);
        MD5_STEP(roundI, a, b, c, d, 4, 6, 0xf7537e82);
        MD5_STEP(roundI, d, a, b, c, 11, 10, 0xbd3af235);
        MD5_STEP(roundI, c, d, a, b, 2, 15, 0x2ad7d2bb);
        MD5_STEP(roundI, b, c, d, a, 9, 21, 0xeb86d391);
#undef MD5_STEP

        wordA = blockStart[0] + a;
        wordB = blockStart[1] + b;
        wordC = blockStart[2] + c;
        wordD = blockStart[3] + d;
    }

    static DigestWords deliver(const State& state) {
        return deliverWords(frames::md5, state.words);
    }
};

}  // namespace

void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    Md5Engine::compressRun(state, blocks, count);
}

DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return BlockEngine<Md5Engine>::digest(data, size);
}

constinit const WindowedDigest windowed = BlockEngine<Md5Engine>::windowed();

}  // namespace kelvask::md5
