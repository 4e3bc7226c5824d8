#pragma once

#include <cstddef>
#include <cstdint>

#include "digest/digest_words.h"
#include "digest/stream_windowed.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// BLAKE2b and BLAKE2s (RFC 7693), unkeyed, at any digest length the format
// allows: 1 to 64 bytes for BLAKE2b, 1 to 32 for BLAKE2s; the length is part
// of the parameter block, so each length is a digest of its own, not a cut.
//
// A stream is fed pieces of any size and keeps everything between them in
// itself: streams on different objects never meet, on any threads. The last
// block is held back until finish(), which alone may flag it final.
template <class Word, std::size_t blockBytes>
class Blake2Stream {
  public:
    static constexpr std::size_t blockSize = blockBytes;
    static constexpr std::size_t maxDigestBytes = 8 * sizeof(Word);

    explicit Blake2Stream(std::size_t digestBytes);
    void update(const std::uint8_t* data, std::size_t size);
    // Writes the digest's bytes to out; the stream is spent.
    void finish(std::uint8_t* out);

  private:
    void compress(const std::uint8_t* block, bool last);

    Word chain_[8];
    Word counter_[2];  // bytes fed so far, the low word first
    std::uint8_t buffer_[blockBytes];
    std::size_t buffered_;
    std::size_t digestBytes_;
};

using Blake2bStream = Blake2Stream<std::uint64_t, 128>;
using Blake2sStream = Blake2Stream<std::uint32_t, 64>;

namespace blake2b {
// The whole range at digestBytes (1..64); writes that many bytes to out.
void digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t digestBytes);
// BLAKE2b-512, b2sum's default, and BLAKE2b-256, in one call and in windows.
DigestWords digest512(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed512;
DigestWords digest256(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed256;
// Any other length, as b2sum -l makes it, in one call and in windows.
template <std::size_t digestBytes>
inline constexpr DigestFunction digestAt = digestWordsOf<digest, digestBytes>;
template <std::size_t digestBytes>
inline constexpr WindowedDigest windowedAt = StreamWindowed<
    Blake2bStream, 128, digestBytes, startAtLength<Blake2bStream, digestBytes>>::windowed();
}  // namespace blake2b

namespace blake2s {
// BLAKE2s-256.
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
// The whole range at digestBytes (1..32), and any length as above.
void digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t digestBytes);
template <std::size_t digestBytes>
inline constexpr DigestFunction digestAt = digestWordsOf<digest, digestBytes>;
template <std::size_t digestBytes>
inline constexpr WindowedDigest windowedAt = StreamWindowed<
    Blake2sStream, 64, digestBytes, startAtLength<Blake2sStream, digestBytes>>::windowed();
}  // namespace blake2s

}  // namespace kelvask
