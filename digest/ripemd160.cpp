/*
 * Computes RIPEMD-160 by handing the Ripemd160 struct to BlockEngine, on which the one-shot digest
 * and the windowed entry point are built. The struct's constants and initial words come from
 * frames::ripemd160, and its State is only the five 32-bit chaining words. When the engine asks
 * for blocks to be compressed, compressBlocks passes them to the ripemd160 entry of digestPaths().
 * compressBlocksPortable instead runs compressRun in this file, which keeps the chaining words in
 * locals across a run of blocks. compressRun calls compressBlock once per block, and compressBlock
 * runs two 80-step lines from the same words and merges them back at the end.
 */
#include "digest/ripemd160.h"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "digest/block_engine.h"
#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/frames.h"
#include "digest/kernels.h"
#include "digest/ripemd_steps.h"

namespace kelvask::ripemd160 {
namespace {

using ripemd::f1;
using ripemd::f2;
using ripemd::f3;
using ripemd::f4;
using ripemd::f5;

// Parameter type for BlockEngine. Its three constants are copied from frames::ripemd160, so the
// block size, the width of the length field and that field's byte order all follow the frame, as
// do the initial words used by resetState.
struct Ripemd160 {
    static constexpr std::size_t blockSize = frames::ripemd160.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::ripemd160.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::ripemd160.bigEndian;

    struct State {
        // The five chaining words. Between blocks they are the whole hash state, and deliver reads
        // them to form the result.
        std::uint32_t words[5];
    };

    static void resetState(State& state) {
        // Loads the five initial words from the frame. Do this before the first block, because
        // compression adds into whatever words it is given.
        for (unsigned i = 0; i < 5; ++i) state.words[i] = frames::ripemd160.initial[i];
    }

    static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count) {
        // Calls the dispatch table from digestPaths() instead of compressRun, so whichever kernel
        // that table's ripemd160 entry holds does the work. The count blocks are read back to back
        // from blocks.
        digestPaths().ripemd160.run(state.words, blocks, count);
    }

    // The frame hands over runs of blocks, so the chaining words stay in
    // registers from one block to the next instead of going through the
    // chaining state, whose store and reload would sit between the blocks'
    // dependency chains.
    static void compressRun(std::uint32_t* h, const std::uint8_t* blocks, std::size_t count) {
        // Reads the chaining words in once per run, so h must point at five readable and writable
        // words.
        std::uint32_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4];
        // Block i starts at blocks + i * blockSize; for a 64-byte block size, block 2 starts at
        // byte 128. Each block folds into the words the previous block left, so the blocks must be
        // processed in order.
        for (std::size_t i = 0; i < count; ++i)
            compressBlock(blocks + i * blockSize, h0, h1, h2, h3, h4);
        // The words are written back only after the whole run. With count zero the loop is skipped
        // and h gets its own values back unchanged.
        h[0] = h0;
        h[1] = h1;
        h[2] = h2;
        h[3] = h3;
        h[4] = h4;
    }

    // One block folded into the chaining words; inlined into the loop above.
    [[gnu::always_inline]] static void compressBlock(const std::uint8_t* block, std::uint32_t& h0,
                                                     std::uint32_t& h1, std::uint32_t& h2,
                                                     std::uint32_t& h3, std::uint32_t& h4);

    // Passes the frame and the chaining words to deliverWords, which builds the DigestWords
    // result; the state is only read.
    static DigestWords deliver(const State& state) {
        return deliverWords(frames::ripemd160, state.words);
    }
};

