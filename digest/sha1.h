#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask::sha1 {

// SHA-1 of the whole range in one call. Not reentrant: static state.
DigestWords digest(const std::uint8_t* data, std::size_t size);
// The same digest fed in windows; shares the static state above.
extern const WindowedDigest windowed;

}  // namespace kelvask::sha1
