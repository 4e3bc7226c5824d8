#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask::crc32 {

// Reflected CRC-32 (polynomial 0xEDB88320, initial all ones, final
// complement). Keeps no state; safe from any thread.
DigestWords digest(const std::uint8_t* data, std::size_t size);

// The same CRC fed in windows. Unlike digest, it keeps the running value in
// static storage between the steps: one range at a time.
extern const WindowedDigest windowed;

}  // namespace kelvask::crc32
