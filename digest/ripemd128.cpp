/*
 * Computes RIPEMD-128 digests by fitting a block compression into the shared BlockEngine frame.
 * The Ripemd128 struct gives the frame its constants, its initial and final hooks, and two
 * compressions. compressBlocks goes through the processor dispatch table. compressRun is the
 * portable loop, which compressBlocksPortable exports. digest and windowed are the one-shot and
 * fed-in-windows entry points, both built on BlockEngine<Ripemd128>.
 */
#include "digest/ripemd128.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "digest/block_engine.h"
#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/frames.h"
#include "digest/kernels.h"
#include "digest/ripemd_steps.h"

namespace kelvask::ripemd128 {
namespace {

using ripemd::f1;
using ripemd::f2;
using ripemd::f3;
using ripemd::f4;

// The members BlockEngine<Ripemd128> is given: block size, length field size and length byte
// order, all copied from frames::ripemd128 so that the framing and the delivered digest agree on
// one table.
struct Ripemd128 {
    static constexpr std::size_t blockSize = frames::ripemd128.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::ripemd128.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::ripemd128.bigEndian;

    // The four 32-bit chaining words, in the order h0..h3 that compressBlock and deliver use.
    struct State {
        std::uint32_t words[4];
    };

    // Loads the algorithm's initial chaining words, so each digest starts from the same state
    // whatever the State held before.
    static void resetState(State& state) {
        for (unsigned i = 0; i < 4; ++i) state.words[i] = frames::ripemd128.initial[i];
    }

    // `count` whole blocks lie back to back, count * blockSize bytes. The implementation that runs
    // is whichever digestPaths() picked for this processor, not necessarily compressRun below.
    static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count) {
        digestPaths().ripemd128.run(state.words, blocks, count);
    }

    // The frame hands over runs of blocks, so the chaining words stay in
    // registers from one block to the next instead of going through the
    // chaining state, whose store and reload would sit between the blocks'
    // dependency chains.
    static void compressRun(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
        // Held in locals for the whole run and stored back once at the end. With count 0 the loop
        // does nothing and h is written back unchanged.
        std::uint32_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3];
        for (std::size_t i = 0; i < count; ++i)
            compressBlock(blocks + i * blockSize, h0, h1, h2, h3);
        // The only writes to the caller's state. A caller sees h change only after every block of
        // the run has been folded in.
        h[0] = h0;
        h[1] = h1;
        h[2] = h2;
        h[3] = h3;
    }

    // One block folded into the chaining words; inlined into the loop above.
    [[gnu::always_inline]] static void compressBlock(const std::uint8_t* block, std::uint32_t& h0,
                                                     std::uint32_t& h1, std::uint32_t& h2,
                                                     std::uint32_t& h3);

    static DigestWords deliver(const State& state) {
        return deliverWords(frames::ripemd128, state.words);
    }
};

