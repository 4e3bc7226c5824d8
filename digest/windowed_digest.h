#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/digest_words.h"

namespace kelvask {

// A digest over a range that arrives in successive windows, equal to one
// digest call over the whole range: begin(), then feed() as often as needed
// with a multiple of blockSize bytes, then finish() with the rest (any length)
// and the size of the whole range. The size is 64-bit, so a program that can
// map only part of a file at a time still digests all of it. Uses the
// engine's static state, like its digest function: one range at a time.
struct WindowedDigest {
    std::size_t blockSize;
    void (*begin)();
    void (*feed)(const std::uint8_t* blocks, std::size_t size);
    DigestWords (*finish)(const std::uint8_t* rest, std::size_t size, std::uint64_t totalSize);
};

}  // namespace kelvask
