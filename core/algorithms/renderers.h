#pragma once

#include <cstddef>

#include "digest/digest_words.h"

namespace kelvask {

// Room for the longest digest text: 16 words and the NUL.
inline constexpr std::size_t digestTextSize = 16 * 8 + 1;

// Writes the words as "%08X" each, no separators, NUL-terminated; returns
// the length (8 per word).
using DigestRenderer = std::size_t (*)(const DigestWords& words, char* out);

std::size_t renderWords1(const DigestWords& words, char* out);
std::size_t renderWords4(const DigestWords& words, char* out);
std::size_t renderWords5(const DigestWords& words, char* out);
std::size_t renderWords7(const DigestWords& words, char* out);
std::size_t renderWords8(const DigestWords& words, char* out);
std::size_t renderWords12(const DigestWords& words, char* out);
std::size_t renderWords16(const DigestWords& words, char* out);

// The first `bytes` bytes of the words, for digests of any byte count
// (BLAKE2b-8 is one byte, BLAKE2b-200 25): two digits a byte, no separators,
// NUL-terminated; returns the length. A whole number of words renders as
// renderWords does.
std::size_t renderBytes(const DigestWords& words, std::size_t bytes, char* out);
template <std::size_t bytes>
std::size_t renderBytesOf(const DigestWords& words, char* out) {
    static_assert(bytes >= 1 && bytes <= 64, "DigestWords hold at most 64 bytes");
    return renderBytes(words, bytes, out);
}

}  // namespace kelvask
