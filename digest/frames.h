#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "digest/byte_order.h"
#include "digest/digest_words.h"

// The frame of each Merkle-Damgard algorithm, described once: its block
// engine (digest/block_engine.h), its lanes (digest/lane_digest.cpp) and the
// tests all read it here. The last block is padded with 0x80, zeros and the
// input's bit length in a field of lengthFieldSize bytes at the block's end;
// the digest is the state's first digestBytes, each word in the length
// field's byte order.
namespace kelvask {

template <class Word>
struct BlockFrame {
    std::size_t blockSize;
    std::size_t lengthFieldSize;
    bool bigEndian;  // of the length field, and of the words as digest bytes
    unsigned stateWords;
    std::array<Word, 8> initial;
    unsigned digestBytes;
};

namespace frames {

inline constexpr BlockFrame<std::uint32_t> md5{
    64, 8, false, 4, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, 16};
inline constexpr BlockFrame<std::uint32_t> ripemd128 = md5;
inline constexpr BlockFrame<std::uint32_t> ripemd160{
    64, 8, false, 5, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, 20};
inline constexpr BlockFrame<std::uint32_t> sha1{
    64, 8, true, 5, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}, 20};
inline constexpr BlockFrame<std::uint32_t> sha256{64,
                                                  8,
                                                  true,
                                                  8,
                                                  {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
                                                  32};
inline constexpr BlockFrame<std::uint32_t> sha224{64,
                                                  8,
                                                  true,
                                                  8,
                                                  {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                                   0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4},
                                                  28};
inline constexpr BlockFrame<std::uint64_t> sha384{
    128,
    16,
    true,
    8,
    {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
     0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4},
    48};
inline constexpr BlockFrame<std::uint64_t> sha512{
    128,
    16,
    true,
    8,
    {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
     0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179},
    64};
// SHA-512/t: SHA-512 from the initial states FIPS 180-4 derives for t, cut
// to t bits.
inline constexpr BlockFrame<std::uint64_t> sha512_224{
    128,
    16,
    true,
    8,
    {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82, 0x679dd514582f9fcf,
     0x0f6d2b697bd44da8, 0x77e36f7304c48942, 0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1},
    28};
inline constexpr BlockFrame<std::uint64_t> sha512_256{
    128,
    16,
    true,
    8,
    {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151, 0x963877195940eabd,
     0x96283ee2a88effe3, 0xbe5e1e2553863992, 0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2},
    32};

}  // namespace frames

// The digest of a final state of 32-bit words, as DigestWords.
inline DigestWords deliverWords(const BlockFrame<std::uint32_t>& frame,
                                const std::uint32_t* state) {
    DigestWords words{frame.digestBytes / 4, {}};
    for (unsigned i = 0; i < frame.digestBytes / 4; ++i) {
        // MD5 and RIPEMD keep their words little-endian; DigestWords holds
        // the digest's bytes in print order.
        words.words[i] = frame.bigEndian ? state[i] : byteSwap32(state[i]);
    }
    return words;
}

// Of 64-bit words: each its high half, then its low half.
inline DigestWords deliverWords(const BlockFrame<std::uint64_t>& frame,
                                const std::uint64_t* state) {
    DigestWords words{frame.digestBytes / 4, {}};
    for (unsigned i = 0; i < frame.digestBytes / 4; ++i) {
        words.words[i] = static_cast<std::uint32_t>(state[i / 2] >> (i % 2 == 0 ? 32 : 0));
    }
    return words;
}

}  // namespace kelvask
