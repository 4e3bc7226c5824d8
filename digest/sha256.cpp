/*
 * Computes SHA-256 and SHA-224 with one shared compression. Sha256Compression holds the block
 * layout from frames::sha256, the compressBlock in this file, and a compressBlocks that sends runs
 * of blocks to the sha256 entry of digestPaths(). Sha256Engine adds resetState and deliver, both
 * read from a variant's frame. The two variants therefore differ only in their initial words and
 * in what deliverWords makes of the final state. Each variant becomes its own BlockEngine type,
 * and the digest and windowed entry points of both namespaces are built on those types.
 */
#include "digest/sha256.h"

#include <bit>
#include <cstdint>

#include "digest/block_engine.h"
#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/frames.h"
#include "digest/kernels.h"

namespace kelvask::sha256 {
namespace {

// Ch and Maj in forms with one operation fewer than FIPS 180-2's, same values.
inline std::uint32_t choose(std::uint32_t e, std::uint32_t f, std::uint32_t g) {
    // For each bit: where e is 1, (f ^ g) ^ g leaves f; where e is 0, only g remains. For example,
    // e = 0xFFFF0000, f = 0x12345678 and g = 0x9ABCDEF0 give 0x1234DEF0.
    return ((f ^ g) & e) ^ g;
}
inline std::uint32_t majority(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // A bit is set where at least two inputs are set: a & b covers a and b both set, and (a | b) &
    // c covers c together with either of the others.
    return ((a | b) & c) | (a & b);
}
inline std::uint32_t bigSigma0(std::uint32_t x) {
    return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22);
}
inline std::uint32_t bigSigma1(std::uint32_t x) {
    return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25);
}
inline std::uint32_t smallSigma0(std::uint32_t x) {
    // Unlike the big sigmas, the small sigmas end with a plain right shift, so the top 3 bits of
    // that term (10 bits in smallSigma1) are zero rather than wrapped around.
    return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3);
}
inline std::uint32_t smallSigma1(std::uint32_t x) {
    return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10);
}

// SHA-224 is SHA-256 from another initial state, delivered short.
struct Sha256Variant {
    // The frame this variant takes its initial words and output layout from. Sha256Engine reads
    // frame.initial from it and passes it to deliverWords.
    static constexpr const BlockFrame<std::uint32_t>& frame = frames::sha256;
};
struct Sha224Variant {
    static constexpr const BlockFrame<std::uint32_t>& frame = frames::sha224;
};

// Shared by both variants. The block size, the length-field size and the length's byte order all
// come from frames::sha256, so SHA-224 uses the same layout. resetState and deliver are added by
// Sha256Engine.
struct Sha256Compression {
    static constexpr std::size_t blockSize = frames::sha256.blockSize;
    static constexpr std::size_t lengthFieldSize = frames::sha256.lengthFieldSize;
    static constexpr bool bigEndianLength = frames::sha256.bigEndian;

    struct State {
        std::uint32_t words[8];
    };

