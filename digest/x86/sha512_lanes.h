#pragma once

// The lane form of SHA-512's compression (SHA-384's too): one stream per
// 64-bit lane. Included by one file per level, after it has defined
// KELVASK_SHARED_TARGET (digest/x86/targets.h) as that level's target; the
// file then defines the vector operations (see compressLanes below) and
// instantiates compressLanes with them.

#include <cstddef>
#include <cstdint>

#include "digest/sha512_common.h"

namespace kelvask::x86 {
namespace {

namespace sha512Lanes {

// Round number r of eight (mod 8) on the words in their current roles: a is
// word (8 - r) mod 8; the new e replaces d and the new a replaces h.
template <class Ops, int r>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void round(typename Ops::V (&v)[8], typename Ops::V w,
                                                       std::uint64_t k) {
    using V = typename Ops::V;
    const V a = v[(8 - r) % 8];
    const V b = v[(9 - r) % 8];
    const V c = v[(10 - r) % 8];
    V& d = v[(11 - r) % 8];
    const V e = v[(12 - r) % 8];
    const V f = v[(13 - r) % 8];
    const V g = v[(14 - r) % 8];
    V& h = v[(15 - r) % 8];
    const V t1 = Ops::add(Ops::add(Ops::add(h, Ops::add(w, Ops::broadcast(k))), Ops::bigSigma1(e)),
                          Ops::choose(e, f, g));
    const V t2 = Ops::add(Ops::bigSigma0(a), Ops::majority(a, b, c));
    d = Ops::add(d, t1);
    h = Ops::add(t1, t2);
}

// Ops supplies V (a vector of `lanes` 64-bit words), add, broadcast, the
// four sigmas, choose, majority, and loadMessage, which reads one block of
// every lane into sixteen vectors, vector i holding word i of each lane.
template <class Ops>
KELVASK_SHARED_TARGET KELVASK_KERNEL_INLINE void compressLanes(std::uint64_t* words,
                                                               const std::uint8_t* const* blocks,
                                                               std::size_t count) {
    using V = typename Ops::V;
    constexpr unsigned lanes = Ops::lanes;
    const std::uint8_t* next[lanes];
    for (unsigned l = 0; l < lanes; ++l) next[l] = blocks[l];
    V h[8];
    for (int i = 0; i < 8; ++i) h[i] = Ops::load(words + i * lanes);
    for (; count != 0; --count) {
        V w[80];
        Ops::loadMessage(next, w);
        for (unsigned l = 0; l < lanes; ++l) next[l] += 128;
        for (int t = 16; t < 80; ++t) {
            w[t] = Ops::add(Ops::add(Ops::smallSigma1(w[t - 2]), w[t - 7]),
                            Ops::add(Ops::smallSigma0(w[t - 15]), w[t - 16]));
        }
        V v[8];
        for (int i = 0; i < 8; ++i) v[i] = h[i];
        for (int t = 0; t < 80; t += 8) {
            const std::uint64_t* k = sha512common::roundConstants.data() + t;
            round<Ops, 0>(v, w[t + 0], k[0]);
            round<Ops, 1>(v, w[t + 1], k[1]);
            round<Ops, 2>(v, w[t + 2], k[2]);
            round<Ops, 3>(v, w[t + 3], k[3]);
            round<Ops, 4>(v, w[t + 4], k[4]);
            round<Ops, 5>(v, w[t + 5], k[5]);
            round<Ops, 6>(v, w[t + 6], k[6]);
            round<Ops, 7>(v, w[t + 7], k[7]);
        }
        for (int i = 0; i < 8; ++i) h[i] = Ops::add(h[i], v[i]);
    }
    for (int i = 0; i < 8; ++i) Ops::store(words + i * lanes, h[i]);
}

}  // namespace sha512Lanes

}  // namespace
}  // namespace kelvask::x86
