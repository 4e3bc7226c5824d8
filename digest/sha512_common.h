#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/digest_words.h"
#include "digest/frames.h"
#include "digest/windowed_digest.h"

// What the two arithmetic paths of SHA-384/SHA-512 have in common: the
// constants, the two variants, the message word load, the delivery and the
// order of the steps. Each engine instantiation copies the constants into
// tables of its own, so no two engines share data.
namespace kelvask::sha512common {

inline constexpr std::array<std::uint64_t, 80> roundConstants = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Each variant's frame (digest/frames.h), in the two forms the engines read.
template <const BlockFrame<std::uint64_t>& frame>
struct Variant {
    static constexpr std::array<std::uint64_t, 8> initialHash = frame.initial;
    static constexpr std::size_t deliveredHalves = frame.digestBytes / 4;
    static_assert(frame.blockSize == 128 && frame.lengthFieldSize == 16 && frame.bigEndian);
};
using Sha384Variant = Variant<frames::sha384>;
using Sha512Variant = Variant<frames::sha512>;
using Sha512_224Variant = Variant<frames::sha512_224>;
using Sha512_256Variant = Variant<frames::sha512_256>;

// Both engines' frames end here or before, leaving the end of a DigestContext
// free: on 32-bit x86 the windowed digest keeps there which of them it chose.
inline constexpr std::size_t frameRoom = sizeof(DigestContext) - 64;

// Two 32-bit big-endian loads, as the 32-bit target does it on its integer unit.
inline std::uint64_t loadMessageWord(const std::uint8_t* p) {
    return (std::uint64_t{loadBig32(p)} << 32) | loadBig32(p + 4);
}

// Rewrites each delivered word in place as its high half followed by its low
// half, so that the storage reads as DigestWords in print order; SHA-512/224
// ends on a high half.
template <std::size_t halfCount>
DigestWords deliverHalves(std::uint64_t (&state)[8]) {
    static_assert(halfCount <= 16);
    constexpr std::size_t wordCount = (halfCount + 1) / 2;
    for (std::size_t i = 0; i < wordCount; ++i) {
        const std::uint32_t halves[2] = {static_cast<std::uint32_t>(state[i] >> 32),
                                         static_cast<std::uint32_t>(state[i])};
        std::memcpy(&state[i], halves, sizeof halves);
    }
    DigestWords out{halfCount, {}};
    std::memcpy(out.words, state, halfCount * sizeof out.words[0]);
    return out;
}

}  // namespace kelvask::sha512common

// clang-format off

// LOAD(t) fills message word t from the block.
#define KELVASK_SHA512_MESSAGE_LOADS(LOAD) \
    LOAD(0) LOAD(1) LOAD(2) LOAD(3) LOAD(4) LOAD(5) LOAD(6) LOAD(7) \
    LOAD(8) LOAD(9) LOAD(10) LOAD(11) LOAD(12) LOAD(13) LOAD(14) LOAD(15)

// STEP(t) computes schedule word t from the words before it.
#define KELVASK_SHA512_SCHEDULE_STEPS(STEP) \
    STEP(16) STEP(17) STEP(18) STEP(19) STEP(20) STEP(21) STEP(22) STEP(23) \
    STEP(24) STEP(25) STEP(26) STEP(27) STEP(28) STEP(29) STEP(30) STEP(31) \
    STEP(32) STEP(33) STEP(34) STEP(35) STEP(36) STEP(37) STEP(38) STEP(39) \
    STEP(40) STEP(41) STEP(42) STEP(43) STEP(44) STEP(45) STEP(46) STEP(47) \
    STEP(48) STEP(49) STEP(50) STEP(51) STEP(52) STEP(53) STEP(54) STEP(55) \
    STEP(56) STEP(57) STEP(58) STEP(59) STEP(60) STEP(61) STEP(62) STEP(63) \
    STEP(64) STEP(65) STEP(66) STEP(67) STEP(68) STEP(69) STEP(70) STEP(71) \
    STEP(72) STEP(73) STEP(74) STEP(75) STEP(76) STEP(77) STEP(78) STEP(79)

// ROUND(a, b, c, d, e, f, g, h, t): round t on the state words that play
// a..h in it. The roles move back by one word per round instead of the words
// being shifted, so after 80 rounds each role is on its own word again.
#define KELVASK_SHA512_ROUNDS(ROUND) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 0) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 1) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 2) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 3) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 4) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 5) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 6) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 7) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 9) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 10) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 11) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 12) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 13) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 14) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 15) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 16) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 17) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 18) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 19) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 20) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 21) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 22) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 23) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 24) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 25) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 26) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 27) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 28) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 29) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 30) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 31) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 32) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 33) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 34) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 35) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 36) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 37) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 38) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 39) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 40) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 41) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 42) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 43) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 44) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 45) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 46) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 47) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 48) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 49) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 50) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 51) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 52) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 53) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 54) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 55) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 56) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 57) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 58) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 59) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 60) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 61) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 62) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 63) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 64) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 65) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 66) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 67) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 68) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 69) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 70) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 71) \
    ROUND(0, 1, 2, 3, 4, 5, 6, 7, 72) \
    ROUND(7, 0, 1, 2, 3, 4, 5, 6, 73) \
    ROUND(6, 7, 0, 1, 2, 3, 4, 5, 74) \
    ROUND(5, 6, 7, 0, 1, 2, 3, 4, 75) \
    ROUND(4, 5, 6, 7, 0, 1, 2, 3, 76) \
    ROUND(3, 4, 5, 6, 7, 0, 1, 2, 77) \
    ROUND(2, 3, 4, 5, 6, 7, 0, 1, 78) \
    ROUND(1, 2, 3, 4, 5, 6, 7, 0, 79)

// clang-format on
