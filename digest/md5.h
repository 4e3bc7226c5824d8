#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask::md5 {

// MD5 of the whole range in one call. Not reentrant: static state.
DigestWords digest(const std::uint8_t* data, std::size_t size);
// The same digest fed in windows; shares the static state above.
extern const WindowedDigest windowed;

}  // namespace kelvask::md5
