#include "digest/md5.h"

#include <bit>
#include <cstdint>

#include "digest/block_engine.h"
#include "digest/byte_order.h"

namespace kelvask::md5 {
namespace {

// The auxiliary functions in the forms RFC 1321 gives them.
inline std::uint32_t roundF(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (~b & d);
}
inline std::uint32_t roundG(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & d) | (c & ~d);
}
inline std::uint32_t roundH(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return b ^ c ^ d;
}
inline std::uint32_t roundI(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return c ^ (b | ~d);
}

struct Md5Engine {
    static constexpr std::size_t blockSize = 64;
    static constexpr std::size_t lengthFieldSize = 8;
    static constexpr bool bigEndianLength = false;

    static inline std::uint32_t state[4];
    static inline std::uint32_t blockStart[4];

    static void resetState() {
        state[0] = 0x67452301;
        state[1] = 0xefcdab89;
        state[2] = 0x98badcfe;
        state[3] = 0x10325476;
    }

    static void compressBlock(const std::uint8_t* block) {
        // Message words first, so the working words can live in registers
        // for the whole block and the state is touched once at each end.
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

        blockStart[0] = state[0];
        blockStart[1] = state[1];
        blockStart[2] = state[2];
        blockStart[3] = state[3];
        std::uint32_t a = state[0];
        std::uint32_t b = state[1];
        std::uint32_t c = state[2];
        std::uint32_t d = state[3];

        // Each step names its roles in rotated order, so no value moves between
        // words.
#define MD5_STEP(fn, a, b, c, d, x, s, t) a = b + std::rotl(a + fn(b, c, d) + x + t, s)
        MD5_STEP(roundF, a, b, c, d, x0, 7, 0xd76aa478);
        MD5_STEP(roundF, d, a, b, c, x1, 12, 0xe8c7b756);
        MD5_STEP(roundF, c, d, a, b, x2, 17, 0x242070db);
        MD5_STEP(roundF, b, c, d, a, x3, 22, 0xc1bdceee);
        MD5_STEP(roundF, a, b, c, d, x4, 7, 0xf57c0faf);
        MD5_STEP(roundF, d, a, b, c, x5, 12, 0x4787c62a);
        MD5_STEP(roundF, c, d, a, b, x6, 17, 0xa8304613);
        MD5_STEP(roundF, b, c, d, a, x7, 22, 0xfd469501);
        MD5_STEP(roundF, a, b, c, d, x8, 7, 0x698098d8);
        MD5_STEP(roundF, d, a, b, c, x9, 12, 0x8b44f7af);
        MD5_STEP(roundF, c, d, a, b, x10, 17, 0xffff5bb1);
        MD5_STEP(roundF, b, c, d, a, x11, 22, 0x895cd7be);
        MD5_STEP(roundF, a, b, c, d, x12, 7, 0x6b901122);
        MD5_STEP(roundF, d, a, b, c, x13, 12, 0xfd987193);
        MD5_STEP(roundF, c, d, a, b, x14, 17, 0xa679438e);
        MD5_STEP(roundF, b, c, d, a, x15, 22, 0x49b40821);

        MD5_STEP(roundG, a, b, c, d, x1, 5, 0xf61e2562);
        MD5_STEP(roundG, d, a, b, c, x6, 9, 0xc040b340);
        MD5_STEP(roundG, c, d, a, b, x11, 14, 0x265e5a51);
        MD5_STEP(roundG, b, c, d, a, x0, 20, 0xe9b6c7aa);
        MD5_STEP(roundG, a, b, c, d, x5, 5, 0xd62f105d);
        MD5_STEP(roundG, d, a, b, c, x10, 9, 0x02441453);
        MD5_STEP(roundG, c, d, a, b, x15, 14, 0xd8a1e681);
        MD5_STEP(roundG, b, c, d, a, x4, 20, 0xe7d3fbc8);
        MD5_STEP(roundG, a, b, c, d, x9, 5, 0x21e1cde6);
        MD5_STEP(roundG, d, a, b, c, x14, 9, 0xc33707d6);
        MD5_STEP(roundG, c, d, a, b, x3, 14, 0xf4d50d87);
        MD5_STEP(roundG, b, c, d, a, x8, 20, 0x455a14ed);
        MD5_STEP(roundG, a, b, c, d, x13, 5, 0xa9e3e905);
        MD5_STEP(roundG, d, a, b, c, x2, 9, 0xfcefa3f8);
        MD5_STEP(roundG, c, d, a, b, x7, 14, 0x676f02d9);
        MD5_STEP(roundG, b, c, d, a, x12, 20, 0x8d2a4c8a);

        MD5_STEP(roundH, a, b, c, d, x5, 4, 0xfffa3942);
        MD5_STEP(roundH, d, a, b, c, x8, 11, 0x8771f681);
        MD5_STEP(roundH, c, d, a, b, x11, 16, 0x6d9d6122);
        MD5_STEP(roundH, b, c, d, a, x14, 23, 0xfde5380c);
        MD5_STEP(roundH, a, b, c, d, x1, 4, 0xa4beea44);
        MD5_STEP(roundH, d, a, b, c, x4, 11, 0x4bdecfa9);
        MD5_STEP(roundH, c, d, a, b, x7, 16, 0xf6bb4b60);
        MD5_STEP(roundH, b, c, d, a, x10, 23, 0xbebfbc70);
        MD5_STEP(roundH, a, b, c, d, x13, 4, 0x289b7ec6);
        MD5_STEP(roundH, d, a, b, c, x0, 11, 0xeaa127fa);
        MD5_STEP(roundH, c, d, a, b, x3, 16, 0xd4ef3085);
        MD5_STEP(roundH, b, c, d, a, x6, 23, 0x04881d05);
        MD5_STEP(roundH, a, b, c, d, x9, 4, 0xd9d4d039);
        MD5_STEP(roundH, d, a, b, c, x12, 11, 0xe6db99e5);
        MD5_STEP(roundH, c, d, a, b, x15, 16, 0x1fa27cf8);
        MD5_STEP(roundH, b, c, d, a, x2, 23, 0xc4ac5665);

        MD5_STEP(roundI, a, b, c, d, x0, 6, 0xf4292244);
        MD5_STEP(roundI, d, a, b, c, x7, 10, 0x432aff97);
        MD5_STEP(roundI, c, d, a, b, x14, 15, 0xab9423a7);
        MD5_STEP(roundI, b, c, d, a, x5, 21, 0xfc93a039);
        MD5_STEP(roundI, a, b, c, d, x12, 6, 0x655b59c3);
        MD5_STEP(roundI, d, a, b, c, x3, 10, 0x8f0ccc92);
        MD5_STEP(roundI, c, d, a, b, x10, 15, 0xffeff47d);
        MD5_STEP(roundI, b, c, d, a, x1, 21, 0x85845dd1);
        MD5_STEP(roundI, a, b, c, d, x8, 6, 0x6fa87e4f);
        MD5_STEP(roundI, d, a, b, c, x15, 10, 0xfe2ce6e0);
        MD5_STEP(roundI, c, d, a, b, x6, 15, 0xa3014314);
        MD5_STEP(roundI, b, c, d, a, x13, 21, 0x4e0811a1);
        MD5_STEP(roundI, a, b, c, d, x4, 6, 0xf7537e82);
        MD5_STEP(roundI, d, a, b, c, x11, 10, 0xbd3af235);
        MD5_STEP(roundI, c, d, a, b, x2, 15, 0x2ad7d2bb);
        MD5_STEP(roundI, b, c, d, a, x9, 21, 0xeb86d391);

#undef MD5_STEP

        state[0] = blockStart[0] + a;
        state[1] = blockStart[1] + b;
        state[2] = blockStart[2] + c;
        state[3] = blockStart[3] + d;
    }

    // The digest bytes are the state words least significant byte first.
    static DigestWords deliver() {
        return DigestWords{4,
                           {byteSwap32(state[0]), byteSwap32(state[1]), byteSwap32(state[2]),
                            byteSwap32(state[3])}};
    }
};

}  // namespace

DigestWords digest(const std::uint8_t* data, std::size_t size) {
    return BlockEngine<Md5Engine>::digest(data, size);
}

}  // namespace kelvask::md5
