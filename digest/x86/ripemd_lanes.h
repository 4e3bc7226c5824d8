#pragma once

// The lane form of RIPEMD-128 and RIPEMD-160: one stream per 32-bit lane,
// both lines of a block side by side so that each step of one line has the
// other line's step to overlap with. Included by one file per level, after it has
// defined KELVASK_SHARED_TARGET (digest/x86/targets.h) as that level's target;
// the file then defines the vector operations (see compressLanes below) and
// instantiates compressLanes with them.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "digest/x86/ripemd_tables.h"

namespace kelvask::x86 {
namespace {

namespace ripemdLanes {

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

// Step j of one line: a = (a + f(b, c, d) + X + K) <<< s, and for RIPEMD-160
// a += e, c <<<= 10. The roles move on by one word per step instead of the
// words moving. Ops::addBoolean may return the sum less its function's
// complement (one operation fewer where a NOT would be needed); Ops::bias
// is then the -1 that this leaves to be added, folded into K.
template <class Ops, class Shape, bool right, int j>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void step(typename Ops::V (&v)[Shape::words],
                                                      const typename Ops::V* x) {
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
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void steps(typename Ops::V (&left)[Shape::words],
                                                       typename Ops::V (&right)[Shape::words],
                                                       const typename Ops::V* x,
                                                       std::integer_sequence<int, j...>) {
    ((step<Ops, Shape, false, j>(left, x), step<Ops, Shape, true, j>(right, x)), ...);
}

// Ops supplies V (a vector of `lanes` 32-bit words), add, broadcast,
// rotate<s>, addBoolean<f>, bias<f>, and loadMessage, which reads one block
// of every lane into sixteen vectors, vector i holding word i of each lane.
template <class Ops, class Shape>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void compressLanes(std::uint32_t* words,
                                                               const std::uint8_t* const* blocks,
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
