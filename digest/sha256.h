#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// SHA-256 and SHA-224, one engine from two initial states. Keep nothing
// between calls; safe from any thread. `windowed` is the same digest fed in
// windows, on the caller's context.
namespace sha256 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha256
namespace sha224 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha224

}  // namespace kelvask
