#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/digest_words.h"
#include "digest/stream_windowed.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// BLAKE3, unkeyed: 1 KiB chunks, each a chain of 64-byte blocks, joined in a
// binary tree whose root can be read out to any length.
namespace blake3 {

inline constexpr std::size_t chunkSize = 1024;
inline constexpr std::size_t blockSize = 64;
// A tree over 2^54 chunks covers every 64-bit input size.
inline constexpr std::size_t maxDepth = 54;

// One compression, the unit every form shares: the 16 output words of
// folding `block` (blockLength of its bytes count) into `chain` at the
// given counter and flags.
void compress(const std::uint32_t (&chain)[8], const std::uint32_t (&block)[16],
              std::uint64_t counter, std::uint32_t blockLength, std::uint32_t flags,
              std::uint32_t (&out)[16]);

enum Flag : std::uint32_t {
    chunkStart = 1,
    chunkEnd = 2,
    parent = 4,
    root = 8,
};

// Fed pieces of any size; everything between them lives in the object, so
// streams on different objects never meet, on any threads.
class Stream {
  public:
    // firstChunk: where the bytes fed start in the input, in chunks; only a
    // subtree's own stream starts anywhere but 0.
    explicit Stream(std::uint64_t firstChunk = 0);
    void update(const std::uint8_t* data, std::size_t size);
    // Writes `size` bytes of the root's output, the first 32 being the
    // standard digest; the stream may be read again, or fed more.
    void finish(std::uint8_t* out, std::size_t size) const;
    // Everything fed, as the chaining value of a subtree below the root.
    void subtreeValue(std::uint32_t (&cv)[8]) const;
    // The next `chunks` chunks of the input (a power of two, their first a
    // multiple of it), as a subtree's value made apart (subtreeValue below):
    // at a chunk boundary with nothing held, and with input still to follow,
    // since a subtree joined here is never the root.
    void pushSubtree(const std::uint32_t (&cv)[8], std::uint64_t chunks);

  private:
    struct Chunk {
        std::uint32_t chain[8];
        std::uint64_t counter;
        std::uint8_t block[blockSize];
        std::uint32_t blockLength;
        std::uint32_t blocksDone;
    };
    static void startChunk(Chunk& chunk, std::uint64_t counter);
    void pushChunk(const std::uint32_t (&chain)[8], std::uint64_t chunkCount);
    std::size_t takeWholeChunks(const std::uint8_t* data, std::size_t size);

    void pushPending();
    // Hands the node over everything fed, before its place is known, to take.
    template <class Take>
    void fold(Take&& take) const;

    Chunk chunk_;
    std::uint32_t stack_[maxDepth][8];
    std::size_t depth_;
    // The last subtree the wide kernels took, held as its root's two
    // children until more input shows whether it is the whole tree's root;
    // pushed with pendingCount_ as its count.
    std::uint32_t pending_[16];
    std::uint64_t pendingCount_;
    bool hasPending_;
};

// The chaining value of a complete subtree of `chunks` chunks (a power of
// two) whose first is chunk `firstChunk` of the input (a multiple of
// `chunks`): the subtrees of one input may be made on any threads, in any
// order, then joined in order by Stream::pushSubtree.
void subtreeValue(const std::uint8_t* data, std::uint64_t firstChunk, std::uint64_t chunks,
                  std::uint32_t (&cv)[8]);

// The whole range: `size` bytes of output to out.
void digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t outSize);
// The standard 256-bit digest, in one call and in windows.
DigestWords digest256(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
// Other lengths up to the 64 bytes DigestWords hold, as b3sum -l makes them;
// fed as the standard digest is.
template <std::size_t outSize>
inline constexpr DigestFunction digestAt = digestWordsOf<digest, outSize>;
template <std::size_t outSize>
Stream startAt() {
    return Stream();
}
template <std::size_t outSize>
inline constexpr WindowedDigest windowedAt = [] {
    WindowedDigest w = StreamWindowed<Stream, chunkSize, outSize, startAt<outSize>>::windowed();
    w.feedSize = 64 * chunkSize;
    return w;
}();

}  // namespace blake3
}  // namespace kelvask