    // The portable path of the dispatch: folds one block into the chaining
    // state it is given. The schedule and the block-start copy live in the
    // call, so calls on different states never meet.
    static void compressBlock(std::uint32_t* state, const std::uint8_t* block) {
        // Entries 0 to 15 are the block's words read through loadBig32, bytes 0 through 63;
        // entries 16 to 63 are derived below.
        std::uint32_t schedule[64];
        std::uint32_t blockStart[8];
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
// Each entry reads four earlier entries, so they must be filled in ascending order: for example, t
// = 16 reads 14, 9, 1 and 0. The four terms are added modulo 2^32.
#define SHA256_SCHEDULE(t)                                                                         \
    schedule[t] = smallSigma1(schedule[t - 2]) + schedule[t - 7] + smallSigma0(schedule[t - 15]) + \
                  schedule[t - 16]
        SHA256_SCHEDULE(16);
        SHA256_SCHEDULE(17);
        SHA256_SCHEDULE(18);
        SHA256_SCHEDULE(19);
        SHA256_SCHEDULE(20);
        SHA256_SCHEDULE(21);
        SHA256_SCHEDULE(22);
        SHA256_SCHEDULE(23);
        SHA256_SCHEDULE(24);
        SHA256_SCHEDULE(25);
        SHA256_SCHEDULE(26);
        SHA256_SCHEDULE(27);
        SHA256_SCHEDULE(28);
        SHA256_SCHEDULE(29);
        SHA256_SCHEDULE(30);
        SHA256_SCHEDULE(31);
        SHA256_SCHEDULE(32);
        SHA256_SCHEDULE(33);
        SHA256_SCHEDULE(34);
        SHA256_SCHEDULE(35);
        SHA256_SCHEDULE(36);
        SHA256_SCHEDULE(37);
        SHA256_SCHEDULE(38);
        SHA256_SCHEDULE(39);
        SHA256_SCHEDULE(40);
        SHA256_SCHEDULE(41);
        SHA256_SCHEDULE(42);
        SHA256_SCHEDULE(43);
        SHA256_SCHEDULE(44);
        SHA256_SCHEDULE(45);
        SHA256_SCHEDULE(46);
        SHA256_SCHEDULE(47);
        SHA256_SCHEDULE(48);
        SHA256_SCHEDULE(49);
        SHA256_SCHEDULE(50);
        SHA256_SCHEDULE(51);
        SHA256_SCHEDULE(52);
        SHA256_SCHEDULE(53);
        SHA256_SCHEDULE(54);
        SHA256_SCHEDULE(55);
        SHA256_SCHEDULE(56);
        SHA256_SCHEDULE(57);
        SHA256_SCHEDULE(58);
        SHA256_SCHEDULE(59);
        SHA256_SCHEDULE(60);
        SHA256_SCHEDULE(61);
        SHA256_SCHEDULE(62);
        SHA256_SCHEDULE(63);
#undef SHA256_SCHEDULE

        // Keeps the chaining words as they were on entry, for the final addition.
        blockStart[0] = state[0];
        blockStart[1] = state[1];
        blockStart[2] = state[2];
        blockStart[3] = state[3];
        blockStart[4] = state[4];
        blockStart[5] = state[5];
        blockStart[6] = state[6];
        blockStart[7] = state[7];
        std::uint32_t a = state[0];
        std::uint32_t b = state[1];
        std::uint32_t c = state[2];
        std::uint32_t d = state[3];
        std::uint32_t e = state[4];
        std::uint32_t f = state[5];
        std::uint32_t g = state[6];
        std::uint32_t h = state[7];

        // Each round names its roles one word further on instead of shifting
        // eight values; after 64 rounds every role is back on its own word.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, t, k)                                     \
    do {                                                                               \
        const std::uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + k + schedule[t]; \
        d += t1;                                                                       \
        h = t1 + bigSigma0(a) + majority(a, b, c);                                     \
    } while (false)
        // Round 0 builds t1 from h, e, f and g, the constant and schedule[0]. It adds t1 into d,
        // then sets h to t1 + bigSigma0(a) + majority(a, b, c); h is read for t1 before it is
        // overwritten. Round 1 passes h first and d fifth, so the two words just written take the
        // a and e roles.
        SHA256_ROUND(a, b, c, d, e, f, g, h, 0, 0x428a2f98);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 1, 0x71374491);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 2, 0xb5c0fbcf);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 3, 0xe9b5dba5);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 4, 0x3956c25b);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 5, 0x59f111f1);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 6, 0x923f82a4);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 7, 0xab1c5ed5);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 8, 0xd807aa98);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 9, 0x12835b01);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 10, 0x243185be);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 11, 0x550c7dc3);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 12, 0x72be5d74);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 13, 0x80deb1fe);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 14, 0x9bdc06a7);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 15, 0xc19bf174);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 16, 0xe49b69c1);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 17, 0xefbe4786);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 18, 0x0fc19dc6);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 19, 0x240ca1cc);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 20, 0x2de92c6f);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 21, 0x4a7484aa);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 22, 0x5cb0a9dc);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 23, 0x76f988da);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 24, 0x983e5152);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 25, 0xa831c66d);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 26, 0xb00327c8);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 27, 0xbf597fc7);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 28, 0xc6e00bf3);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 29, 0xd5a79147);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 30, 0x06ca6351);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 31, 0x14292967);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 32, 0x27b70a85);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 33, 0x2e1b2138);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 34, 0x4d2c6dfc);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 35, 0x53380d13);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 36, 0x650a7354);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 37, 0x766a0abb);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 38, 0x81c2c92e);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 39, 0x92722c85);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 40, 0xa2bfe8a1);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 41, 0xa81a664b);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 42, 0xc24b8b70);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 43, 0xc76c51a3);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 44, 0xd192e819);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 45, 0xd6990624);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 46, 0xf40e3585);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 47, 0x106aa070);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 48, 0x19a4c116);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 49, 0x1e376c08);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 50, 0x2748774c);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 51, 0x34b0bcb5);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 52, 0x391c0cb3);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 53, 0x4ed8aa4a);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 54, 0x5b9cca4f);
        SHA256_ROUND(b, c, d, e, f, g, h, a, 55, 0x682e6ff3);
        SHA256_ROUND(a, b, c, d, e, f, g, h, 56, 0x748f82ee);
        SHA256_ROUND(h, a, b, c, d, e, f, g, 57, 0x78a5636f);
        SHA256_ROUND(g, h, a, b, c, d, e, f, 58, 0x84c87814);
        SHA256_ROUND(f, g, h, a, b, c, d, e, 59, 0x8cc70208);
        SHA256_ROUND(e, f, g, h, a, b, c, d, 60, 0x90befffa);
        SHA256_ROUND(d, e, f, g, h, a, b, c, 61, 0xa4506ceb);
        SHA256_ROUND(c, d, e, f, g, h, a, b, 62, 0xbef9a3f7);
        // Sixty-four rounds are eight whole cycles of eight, so a..h are back in their own roles
        // for the addition below.
        SHA256_ROUND(b, c, d, e, f, g, h, a, 63, 0xc67178f2);
