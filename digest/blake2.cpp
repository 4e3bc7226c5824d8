/*
 * Implements BLAKE2 as one stream template over its word type, with 64-bit words on 128-byte
 * blocks and 32-bit words on 64-byte blocks. Blake2Shape holds what differs between the two. A
 * stream is built for a digest length, fed with update any number of times, and finish then writes
 * the digest. update always holds back the latest block, so finish can compress it with the
 * last-block flag. The one-shot digest functions wrap a stream, and the windowed descriptors adapt
 * the same streams through StreamWindowed.
 */
#include "digest/blake2.h"

#include <bit>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/invariant.h"
#include "digest/stream_windowed.h"

namespace kelvask {
namespace {

// Row r % 10 chooses which message words feed each mix call of round r. The 12-round variant
// therefore reuses the first two rows for its last two rounds.
constexpr std::uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// What sets the two apart: the initial words (SHA-512's and SHA-256's),
// the rotations of G and the number of rounds.
template <class Word>
struct Blake2Shape;

template <>
struct Blake2Shape<std::uint64_t> {
    static constexpr std::uint64_t iv[8] = {
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
        0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
    };
    static constexpr int rotations[4] = {32, 24, 16, 63};
    static constexpr int rounds = 12;
    // The low half is read first and each half is little-endian, so the word is read little-endian
    // as a whole.
    static std::uint64_t load(const std::uint8_t* p) {
        return std::uint64_t{loadLittle32(p)} | std::uint64_t{loadLittle32(p + 4)} << 32;
    }
};

template <>
struct Blake2Shape<std::uint32_t> {
    static constexpr std::uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static constexpr int rotations[4] = {16, 12, 8, 7};
    static constexpr int rounds = 10;
    static std::uint32_t load(const std::uint8_t* p) { return loadLittle32(p); }
};

}  // namespace

template <class Word, std::size_t blockBytes>
Blake2Stream<Word, blockBytes>::Blake2Stream(std::size_t digestBytes)
    : counter_{0, 0}, buffer_{}, buffered_(0), digestBytes_(digestBytes) {
    KELVASK_INVARIANT(digestBytes >= 1 && digestBytes <= maxDigestBytes,
                      "the parameter block holds the digest length in one byte, up to the state");
    using Shape = Blake2Shape<Word>;
    for (int i = 0; i < 8; ++i) chain_[i] = Shape::iv[i];
    // Parameter block: digest length, no key, fanout 1, depth 1.
    chain_[0] ^= 0x01010000 ^ static_cast<Word>(digestBytes);
}

template <class Word, std::size_t blockBytes>
void Blake2Stream<Word, blockBytes>::compress(const std::uint8_t* block, bool last) {
    using Shape = Blake2Shape<Word>;
    Word m[16];
    // The message words are read little-endian from the block.
    for (int i = 0; i < 16; ++i) m[i] = Shape::load(block + i * sizeof(Word));
    Word v[16];
    // The working state is the chain in v[0..7] and the initial words in v[8..15]. The byte count
    // is XORed into v[12] and v[13], and the last block inverts v[14].
    for (int i = 0; i < 8; ++i) {
        v[i] = chain_[i];
        v[i + 8] = Shape::iv[i];
    }
    v[12] ^= counter_[0];
    v[13] ^= counter_[1];
    if (last) v[14] = ~v[14];

    // Each mix does four add, XOR and rotate steps, using Shape's rotation amounts in order.
    const auto mix = [&v](int a, int b, int c, int d, Word x, Word y) {
        v[a] = v[a] + v[b] + x;
        v[d] = std::rotr(static_cast<Word>(v[d] ^ v[a]), Shape::rotations[0]);
        v[c] = v[c] + v[d];
        v[b] = std::rotr(static_cast<Word>(v[b] ^ v[c]), Shape::rotations[1]);
        v[a] = v[a] + v[b] + y;
        v[d] = std::rotr(static_cast<Word>(v[d] ^ v[a]), Shape::rotations[2]);
        v[c] = v[c] + v[d];
        v[b] = std::rotr(static_cast<Word>(v[b] ^ v[c]), Shape::rotations[3]);
    };
    // Each round mixes the four columns and then the four diagonals of the 4 by 4 state.
    for (int r = 0; r < Shape::rounds; ++r) {
        const std::uint8_t* s = sigma[r % 10];
        mix(0, 4, 8, 12, m[s[0]], m[s[1]]);
        mix(1, 5, 9, 13, m[s[2]], m[s[3]]);
        mix(2, 6, 10, 14, m[s[4]], m[s[5]]);
        mix(3, 7, 11, 15, m[s[6]], m[s[7]]);
        mix(0, 5, 10, 15, m[s[8]], m[s[9]]);
        mix(1, 6, 11, 12, m[s[10]], m[s[11]]);
        mix(2, 7, 8, 13, m[s[12]], m[s[13]]);
        mix(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    // Both halves of the working state are folded back into the chain.
    for (int i = 0; i < 8; ++i) chain_[i] ^= v[i] ^ v[i + 8];
}

template <class Word, std::size_t blockBytes>
void Blake2Stream<Word, blockBytes>::update(const std::uint8_t* data, std::size_t size) {
    // The byte count spans two words, and a wrap of the low word carries into the high one. For
    // example, with 32-bit words 0xFFFFFFC0 plus 64 wraps to 0, which is less than 64, so the high
    // word goes up by one.
    const auto count = [this](std::size_t bytes) {
        counter_[0] += static_cast<Word>(bytes);
        if (counter_[0] < bytes) ++counter_[1];
    };
    // A full buffer is compressed only once more input shows it is not last.
    while (size > 0) {
        // A buffer filled by an earlier call is compressed only now, since more input proves it is
        // not the last block.
        if (buffered_ == blockBytes) {
            count(blockBytes);
            compress(buffer_, false);
            buffered_ = 0;
        }
        if (buffered_ == 0) {
            // The test is strictly greater, so an exact final block is kept back. For example, 256
            // bytes into an empty stream compresses one block here and buffers the second for
            // finish.
            while (size > blockBytes) {
                count(blockBytes);
                compress(data, false);
                data += blockBytes;
                size -= blockBytes;
            }
        }
        const std::size_t take = size < blockBytes - buffered_ ? size : blockBytes - buffered_;
        std::memcpy(buffer_ + buffered_, data, take);
        buffered_ += take;
        data += take;
        size -= take;
    }
}

template <class Word, std::size_t blockBytes>
void Blake2Stream<Word, blockBytes>::finish(std::uint8_t* out) {
    // Only the real buffered bytes are counted; the zero padding is not.
    counter_[0] += static_cast<Word>(buffered_);
    if (counter_[0] < buffered_) ++counter_[1];
    // With empty input, one all-zero block is compressed as the last block, with a byte count of
    // 0.
    std::memset(buffer_ + buffered_, 0, blockBytes - buffered_);
    compress(buffer_, true);
    for (std::size_t i = 0; i < digestBytes_; ++i) {
        // The output is little-endian: byte i is byte i % sizeof(Word) of word i / sizeof(Word).
        // For example, with 32-bit words byte 5 is bits 8 to 15 of chain_[1].
        out[i] = static_cast<std::uint8_t>(chain_[i / sizeof(Word)] >> (8 * (i % sizeof(Word))));
    }
}

// Explicit instantiations emit the member definitions here for both word widths.
template class Blake2Stream<std::uint64_t, 128>;
template class Blake2Stream<std::uint32_t, 64>;

void blake2b::digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                     std::size_t digestBytes) {
    Blake2bStream stream(digestBytes);
    stream.update(data, size);
    stream.finish(out);
}

DigestWords blake2b::digest512(const std::uint8_t* data, std::size_t size) {
    std::uint8_t out[64];
    digest(data, size, out, sizeof out);
    return wordsFromBytes(out, sizeof out);
}

DigestWords blake2b::digest256(const std::uint8_t* data, std::size_t size) {
    std::uint8_t out[32];
    digest(data, size, out, sizeof out);
    return wordsFromBytes(out, sizeof out);
}

namespace {
// The lengths are fixed as template arguments so that StreamWindowed gets a start function that
// takes no arguments.
template <std::size_t digestBytes>
Blake2bStream startBlake2b() {
    return Blake2bStream(digestBytes);
}
Blake2sStream startBlake2s() {
    return Blake2sStream(32);
}
}  // namespace

// constinit requires constant initialization, so these descriptors are ready before any dynamic
// initialization in other files runs.
constinit const WindowedDigest blake2b::windowed512 =
    StreamWindowed<Blake2bStream, 128, 64, startBlake2b<64>>::windowed();
constinit const WindowedDigest blake2b::windowed256 =
    StreamWindowed<Blake2bStream, 128, 32, startBlake2b<32>>::windowed();
constinit const WindowedDigest blake2s::windowed =
    StreamWindowed<Blake2sStream, 64, 32, startBlake2s>::windowed();

// Produces a 32-byte digest through the overload below.
DigestWords blake2s::digest(const std::uint8_t* data, std::size_t size) {
    std::uint8_t out[32];
    digest(data, size, out, sizeof out);
    return wordsFromBytes(out, sizeof out);
}

void blake2s::digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                     std::size_t digestBytes) {
    Blake2sStream stream(digestBytes);
    stream.update(data, size);
    stream.finish(out);
}

}  // namespace kelvask
