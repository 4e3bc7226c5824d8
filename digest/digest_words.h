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

// A digest's bytes as DigestWords; a last word only partly filled (a 1- or
// 25-byte digest) holds its bytes in its high end, zeros below them.
inline DigestWords wordsFromBytes(const std::uint8_t* bytes, std::size_t size) {
    DigestWords words{static_cast<std::uint32_t>((size + 3) / 4), {}};
    for (std::size_t i = 0; i < size && i < 64; ++i) {
        words.words[i / 4] |= std::uint32_t{bytes[i]} << (24 - 8 * (i % 4));
    }
    return words;
}

// One-shot digest over a range that lies whole in memory. data is null only
// when size is 0.
using DigestFunction = DigestWords (*)(const std::uint8_t* data, std::size_t size);

// An engine that writes a digest of any length it is asked for, as the
// one-shot digest of `bytes` bytes of it.
using DigestOfLength = void (*)(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                                std::size_t bytes);
template <DigestOfLength digest, std::size_t bytes>
DigestWords digestWordsOf(const std::uint8_t* data, std::size_t size) {
    std::uint8_t out[bytes];
    digest(data, size, out, bytes);
    return wordsFromBytes(out, bytes);
}

}  // namespace kelvask