#undef SHA256_ROUND

        // Each chaining word gains its local word, wrapping modulo 2^32. state is written only
        // here.
        state[0] = blockStart[0] + a;
        state[1] = blockStart[1] + b;
        state[2] = blockStart[2] + c;
        state[3] = blockStart[3] + d;
        state[4] = blockStart[4] + e;
        state[5] = blockStart[5] + f;
        state[6] = blockStart[6] + g;
        state[7] = blockStart[7] + h;
    }

    static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count) {
        // Both variants come through here, so SHA-224 blocks also run through the sha256 entry of
        // digestPaths().
        digestPaths().sha256.run(state.words, blocks, count);
    }
};

// Variant supplies only frame. All compression comes from Sha256Compression, so both engines
// compress identically.
template <class Variant>
struct Sha256Engine : Sha256Compression {
    static void resetState(State& state) {
        // Loads the eight initial words of the variant's frame, which is the only point where
        // SHA-224 and SHA-256 start to differ.
        for (std::size_t i = 0; i < 8; ++i) state.words[i] = Variant::frame.initial[i];
    }

    static DigestWords deliver(const State& state) {
        // deliverWords gets the variant's frame, so the same eight words can give either variant's
        // output.
        return deliverWords(Variant::frame, state.words);
    }
};

using Sha256 = BlockEngine<Sha256Engine<Sha256Variant>>;
using Sha224 = BlockEngine<Sha256Engine<Sha224Variant>>;

}  // namespace

// Blocks are taken 64 bytes apart and folded in order into the same eight words. With count zero,
// state is untouched. Callers of both variants share this function.
void compressBlocksPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        Sha256Compression::compressBlock(state, blocks + 64 * i);
}

// One-shot SHA-256 of size bytes starting at data.
DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return Sha256::digest(data, size);
}

// constinit makes this a constant initialization, so it is ready before any dynamic initializer
// runs.
constinit const WindowedDigest windowed = Sha256::windowed();

}  // namespace kelvask::sha256

namespace kelvask::sha224 {

// Sha224 is declared in sha256's unnamed namespace, so it can be reached only from this
// translation unit, which is why these definitions live in this file.
DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return sha256::Sha224::digest(data, size);
}

// The windowed digest for SHA-224. It is built from Sha224, a separate BlockEngine type from the
// one behind sha256::windowed.
constinit const WindowedDigest windowed = sha256::Sha224::windowed();

}  // namespace kelvask::sha224
