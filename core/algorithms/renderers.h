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

}  // namespace kelvask
