#pragma once

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

// SHA-384, SHA-512 and SHA-512/t with their 64-bit arithmetic on the MMX
// unit: the engines behind sha384::digest, sha512::digest, ... on 32-bit x86. Built on
// x86-64 as well, where they are separate instances used only to check them.
#if defined(__i386__) || defined(__x86_64__)
#define KELVASK_HAVE_SHA512_MMX 1

namespace kelvask {
namespace sha384mmx {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha384mmx
namespace sha512mmx {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha512mmx
namespace sha512_224mmx {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha512_224mmx
namespace sha512_256mmx {
DigestWords digest(const std::uint8_t* data, std::size_t size);
extern const WindowedDigest windowed;
}  // namespace sha512_256mmx
}  // namespace kelvask

#endif
