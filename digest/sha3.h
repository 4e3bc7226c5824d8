#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// Keccak-f[1600] on its 25 lanes, lane x + 5y at index x + 5y.
namespace keccak {
void permute(std::uint64_t (&lanes)[25]);
}  // namespace keccak

// SHA3-224, SHA3-256, SHA3-384 and SHA3-512 (FIPS 202): one sponge, its rate
// set by the digest length. Keep nothing between calls; safe from any thread.
// `windowed` is the same digest fed in windows of the rate, on the caller's
// context.
namespace sha3_224 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha3_224
namespace sha3_256 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha3_256
namespace sha3_384 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha3_384
namespace sha3_512 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha3_512

}  // namespace kelvask
