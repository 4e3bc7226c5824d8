#pragma once

#include "digest/digest_words.h"

namespace kelvask::md5 {

// MD5 of the whole range in one call. Not reentrant: static state.
DigestWords digest(const std::uint8_t* data, std::size_t size);

}  // namespace kelvask::md5
