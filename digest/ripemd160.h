#pragma once

#include "digest/digest_words.h"

namespace kelvask::ripemd160 {

// RIPEMD-160 of the whole range in one call. Not reentrant: static state.
DigestWords digest(const std::uint8_t* data, std::size_t size);

}  // namespace kelvask::ripemd160
