#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "digest/digest_words.h"
#include "scan/algorithm_table.h"

namespace kelvask::test {

// The digest as the listing would show it.
inline std::string hexOf(const AlgorithmEntry& entry, const std::uint8_t* data, std::size_t size) {
    const DigestText text = computeDigestText(entry, data, size);
    return std::string(text.text, text.length);
}

inline std::string hexOf(const AlgorithmEntry& entry, const std::string& input) {
    return hexOf(entry, reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

inline std::string toUpperHex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Deterministic pseudo-random bytes (xorshift), the same on every run.
inline std::vector<std::uint8_t> randomBytes(std::size_t count, std::uint64_t seed) {
    std::vector<std::uint8_t> out(count);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& byte : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

}  // namespace kelvask::test
