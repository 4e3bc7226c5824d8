#pragma once

#include <cstdint>

#include "digest/x86/ternary.h"

// Shared by the single-stream and the lane kernels, which load the constants
// as whole vectors.
namespace kelvask::x86 {
namespace {

// Per step, as RFC 1321 lists them: message word, rotation, additive constant.
constexpr int messageIndex[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,  //
    1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,  //
    5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,   //
    0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9,
};
constexpr int rotation[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,  //
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,  //
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,  //
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};
alignas(64) constexpr std::uint32_t additive[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The auxiliary functions of RFC 1321 as ternary-logic immediates, with c as
// the first operand: the instruction overwrites that one, and copying c, an
// older word, keeps the copy off the chain through b.
constexpr int roundF =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return (b & c) | (~b & d); });
constexpr int roundG =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return (b & d) | (c & ~d); });
constexpr int roundH =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return b ^ c ^ d; });
constexpr int roundI =
    ternaryImmediate([](unsigned c, unsigned b, unsigned d) { return c ^ (b | ~d); });
constexpr int functionOfStep(int t) {
    return t < 16 ? roundF : t < 32 ? roundG : t < 48 ? roundH : roundI;
}

}  // namespace
}  // namespace kelvask::x86
