#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvask {

// A digest as up to 16 32-bit words in print order: word i holds bytes 4i..4i+3
// of the standard's digest, the first of them most significant. Returned by
// value so that no engine storage has to outlive the call.
struct DigestWords {
    std::uint32_t count;
    std::uint32_t words[16];
};

// One-shot digest over a range that lies whole in memory. data is null only
// when size is 0.
using DigestFunction = DigestWords (*)(const std::uint8_t* data, std::size_t size);

}  // namespace kelvask
