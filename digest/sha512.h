#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// SHA-384 and SHA-512: two separate instances of one engine, each with its
// own constant tables; SHA-512/224 and SHA-512/256 run SHA-512's compression
// from their own initial states. Keep nothing between calls; safe from any
// thread. `windowed` is the same digest fed in windows, on the caller's
// context.
namespace sha384 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha384
namespace sha512 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha512
namespace sha512_224 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha512_224
namespace sha512_256 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha512_256

}  // namespace kelvask
