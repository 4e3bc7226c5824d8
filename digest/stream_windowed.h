#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// A stream made for a digest of `digestBytes`, for an engine whose length is
// part of its state (BLAKE2's parameter block).
template <class Stream, std::size_t digestBytes>
Stream startAtLength() {
    return Stream(digestBytes);
}

// A windowed digest over an engine that takes pieces of any size: its
// stream lives in the context, made by `start`, and its first digestBytes
// bytes are delivered as words.
template <class Stream, std::size_t windowBlock, std::size_t digestBytes, Stream (*start)()>
struct StreamWindowed {
    static_assert(digestBytes >= 1 && digestBytes <= 64, "DigestWords hold at most 16 words");

    static void begin(DigestContext& context) { startIn<Stream>(context, start()); }
    static void feed(DigestContext& context, const std::uint8_t* blocks, std::size_t size) {
        heldIn<Stream>(context).update(blocks, size);
    }
    static DigestWords finish(DigestContext& context, const std::uint8_t* rest, std::size_t size,
                              std::uint64_t) {
        Stream& stream = heldIn<Stream>(context);
        stream.update(rest, size);
        std::uint8_t out[digestBytes];
        if constexpr (requires { stream.finish(out, digestBytes); }) {
            stream.finish(out, digestBytes);
        } else {
            stream.finish(out);
        }
        return wordsFromBytes(out, digestBytes);
    }
    static constexpr WindowedDigest windowed() { return {windowBlock, begin, feed, finish}; }
};

}  // namespace kelvask
