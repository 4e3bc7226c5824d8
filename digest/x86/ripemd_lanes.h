#pragma once

// The lane form of RIPEMD-128 and RIPEMD-160: one stream per 32-bit lane,
// both lines of a block side by side so that each step of one line has the
// other line's step to overlap with. Included by one file per instruction
// set, after it has defined KELVASK_LANES_INLINE with that set as target;
// the file then defines the vector operations (see compressLanes below) and
// instantiates compressLanes with them.

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelvask::x86 {
namespace {

namespace ripemdLanes {

// The paper's message order and rotations, left line then right line, per
// step; RIPEMD-128 uses the first 64.
constexpr int leftWord[80] = {
    0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,  //
    7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,   //
    3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,  //
    1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,   //
    4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13,
};
constexpr int rightWord[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,  //
    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11,
};
constexpr int leftRotation[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,  //
    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6,
};
constexpr int rightRotation[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,   //
    8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11,
};

// The paper's Boolean functions f1..f5 by number, in its own forms: the
// operations build each from these or from its own shorter sequence.
constexpr std::uint32_t boolean(int function, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (function) {
        case 1:
            return x ^ y ^ z;
        case 2:
            return (x & y) | (~x & z);
        case 3:
            return (x | ~y) ^ z;
        case 4:
            return (x & z) | (y & ~z);
        default:
            return x ^ (y | ~z);
    }
}

struct Ripemd160Shape {
    static constexpr int words = 5;
    static constexpr int rounds = 5;
    static constexpr std::uint32_t leftConstant[5] = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC,
                                                      0xA953FD4E};
    static constexpr std::uint32_t rightConstant[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3,
                                                       0x7A6D76E9, 0};
};
struct Ripemd128Shape {
    static constexpr int words = 4;
    static constexpr int rounds = 4;
    static constexpr std::uint32_t leftConstant[4] = {0, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
    static constexpr std::uint32_t rightConstant[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0};
};

// Step j of one line: a = (a + f(b, c, d) + X + K) <<< s, and for RIPEMD-160
// a += e, c <<<= 10. The roles move on by one word per step instead of the
// words moving. Ops::addBoolean may return the sum less its function's
// complement (one operation fewer where a NOT would be needed); Ops::bias
// is then the -1 that this leaves to be added, folded into K.
template <class Ops, class Shape, bool right, int j>
KELVASK_LANES_INLINE void step(typename Ops::V (&v)[Shape::words], const typename Ops::V* x) {
    constexpr int n = Shape::words;
    constexpr int round = j / 16;
    constexpr int function = right ? Shape::rounds - round : round + 1;
    constexpr std::uint32_t k = (right ? Shape::rightConstant[round] : Shape::leftConstant[round]) +
                                Ops::template bias<function>;
    constexpr int word = right ? rightWord[j] : leftWord[j];
    constexpr int s = right ? rightRotation[j] : leftRotation[j];
    typename Ops::V& a = v[(80 * n - j) % n];
    const typename Ops::V b = v[(80 * n + 1 - j) % n];
    typename Ops::V& c = v[(80 * n + 2 - j) % n];
    const typename Ops::V d = v[(80 * n + 3 - j) % n];
    typename Ops::V sum = Ops::add(a, x[word]);
    if constexpr (k != 0) sum = Ops::add(sum, Ops::broadcast(k));
    a = Ops::template rotate<s>(Ops::template addBoolean<function>(sum, b, c, d));
    if constexpr (n == 5) {
        a = Ops::add(a, v[(80 * n + 4 - j) % n]);
        c = Ops::template rotate<10>(c);
    }
}

template <class Ops, class Shape, int... j>
KELVASK_LANES_INLINE void steps(typename Ops::V (&left)[Shape::words],
                                typename Ops::V (&right)[Shape::words], const typename Ops::V* x,
                                std::integer_sequence<int, j...>) {
    ((step<Ops, Shape, false, j>(left, x), step<Ops, Shape, true, j>(right, x)), ...);
}

// Ops supplies V (a vector of `lanes` 32-bit words), add, broadcast,
// rotate<s>, addBoolean<f>, bias<f>, and loadMessage, which reads one block
// of every lane into sixteen vectors, vector i holding word i of each lane.
template <class Ops, class Shape>
KELVASK_LANES_INLINE void compressLanes(std::uint32_t* words, const std::uint8_t* const* blocks,
                                        std::size_t count) {
    using V = typename Ops::V;
    constexpr int n = Shape::words;
    constexpr unsigned lanes = Ops::lanes;
    const std::uint8_t* next[lanes];
    for (unsigned l = 0; l < lanes; ++l) next[l] = blocks[l];
    V h[n];
    for (int i = 0; i < n; ++i) h[i] = Ops::load(words + i * lanes);
    for (; count != 0; --count) {
        V x[16];
        Ops::loadMessage(next, x);
        for (unsigned l = 0; l < lanes; ++l) next[l] += 64;
        V left[n], right[n];
        for (int i = 0; i < n; ++i) left[i] = right[i] = h[i];
        steps<Ops, Shape>(left, right, x, std::make_integer_sequence<int, 16 * Shape::rounds>{});
        if constexpr (n == 5) {
            const V t = Ops::add(h[1], Ops::add(left[2], right[3]));
            h[1] = Ops::add(h[2], Ops::add(left[3], right[4]));
            h[2] = Ops::add(h[3], Ops::add(left[4], right[0]));
            h[3] = Ops::add(h[4], Ops::add(left[0], right[1]));
            h[4] = Ops::add(h[0], Ops::add(left[1], right[2]));
            h[0] = t;
        } else {
            const V t = Ops::add(h[1], Ops::add(left[2], right[3]));
            h[1] = Ops::add(h[2], Ops::add(left[3], right[0]));
            h[2] = Ops::add(h[3], Ops::add(left[0], right[1]));
            h[3] = Ops::add(h[0], Ops::add(left[1], right[2]));
            h[0] = t;
        }
    }
    for (int i = 0; i < n; ++i) Ops::store(words + i * lanes, h[i]);
}

}  // namespace ripemdLanes

}  // namespace
}  // namespace kelvask::x86
