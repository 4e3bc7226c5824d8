/*
 * Computes the four SHA-3 digests with one Keccak sponge template whose rate follows from the
 * digest length. A one-call digest starts from an all-zero state and goes straight to finish,
 * which absorbs the whole blocks, pads the tail into one more block and squeezes the digest from
 * the first lanes. The windowed form splits the same work: begin zeroes a State placed in the
 * caller's DigestContext, feed absorbs whole blocks of the rate into it, and finishIn pads and
 * squeezes the rest, so the calls must come in that order on one context. Every absorbed block
 * ends in keccak::permute.
 */
#include "digest/sha3.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/invariant.h"

namespace kelvask {

namespace {

// One constant per round, XORed into lane 0 as the round's last step; the permutation runs one
// round per entry.
constexpr std::uint64_t roundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// rho and pi as one walk: from lane 1, each lane on the chain takes the value
// of the one before it, rotated by that step's offset. The walk visits every
// lane but lane 0, which neither moves nor rotates.
constexpr int rhoOffsets[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// Entry i is the lane that receives the carried value rotated by rhoOffsets[i]; the chain ends on
// lane 1, where the walk began, closing the cycle.
constexpr int piChain[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                             15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Lanes are stored little-endian whatever the host; memcpy avoids unaligned reads, and the swap
// runs only on big-endian hosts.
inline std::uint64_t loadLittle64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The sponge of one digest length: the rate is what the capacity of twice
// the digest leaves of the 200-byte state.
template <std::size_t digestBytes>
struct Sponge {
    // For SHA3-256 this is 200 - 64 = 136 bytes; SHA3-224 gets 144, SHA3-384 104 and SHA3-512 72.
    static constexpr std::size_t rate = 200 - 2 * digestBytes;
    // Twice a multiple of 4 is a multiple of 8, so the rate is whole lanes and absorb's rate / 8
    // loop covers every byte; the digest must also fit in one squeeze.
    static_assert(digestBytes % 4 == 0 && digestBytes <= rate);

    struct State {
        std::uint64_t lanes[25];
    };

    // XORs each block into the first rate / 8 lanes, leaving the capacity lanes alone, then
    // permutes; a count of zero leaves the state unchanged.
    static void absorb(State& state, const std::uint8_t* blocks, std::size_t count) {
        for (std::size_t b = 0; b < count; ++b) {
            const std::uint8_t* block = blocks + b * rate;
            for (std::size_t i = 0; i < rate / 8; ++i)
                state.lanes[i] ^= loadLittle64(block + 8 * i);
            keccak::permute(state.lanes);
        }
    }

    // The rest's full blocks, then its tail with SHA-3's domain bits 01, the
    // pad's first 1 and, at the end of the block, its last.
    static DigestWords finish(State& state, const std::uint8_t* rest, std::size_t size) {
        const std::size_t full = size / rate;
        absorb(state, rest, full);
        // Zero-filled, so the zero run between the two padding marks needs no writes; when
        // remainder is rate - 1 both marks land on one byte, giving 0x86.
        std::uint8_t tail[rate] = {};
        const std::size_t remainder = size % rate;
        if (remainder != 0) std::memcpy(tail, rest + full * rate, remainder);
        // Empty or block-aligned input has remainder 0 and still gets this full padding block.
        tail[remainder] ^= 0x06;
        tail[rate - 1] ^= 0x80;
        absorb(state, tail, 1);

        std::uint8_t out[digestBytes];
        for (std::size_t i = 0; i < digestBytes; ++i) {
            // Byte i comes from lane i / 8, lowest byte first: for i = 9, lane 1 shifted right by
            // 8.
            out[i] = static_cast<std::uint8_t>(state.lanes[i / 8] >> (8 * (i % 8)));
        }
        DigestWords words{digestBytes / 4, {}};
        // Reads the squeezed bytes back four at a time big-endian, so each word prints as the
        // bytes appear in the digest.
        for (std::size_t i = 0; i < digestBytes / 4; ++i) words.words[i] = loadBig32(out + 4 * i);
        return words;
    }

    static DigestWords digest(const std::uint8_t* data, std::size_t size) {
        State state{};
        return finish(state, data, size);
    }

    static void begin(DigestContext& context) {
        State& state = startIn<State>(context);
        // Clears the lanes so a reused context starts from the same all-zero state as digest.
        std::memset(state.lanes, 0, sizeof state.lanes);
    }
    static void feed(DigestContext& context, const std::uint8_t* blocks, std::size_t size) {
        // The sponge keeps no byte buffer, so a partial block cannot be carried across feeds.
        KELVASK_INVARIANT(size % rate == 0, "a sponge is fed whole blocks only");
        absorb(heldIn<State>(context), blocks, size / rate);
    }
    // The sponge pads by position, not by a length field: the total size
    // is not needed.
    static DigestWords finishIn(DigestContext& context, const std::uint8_t* rest, std::size_t size,
                                std::uint64_t) {
        return finish(heldIn<State>(context), rest, size);
    }
    // The window unit handed out is the rate, which is what lets feed demand whole blocks.
    static constexpr WindowedDigest windowed() { return {rate, begin, feed, finishIn}; }
};

}  // namespace

// Each round runs theta, rho with pi, chi, then iota, all in place on the 25 lanes.
void keccak::permute(std::uint64_t (&lanes)[25]) {
    for (const std::uint64_t roundConstant : roundConstants) {
        std::uint64_t column[5];
        for (int x = 0; x < 5; ++x) {
            // Column parity: the XOR of the five lanes sharing x.
            column[x] = lanes[x] ^ lanes[x + 5] ^ lanes[x + 10] ^ lanes[x + 15] ^ lanes[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            // (x + 4) % 5 is x - 1 without going negative; each lane takes its left column's
            // parity and its right column's parity rotated by one.
            const std::uint64_t d = column[(x + 4) % 5] ^ std::rotl(column[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) lanes[y + x] ^= d;
        }
        // Each step saves the lane it overwrites, so that value is the one moved on by the next
        // step.
        std::uint64_t carried = lanes[1];
        for (int i = 0; i < 24; ++i) {
            const std::uint64_t moved = lanes[piChain[i]];
            lanes[piChain[i]] = std::rotl(carried, rhoOffsets[i]);
            carried = moved;
        }
        for (int y = 0; y < 25; y += 5) {
            // The row is copied first because chi reads neighbours the loop would otherwise
            // already have changed.
            const std::uint64_t row[5] = {lanes[y], lanes[y + 1], lanes[y + 2], lanes[y + 3],
                                          lanes[y + 4]};
            for (int x = 0; x < 5; ++x) {
                lanes[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
            }
        }
        lanes[0] ^= roundConstant;
    }
}

// Digest lengths of 28, 32, 48 and 64 bytes pick rates of 144, 136, 104 and 72.
DigestWords sha3_224::digest(const std::uint8_t* data, std::size_t size) {
    return Sponge<28>::digest(data, size);
}
DigestWords sha3_256::digest(const std::uint8_t* data, std::size_t size) {
    return Sponge<32>::digest(data, size);
}
DigestWords sha3_384::digest(const std::uint8_t* data, std::size_t size) {
    return Sponge<48>::digest(data, size);
}
DigestWords sha3_512::digest(const std::uint8_t* data, std::size_t size) {
    return Sponge<64>::digest(data, size);
}

// constinit makes these tables constant-initialized, so no dynamic initialization order can leave
// them unset when read from elsewhere.
constinit const WindowedDigest sha3_224::windowed = Sponge<28>::windowed();
constinit const WindowedDigest sha3_256::windowed = Sponge<32>::windowed();
constinit const WindowedDigest sha3_384::windowed = Sponge<48>::windowed();
constinit const WindowedDigest sha3_512::windowed = Sponge<64>::windowed();

}  // namespace kelvask
