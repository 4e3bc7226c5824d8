#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask::crc32 {

// Reflected CRC-32 (polynomial 0xEDB88320, initial all ones, final
// complement). Keeps no state; safe from any thread.
DigestWords digest(const std::uint8_t* data, std::size_t size);

// The same CRC fed in windows; the running value stays in the caller's
// context between the steps.
extern const WindowedDigest windowed;

}  // namespace kelvask::crc32
