#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "digest/digest_words.h"

namespace kelvask {

// Room for any engine's state between the steps of a windowed digest; the
// largest is BLAKE3's, with a chaining value for each level of its tree.
struct alignas(64) DigestContext {
    unsigned char bytes[2048];
};

// What a part of an input made apart comes to (see WindowedDigest::partSize).
struct PartValue {
    std::uint32_t words[8];
};

// A digest over a range that arrives in successive windows, equal to one
// digest call over the whole range: begin(), then feed() as often as needed
// with a multiple of blockSize bytes, then finish() with the rest (any length)
// and the size of the whole range. The size is 64-bit, so a program that can
// map only part of a file at a time still digests all of it. Everything a run
// keeps between its steps lives in the caller's context, so runs on separate
// contexts, on any threads, never meet; begin() starts a context afresh,
// whatever it held.
struct WindowedDigest {
    std::size_t blockSize;
    void (*begin)(DigestContext& context);
    void (*feed)(DigestContext& context, const std::uint8_t* blocks, std::size_t size);
    DigestWords (*finish)(DigestContext& context, const std::uint8_t* rest, std::size_t size,
                          std::uint64_t totalSize);
    // A multiple of blockSize the engine works best fed at a time (its wide
    // kernels fill only with that much in one call); zero where any will do.
    std::size_t feedSize = 0;
    // A digest whose input splits into parts made apart (BLAKE3's subtrees):
    // each part partSize bytes at an offset from the input's start that is a
    // multiple of it, its value made by partValue on any thread, then joined
    // by joinPart between feeds, in the input's order, where the run has
    // reached it; input must follow a joined part. Zero: no parts.
    std::size_t partSize = 0;
    void (*partValue)(const std::uint8_t* part, std::uint64_t offset, PartValue& value) = nullptr;
    void (*joinPart)(DigestContext& context, const PartValue& value) = nullptr;
};

// What an engine keeps in a context: made in place by its begin, found again
// by the later steps.
template <class Held>
Held& startIn(DigestContext& context) {
    static_assert(sizeof(Held) <= sizeof context.bytes, "the context has no room for it");
    static_assert(alignof(Held) <= alignof(DigestContext), "the context is not aligned for it");
    static_assert(std::is_trivially_destructible_v<Held>, "a context is dropped, never destroyed");
    return *::new (static_cast<void*>(context.bytes)) Held;
}

// The same for a state made with arguments.
template <class Held, class... Arguments>
Held& startIn(DigestContext& context, Arguments... arguments) {
    static_assert(sizeof(Held) <= sizeof context.bytes, "the context has no room for it");
    static_assert(alignof(Held) <= alignof(DigestContext), "the context is not aligned for it");
    static_assert(std::is_trivially_destructible_v<Held>, "a context is dropped, never destroyed");
    return *::new (static_cast<void*>(context.bytes)) Held(arguments...);
}

template <class Held>
Held& heldIn(DigestContext& context) {
    return *std::launder(reinterpret_cast<Held*>(context.bytes));
}

}  // namespace kelvask
