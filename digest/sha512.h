#pragma once

#include "digest/digest_words.h"

namespace kelvask {

// SHA-384 and SHA-512: two separate instances of one engine, each with its
// own static state. Not reentrant.
namespace sha384 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
}
namespace sha512 {
DigestWords digest(const std::uint8_t* data, std::size_t size);
}

}  // namespace kelvask
