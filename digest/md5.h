#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask::md5 {

// MD5 of the whole range in one call. Keeps nothing between calls; safe
// from any thread.
DigestWords digest(const std::uint8_t* data, std::size_t size);
// The same digest fed in windows, on the caller's context.
extern const WindowedDigest windowed;

}  // namespace kelvask::md5