// Working words stay in locals for the whole block so the compiler can keep
// them in registers; the roles rotate through the macro arguments instead of
// moving words between steps. The two lines are independent chains: this file
// is built with pre-allocation scheduling (see digest/CMakeLists.txt) so that
// the generated code runs them side by side, which about halves the time of a
// block next to running one line after the other.
inline void Ripemd128::compressBlock(const std::uint8_t* block, std::uint32_t& h0,
                                     std::uint32_t& h1, std::uint32_t& h2, std::uint32_t& h3) {
    // All sixteen message words are loaded little-endian up front. Each one is read once in every
    // round of both lines, eight times in all, in a different order per round, so loading it once
    // saves fifteen-fold rereads.
    const std::uint32_t x0 = loadLittle32(block + 0);
    const std::uint32_t x1 = loadLittle32(block + 4);
    const std::uint32_t x2 = loadLittle32(block + 8);
    const std::uint32_t x3 = loadLittle32(block + 12);
    const std::uint32_t x4 = loadLittle32(block + 16);
    const std::uint32_t x5 = loadLittle32(block + 20);
    const std::uint32_t x6 = loadLittle32(block + 24);
    const std::uint32_t x7 = loadLittle32(block + 28);
    const std::uint32_t x8 = loadLittle32(block + 32);
    const std::uint32_t x9 = loadLittle32(block + 36);
    const std::uint32_t x10 = loadLittle32(block + 40);
    const std::uint32_t x11 = loadLittle32(block + 44);
    const std::uint32_t x12 = loadLittle32(block + 48);
    const std::uint32_t x13 = loadLittle32(block + 52);
    const std::uint32_t x14 = loadLittle32(block + 56);
    const std::uint32_t x15 = loadLittle32(block + 60);

    // Both lines start from the same chaining words. aa..dd are the right line's copies, never
    // mixed with a..d until the final combination.
    std::uint32_t a = h0, b = h1, c = h2, d = h3;
    std::uint32_t aa = a, bb = b, cc = c, dd = d;

// STEP is for the two rounds that add no constant, the left line's first and the right line's
// last. STEP_K adds the round constant k before the rotation.
#define STEP(f, a, b, c, d, x, s) a = std::rotl(a + f(b, c, d) + x, s)
#define STEP_K(f, a, b, c, d, x, s, k) a = std::rotl(a + f(b, c, d) + x + k, s)

    // Left line, round 1
    STEP(f1, a, b, c, d, x0, 11);
    // Each step writes the word named first, and the next step shifts the roles by one. After four
    // steps a, b, c, d are back in their first positions, so the pattern repeats four times per
    // round with no copies between words.
    STEP(f1, d, a, b, c, x1, 14);
    STEP(f1, c, d, a, b, x2, 15);
    STEP(f1, b, c, d, a, x3, 12);
    STEP(f1, a, b, c, d, x4, 5);
    STEP(f1, d, a, b, c, x5, 8);
    STEP(f1, c, d, a, b, x6, 7);
    STEP(f1, b, c, d, a, x7, 9);
    STEP(f1, a, b, c, d, x8, 11);
    STEP(f1, d, a, b, c, x9, 13);
    STEP(f1, c, d, a, b, x10, 14);
    STEP(f1, b, c, d, a, x11, 15);
    STEP(f1, a, b, c, d, x12, 6);
    STEP(f1, d, a, b, c, x13, 7);
    STEP(f1, c, d, a, b, x14, 9);
    STEP(f1, b, c, d, a, x15, 8);
    // Left line, round 2
    STEP_K(f2, a, b, c, d, x7, 7, 0x5A827999);
    STEP_K(f2, d, a, b, c, x4, 6, 0x5A827999);
    STEP_K(f2, c, d, a, b, x13, 8, 0x5A827999);
    STEP_K(f2, b, c, d, a, x1, 13, 0x5A827999);
    STEP_K(f2, a, b, c, d, x10, 11, 0x5A827999);
    STEP_K(f2, d, a, b, c, x6, 9, 0x5A827999);
    STEP_K(f2, c, d, a, b, x15, 7, 0x5A827999);
    STEP_K(f2, b, c, d, a, x3, 15, 0x5A827999);
    STEP_K(f2, a, b, c, d, x12, 7, 0x5A827999);
    STEP_K(f2, d, a, b, c, x0, 12, 0x5A827999);
    STEP_K(f2, c, d, a, b, x9, 15, 0x5A827999);
    STEP_K(f2, b, c, d, a, x5, 9, 0x5A827999);
    STEP_K(f2, a, b, c, d, x2, 11, 0x5A827999);
    STEP_K(f2, d, a, b, c, x14, 7, 0x5A827999);
    STEP_K(f2, c, d, a, b, x11, 13, 0x5A827999);
    STEP_K(f2, b, c, d, a, x8, 12, 0x5A827999);
    // Left line, round 3
    STEP_K(f3, a, b, c, d, x3, 11, 0x6ED9EBA1);
    STEP_K(f3, d, a, b, c, x10, 13, 0x6ED9EBA1);
    STEP_K(f3, c, d, a, b, x14, 6, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, a, x4, 7, 0x6ED9EBA1);
    STEP_K(f3, a, b, c, d, x9, 14, 0x6ED9EBA1);
    STEP_K(f3, d, a, b, c, x15, 9, 0x6ED9EBA1);
    STEP_K(f3, c, d, a, b, x8, 13, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, a, x1, 15, 0x6ED9EBA1);
    STEP_K(f3, a, b, c, d, x2, 14, 0x6ED9EBA1);
    STEP_K(f3, d, a, b, c, x7, 8, 0x6ED9EBA1);
    STEP_K(f3, c, d, a, b, x0, 13, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, a, x6, 6, 0x6ED9EBA1);
    STEP_K(f3, a, b, c, d, x13, 5, 0x6ED9EBA1);
    STEP_K(f3, d, a, b, c, x11, 12, 0x6ED9EBA1);
    STEP_K(f3, c, d, a, b, x5, 7, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, a, x12, 5, 0x6ED9EBA1);
    // Left line, round 4
    STEP_K(f4, a, b, c, d, x1, 11, 0x8F1BBCDC);
    STEP_K(f4, d, a, b, c, x9, 12, 0x8F1BBCDC);
    STEP_K(f4, c, d, a, b, x11, 14, 0x8F1BBCDC);
    STEP_K(f4, b, c, d, a, x10, 15, 0x8F1BBCDC);
    STEP_K(f4, a, b, c, d, x0, 14, 0x8F1BBCDC);
    STEP_K(f4, d, a, b, c, x8, 15, 0x8F1BBCDC);
    STEP_K(f4, c, d, a, b, x12, 9, 0x8F1BBCDC);
    STEP_K(f4, b, c, d, a, x4, 8, 0x8F1BBCDC);
    STEP_K(f4, a, b, c, d, x13, 9, 0x8F1BBCDC);
    STEP_K(f4, d, a, b, c, x3, 14, 0x8F1BBCDC);
    STEP_K(f4, c, d, a, b, x7, 5, 0x8F1BBCDC);
    STEP_K(f4, b, c, d, a, x15, 6, 0x8F1BBCDC);
    STEP_K(f4, a, b, c, d, x14, 8, 0x8F1BBCDC);
    STEP_K(f4, d, a, b, c, x5, 6, 0x8F1BBCDC);
    STEP_K(f4, c, d, a, b, x6, 5, 0x8F1BBCDC);
    STEP_K(f4, b, c, d, a, x2, 12, 0x8F1BBCDC);

    // Right line, round 1
    STEP_K(f4, aa, bb, cc, dd, x5, 8, 0x50A28BE6);
    STEP_K(f4, dd, aa, bb, cc, x14, 9, 0x50A28BE6);
    STEP_K(f4, cc, dd, aa, bb, x7, 9, 0x50A28BE6);
    STEP_K(f4, bb, cc, dd, aa, x0, 11, 0x50A28BE6);
    STEP_K(f4, aa, bb, cc, dd, x9, 13, 0x50A28BE6);
    STEP_K(f4, dd, aa, bb, cc, x2, 15, 0x50A28BE6);
    STEP_K(f4, cc, dd, aa, bb, x11, 15, 0x50A28BE6);
    STEP_K(f4, bb, cc, dd, aa, x4, 5, 0x50A28BE6);
    STEP_K(f4, aa, bb, cc, dd, x13, 7, 0x50A28BE6);
    STEP_K(f4, dd, aa, bb, cc, x6, 7, 0x50A28BE6);
    STEP_K(f4, cc, dd, aa, bb, x15, 8, 0x50A28BE6);
    STEP_K(f4, bb, cc, dd, aa, x8, 11, 0x50A28BE6);
    STEP_K(f4, aa, bb, cc, dd, x1, 14, 0x50A28BE6);
    STEP_K(f4, dd, aa, bb, cc, x10, 14, 0x50A28BE6);
    STEP_K(f4, cc, dd, aa, bb, x3, 12, 0x50A28BE6);
    STEP_K(f4, bb, cc, dd, aa, x12, 6, 0x50A28BE6);
    // Right line, round 2
    STEP_K(f3, aa, bb, cc, dd, x6, 9, 0x5C4DD124);
    STEP_K(f3, dd, aa, bb, cc, x11, 13, 0x5C4DD124);
    STEP_K(f3, cc, dd, aa, bb, x3, 15, 0x5C4DD124);
    STEP_K(f3, bb, cc, dd, aa, x7, 7, 0x5C4DD124);
    STEP_K(f3, aa, bb, cc, dd, x0, 12, 0x5C4DD124);
    STEP_K(f3, dd, aa, bb, cc, x13, 8, 0x5C4DD124);
    STEP_K(f3, cc, dd, aa, bb, x5, 9, 0x5C4DD124);
    STEP_K(f3, bb, cc, dd, aa, x10, 11, 0x5C4DD124);
    STEP_K(f3, aa, bb, cc, dd, x14, 7, 0x5C4DD124);
    STEP_K(f3, dd, aa, bb, cc, x15, 7, 0x5C4DD124);
    STEP_K(f3, cc, dd, aa, bb, x8, 12, 0x5C4DD124);
    STEP_K(f3, bb, cc, dd, aa, x12, 7, 0x5C4DD124);
    STEP_K(f3, aa, bb, cc, dd, x4, 6, 0x5C4DD124);
    STEP_K(f3, dd, aa, bb, cc, x9, 15, 0x5C4DD124);
    STEP_K(f3, cc, dd, aa, bb, x1, 13, 0x5C4DD124);
    STEP_K(f3, bb, cc, dd, aa, x2, 11, 0x5C4DD124);
    // Right line, round 3
    STEP_K(f2, aa, bb, cc, dd, x15, 9, 0x6D703EF3);
    STEP_K(f2, dd, aa, bb, cc, x5, 7, 0x6D703EF3);
    STEP_K(f2, cc, dd, aa, bb, x1, 15, 0x6D703EF3);
    STEP_K(f2, bb, cc, dd, aa, x3, 11, 0x6D703EF3);
    STEP_K(f2, aa, bb, cc, dd, x7, 8, 0x6D703EF3);
    STEP_K(f2, dd, aa, bb, cc, x14, 6, 0x6D703EF3);
    STEP_K(f2, cc, dd, aa, bb, x6, 6, 0x6D703EF3);
    STEP_K(f2, bb, cc, dd, aa, x9, 14, 0x6D703EF3);
    STEP_K(f2, aa, bb, cc, dd, x11, 12, 0x6D703EF3);
    STEP_K(f2, dd, aa, bb, cc, x8, 13, 0x6D703EF3);
    STEP_K(f2, cc, dd, aa, bb, x12, 5, 0x6D703EF3);
    STEP_K(f2, bb, cc, dd, aa, x2, 14, 0x6D703EF3);
    STEP_K(f2, aa, bb, cc, dd, x10, 13, 0x6D703EF3);
    STEP_K(f2, dd, aa, bb, cc, x0, 13, 0x6D703EF3);
    STEP_K(f2, cc, dd, aa, bb, x4, 7, 0x6D703EF3);
    STEP_K(f2, bb, cc, dd, aa, x13, 5, 0x6D703EF3);
    // Right line, round 4
    STEP(f1, aa, bb, cc, dd, x8, 15);
    STEP(f1, dd, aa, bb, cc, x6, 5);
    STEP(f1, cc, dd, aa, bb, x4, 8);
    STEP(f1, bb, cc, dd, aa, x1, 11);
    STEP(f1, aa, bb, cc, dd, x3, 14);
    STEP(f1, dd, aa, bb, cc, x11, 14);
    STEP(f1, cc, dd, aa, bb, x15, 6);
    STEP(f1, bb, cc, dd, aa, x0, 14);
    STEP(f1, aa, bb, cc, dd, x5, 6);
    STEP(f1, dd, aa, bb, cc, x12, 9);
    STEP(f1, cc, dd, aa, bb, x2, 12);
    STEP(f1, bb, cc, dd, aa, x13, 9);
    STEP(f1, aa, bb, cc, dd, x9, 12);
    STEP(f1, dd, aa, bb, cc, x7, 5);
    STEP(f1, cc, dd, aa, bb, x10, 15);
    STEP(f1, bb, cc, dd, aa, x14, 8);

#undef STEP
#undef STEP_K

    // Each new chaining word adds one old word, one left-line word and one right-line word, each
    // offset by one position. The new h0 waits in t because the next line overwrites h1, which its
    // sum reads. h0 is assigned last, so h3 still reads the old h0.
    const std::uint32_t t = h1 + c + dd;
    h1 = h2 + d + aa;
    h2 = h3 + a + bb;
    h3 = h0 + b + cc;
    h0 = t;
}

}  // namespace

// The portable compression, callable outside this file on four chaining words and `count`
// back-to-back blocks. It has the same contract as the dispatched run.
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    Ripemd128::compressRun(state, blocks, count);
}

// The one-shot digest: BlockEngine frames the input with padding and length, compresses it through
// compressBlocks and delivers the words through deliver.
DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return BlockEngine<Ripemd128>::digest(data, size);
}

// constinit makes this a constant initialization, done before any dynamic initializer runs. Code
// elsewhere may therefore use it during static initialization without depending on the order of
// translation units.
constinit const WindowedDigest windowed = BlockEngine<Ripemd128>::windowed();

}  // namespace kelvask::ripemd128