// Working words stay in locals for the whole block so the compiler can keep
// them in registers; the roles rotate through the macro arguments instead of
// moving words between steps. The two lines are independent chains: this file
// is built with pre-allocation scheduling (see digest/CMakeLists.txt) so that
// the generated code runs them side by side, which about halves the time of a
// block next to running one line after the other.
inline void Ripemd160::compressBlock(const std::uint8_t* block, std::uint32_t& h0,
                                     std::uint32_t& h1, std::uint32_t& h2, std::uint32_t& h3,
                                     std::uint32_t& h4) {
    // Sixteen 32-bit message words are taken through loadLittle32 from consecutive 4-byte slices
    // of the block, bytes 0 through 63. They are const because all 160 steps of both lines read
    // them by index.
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

    // The left line works on a..e and the right line on aa..ee. Both start from the same chaining
    // words, and the two sets are not mixed until the merge at the end.
    std::uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;
    std::uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

// Each step writes its first argument and rotates its third by 10 bits in place, which stands in
// for moving the five words along one place. STEP is STEP_K without the constant term and serves
// the two rounds that add none. Both macros expand to two plain statements with no do/while
// wrapper, so they fit only straight-line statement sequences like this one.
#define STEP(f, a, b, c, d, e, x, s)          \
    a = std::rotl(a + f(b, c, d) + x, s) + e; \
    c = std::rotl(c, 10)
#define STEP_K(f, a, b, c, d, e, x, s, k)         \
    a = std::rotl(a + f(b, c, d) + x + k, s) + e; \
    c = std::rotl(c, 10)

    // Left line, round 1
    STEP(f1, a, b, c, d, e, x0, 11);
    // Worked step: this computes e = rotl(e + (a ^ b ^ c) + x1, 14) + d and then b = rotl(b, 10).
    // The a just written by the first step now sits in the second position, and e takes the first.
    STEP(f1, e, a, b, c, d, x1, 14);
    STEP(f1, d, e, a, b, c, x2, 15);
    STEP(f1, c, d, e, a, b, x3, 12);
    STEP(f1, b, c, d, e, a, x4, 5);
    STEP(f1, a, b, c, d, e, x5, 8);
    STEP(f1, e, a, b, c, d, x6, 7);
    STEP(f1, d, e, a, b, c, x7, 9);
    STEP(f1, c, d, e, a, b, x8, 11);
    STEP(f1, b, c, d, e, a, x9, 13);
    STEP(f1, a, b, c, d, e, x10, 14);
    STEP(f1, e, a, b, c, d, x11, 15);
    STEP(f1, d, e, a, b, c, x12, 6);
    STEP(f1, c, d, e, a, b, x13, 7);
    STEP(f1, b, c, d, e, a, x14, 9);
    // Sixteen steps make three full five-step cycles plus one step, which is why round 2 opens
    // with e in the first position instead of a.
    STEP(f1, a, b, c, d, e, x15, 8);
    // Left line, round 2
    STEP_K(f2, e, a, b, c, d, x7, 7, 0x5A827999);
    // Round 2 switches to f2 and adds its constant on every step. As in every round here, each of
    // x0..x15 is used exactly once, in a round-specific order.
    STEP_K(f2, d, e, a, b, c, x4, 6, 0x5A827999);
    STEP_K(f2, c, d, e, a, b, x13, 8, 0x5A827999);
    STEP_K(f2, b, c, d, e, a, x1, 13, 0x5A827999);
    STEP_K(f2, a, b, c, d, e, x10, 11, 0x5A827999);
    STEP_K(f2, e, a, b, c, d, x6, 9, 0x5A827999);
    STEP_K(f2, d, e, a, b, c, x15, 7, 0x5A827999);
    STEP_K(f2, c, d, e, a, b, x3, 15, 0x5A827999);
    STEP_K(f2, b, c, d, e, a, x12, 7, 0x5A827999);
    STEP_K(f2, a, b, c, d, e, x0, 12, 0x5A827999);
    STEP_K(f2, e, a, b, c, d, x9, 15, 0x5A827999);
    STEP_K(f2, d, e, a, b, c, x5, 9, 0x5A827999);
    STEP_K(f2, c, d, e, a, b, x2, 11, 0x5A827999);
    STEP_K(f2, b, c, d, e, a, x14, 7, 0x5A827999);
    STEP_K(f2, a, b, c, d, e, x11, 13, 0x5A827999);
    STEP_K(f2, e, a, b, c, d, x8, 12, 0x5A827999);
    // Left line, round 3
    STEP_K(f3, d, e, a, b, c, x3, 11, 0x6ED9EBA1);
    // Round 3 uses f3 with the next constant. The argument lists keep cycling from where round 2
    // stopped, so d comes first.
    STEP_K(f3, c, d, e, a, b, x10, 13, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, e, a, x14, 6, 0x6ED9EBA1);
    STEP_K(f3, a, b, c, d, e, x4, 7, 0x6ED9EBA1);
    STEP_K(f3, e, a, b, c, d, x9, 14, 0x6ED9EBA1);
    STEP_K(f3, d, e, a, b, c, x15, 9, 0x6ED9EBA1);
    STEP_K(f3, c, d, e, a, b, x8, 13, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, e, a, x1, 15, 0x6ED9EBA1);
    STEP_K(f3, a, b, c, d, e, x2, 14, 0x6ED9EBA1);
    STEP_K(f3, e, a, b, c, d, x7, 8, 0x6ED9EBA1);
    STEP_K(f3, d, e, a, b, c, x0, 13, 0x6ED9EBA1);
    STEP_K(f3, c, d, e, a, b, x6, 6, 0x6ED9EBA1);
    STEP_K(f3, b, c, d, e, a, x13, 5, 0x6ED9EBA1);
    STEP_K(f3, a, b, c, d, e, x11, 12, 0x6ED9EBA1);
    STEP_K(f3, e, a, b, c, d, x5, 7, 0x6ED9EBA1);
    STEP_K(f3, d, e, a, b, c, x12, 5, 0x6ED9EBA1);
    // Left line, round 4
    STEP_K(f4, c, d, e, a, b, x1, 11, 0x8F1BBCDC);
    // Round 4 uses f4 and opens with c, one name further back again, for the same reason: sixteen
    // steps shift the cycle by one.
    STEP_K(f4, b, c, d, e, a, x9, 12, 0x8F1BBCDC);
    STEP_K(f4, a, b, c, d, e, x11, 14, 0x8F1BBCDC);
    STEP_K(f4, e, a, b, c, d, x10, 15, 0x8F1BBCDC);
    STEP_K(f4, d, e, a, b, c, x0, 14, 0x8F1BBCDC);
    STEP_K(f4, c, d, e, a, b, x8, 15, 0x8F1BBCDC);
    STEP_K(f4, b, c, d, e, a, x12, 9, 0x8F1BBCDC);
    STEP_K(f4, a, b, c, d, e, x4, 8, 0x8F1BBCDC);
    STEP_K(f4, e, a, b, c, d, x13, 9, 0x8F1BBCDC);
    STEP_K(f4, d, e, a, b, c, x3, 14, 0x8F1BBCDC);
    STEP_K(f4, c, d, e, a, b, x7, 5, 0x8F1BBCDC);
    STEP_K(f4, b, c, d, e, a, x15, 6, 0x8F1BBCDC);
    STEP_K(f4, a, b, c, d, e, x14, 8, 0x8F1BBCDC);
    STEP_K(f4, e, a, b, c, d, x5, 6, 0x8F1BBCDC);
    STEP_K(f4, d, e, a, b, c, x6, 5, 0x8F1BBCDC);
    STEP_K(f4, c, d, e, a, b, x2, 12, 0x8F1BBCDC);
    // Left line, round 5
    STEP_K(f5, b, c, d, e, a, x4, 9, 0xA953FD4E);
    // Round 5 closes the left line with f5 and opens with b.
    STEP_K(f5, a, b, c, d, e, x0, 15, 0xA953FD4E);
    STEP_K(f5, e, a, b, c, d, x5, 5, 0xA953FD4E);
    STEP_K(f5, d, e, a, b, c, x9, 11, 0xA953FD4E);
    STEP_K(f5, c, d, e, a, b, x7, 6, 0xA953FD4E);
    STEP_K(f5, b, c, d, e, a, x12, 8, 0xA953FD4E);
    STEP_K(f5, a, b, c, d, e, x2, 13, 0xA953FD4E);
    STEP_K(f5, e, a, b, c, d, x10, 12, 0xA953FD4E);
    STEP_K(f5, d, e, a, b, c, x14, 5, 0xA953FD4E);
    STEP_K(f5, c, d, e, a, b, x1, 12, 0xA953FD4E);
    STEP_K(f5, b, c, d, e, a, x3, 13, 0xA953FD4E);
    STEP_K(f5, a, b, c, d, e, x8, 14, 0xA953FD4E);
    STEP_K(f5, e, a, b, c, d, x11, 11, 0xA953FD4E);
    STEP_K(f5, d, e, a, b, c, x6, 8, 0xA953FD4E);
    STEP_K(f5, c, d, e, a, b, x15, 5, 0xA953FD4E);
    // This is the left line's 80th step, with arguments (b, c, d, e, a). Since 80 steps are
    // sixteen whole cycles, every name is back in its own role when the merge reads c, d, e, a and
    // b.
    STEP_K(f5, b, c, d, e, a, x13, 6, 0xA953FD4E);

    // Right line, round 1
    STEP_K(f5, aa, bb, cc, dd, ee, x5, 8, 0x50A28BE6);
    // The right line uses the same five functions in reverse order, f5 first and f1 last, with its
    // own constants and word order. It reads only x0..x15 and aa..ee, so none of its steps wait on
    // a left-line result.
    STEP_K(f5, ee, aa, bb, cc, dd, x14, 9, 0x50A28BE6);
    STEP_K(f5, dd, ee, aa, bb, cc, x7, 9, 0x50A28BE6);
    STEP_K(f5, cc, dd, ee, aa, bb, x0, 11, 0x50A28BE6);
    STEP_K(f5, bb, cc, dd, ee, aa, x9, 13, 0x50A28BE6);
    STEP_K(f5, aa, bb, cc, dd, ee, x2, 15, 0x50A28BE6);
    STEP_K(f5, ee, aa, bb, cc, dd, x11, 15, 0x50A28BE6);
    STEP_K(f5, dd, ee, aa, bb, cc, x4, 5, 0x50A28BE6);
    STEP_K(f5, cc, dd, ee, aa, bb, x13, 7, 0x50A28BE6);
    STEP_K(f5, bb, cc, dd, ee, aa, x6, 7, 0x50A28BE6);
    STEP_K(f5, aa, bb, cc, dd, ee, x15, 8, 0x50A28BE6);
    STEP_K(f5, ee, aa, bb, cc, dd, x8, 11, 0x50A28BE6);
    STEP_K(f5, dd, ee, aa, bb, cc, x1, 14, 0x50A28BE6);
    STEP_K(f5, cc, dd, ee, aa, bb, x10, 14, 0x50A28BE6);
    STEP_K(f5, bb, cc, dd, ee, aa, x3, 12, 0x50A28BE6);
    STEP_K(f5, aa, bb, cc, dd, ee, x12, 6, 0x50A28BE6);
    // Right line, round 2
    STEP_K(f4, ee, aa, bb, cc, dd, x6, 9, 0x5C4DD124);
    // Right round 2 uses f4 and opens with ee, mirroring the left line's shift.
    STEP_K(f4, dd, ee, aa, bb, cc, x11, 13, 0x5C4DD124);
    STEP_K(f4, cc, dd, ee, aa, bb, x3, 15, 0x5C4DD124);
    STEP_K(f4, bb, cc, dd, ee, aa, x7, 7, 0x5C4DD124);
    STEP_K(f4, aa, bb, cc, dd, ee, x0, 12, 0x5C4DD124);
    STEP_K(f4, ee, aa, bb, cc, dd, x13, 8, 0x5C4DD124);
    STEP_K(f4, dd, ee, aa, bb, cc, x5, 9, 0x5C4DD124);
    STEP_K(f4, cc, dd, ee, aa, bb, x10, 11, 0x5C4DD124);
    STEP_K(f4, bb, cc, dd, ee, aa, x14, 7, 0x5C4DD124);
    STEP_K(f4, aa, bb, cc, dd, ee, x15, 7, 0x5C4DD124);
    STEP_K(f4, ee, aa, bb, cc, dd, x8, 12, 0x5C4DD124);
    STEP_K(f4, dd, ee, aa, bb, cc, x12, 7, 0x5C4DD124);
    STEP_K(f4, cc, dd, ee, aa, bb, x4, 6, 0x5C4DD124);
    STEP_K(f4, bb, cc, dd, ee, aa, x9, 15, 0x5C4DD124);
    STEP_K(f4, aa, bb, cc, dd, ee, x1, 13, 0x5C4DD124);
    STEP_K(f4, ee, aa, bb, cc, dd, x2, 11, 0x5C4DD124);
    // Right line, round 3
    STEP_K(f3, dd, ee, aa, bb, cc, x15, 9, 0x6D703EF3);
    // Right round 3 uses f3, the same function as the left line's round 3, but with a different
    // constant and word order.
    STEP_K(f3, cc, dd, ee, aa, bb, x5, 7, 0x6D703EF3);
    STEP_K(f3, bb, cc, dd, ee, aa, x1, 15, 0x6D703EF3);
    STEP_K(f3, aa, bb, cc, dd, ee, x3, 11, 0x6D703EF3);
    STEP_K(f3, ee, aa, bb, cc, dd, x7, 8, 0x6D703EF3);
    STEP_K(f3, dd, ee, aa, bb, cc, x14, 6, 0x6D703EF3);
    STEP_K(f3, cc, dd, ee, aa, bb, x6, 6, 0x6D703EF3);
    STEP_K(f3, bb, cc, dd, ee, aa, x9, 14, 0x6D703EF3);
    STEP_K(f3, aa, bb, cc, dd, ee, x11, 12, 0x6D703EF3);
    STEP_K(f3, ee, aa, bb, cc, dd, x8, 13, 0x6D703EF3);
    STEP_K(f3, dd, ee, aa, bb, cc, x12, 5, 0x6D703EF3);
    STEP_K(f3, cc, dd, ee, aa, bb, x2, 14, 0x6D703EF3);
    STEP_K(f3, bb, cc, dd, ee, aa, x10, 13, 0x6D703EF3);
    STEP_K(f3, aa, bb, cc, dd, ee, x0, 13, 0x6D703EF3);
    STEP_K(f3, ee, aa, bb, cc, dd, x4, 7, 0x6D703EF3);
    STEP_K(f3, dd, ee, aa, bb, cc, x13, 5, 0x6D703EF3);
    // Right line, round 4
    STEP_K(f2, cc, dd, ee, aa, bb, x8, 15, 0x7A6D76E9);
    // Right round 4 uses f2 and opens with cc.
    STEP_K(f2, bb, cc, dd, ee, aa, x6, 5, 0x7A6D76E9);
    STEP_K(f2, aa, bb, cc, dd, ee, x4, 8, 0x7A6D76E9);
    STEP_K(f2, ee, aa, bb, cc, dd, x1, 11, 0x7A6D76E9);
    STEP_K(f2, dd, ee, aa, bb, cc, x3, 14, 0x7A6D76E9);
    STEP_K(f2, cc, dd, ee, aa, bb, x11, 14, 0x7A6D76E9);
    STEP_K(f2, bb, cc, dd, ee, aa, x15, 6, 0x7A6D76E9);
    STEP_K(f2, aa, bb, cc, dd, ee, x0, 14, 0x7A6D76E9);
    STEP_K(f2, ee, aa, bb, cc, dd, x5, 6, 0x7A6D76E9);
    STEP_K(f2, dd, ee, aa, bb, cc, x12, 9, 0x7A6D76E9);
    STEP_K(f2, cc, dd, ee, aa, bb, x2, 12, 0x7A6D76E9);
    STEP_K(f2, bb, cc, dd, ee, aa, x13, 9, 0x7A6D76E9);
    STEP_K(f2, aa, bb, cc, dd, ee, x9, 12, 0x7A6D76E9);
    STEP_K(f2, ee, aa, bb, cc, dd, x7, 5, 0x7A6D76E9);
    STEP_K(f2, dd, ee, aa, bb, cc, x10, 15, 0x7A6D76E9);
    STEP_K(f2, cc, dd, ee, aa, bb, x14, 8, 0x7A6D76E9);
    // Right line, round 5
    STEP(f1, bb, cc, dd, ee, aa, x12, 8);
    // The final right round uses f1 and, like the first left round, adds no constant, hence STEP.
    STEP(f1, aa, bb, cc, dd, ee, x15, 5);
    STEP(f1, ee, aa, bb, cc, dd, x10, 12);
    STEP(f1, dd, ee, aa, bb, cc, x4, 9);
    STEP(f1, cc, dd, ee, aa, bb, x1, 12);
    STEP(f1, bb, cc, dd, ee, aa, x5, 5);
    STEP(f1, aa, bb, cc, dd, ee, x8, 14);
    STEP(f1, ee, aa, bb, cc, dd, x7, 6);
    STEP(f1, dd, ee, aa, bb, cc, x6, 8);
    STEP(f1, cc, dd, ee, aa, bb, x2, 13);
    STEP(f1, bb, cc, dd, ee, aa, x13, 6);
    STEP(f1, aa, bb, cc, dd, ee, x14, 5);
    STEP(f1, ee, aa, bb, cc, dd, x0, 15);
    STEP(f1, dd, ee, aa, bb, cc, x3, 13);
    STEP(f1, cc, dd, ee, aa, bb, x9, 11);
    // This is the right line's 80th step, so aa..ee are back in their own roles for the merge.
    STEP(f1, bb, cc, dd, ee, aa, x11, 11);

#undef STEP
#undef STEP_K

    // Each new chaining word is the old word one position on plus one left-line word and one
    // right-line word, all wrapping modulo 2^32. The old h1 is saved in t because h1 is
    // overwritten first. The order of the next lines matters too: h2, h3, h4 and h0 are each read
    // before they are reassigned.
    const std::uint32_t t = h1 + c + dd;
    h1 = h2 + d + ee;
    h2 = h3 + e + aa;
    h3 = h4 + a + bb;
    h4 = h0 + b + cc;
    // h0 is assigned last because the line for h4 above still needs its old value.
    h0 = t;
}

}  // namespace

// Runs compressRun on five raw chaining words over count consecutive blocks, without going through
// the dispatch table.
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    Ripemd160::compressRun(state, blocks, count);
}

// One-shot digest of size bytes starting at data, built by BlockEngine from the Ripemd160 struct.
DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return BlockEngine<Ripemd160>::digest(data, size);
}

// constinit makes windowed a constant initialization. It is therefore ready before any dynamic
// initializer in another translation unit can use it.
constinit const WindowedDigest windowed = BlockEngine<Ripemd160>::windowed();

}  // namespace kelvask::ripemd160
