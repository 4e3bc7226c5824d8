#pragma once

#include <cstdint>

#include "digest/as_written.h"

// Boolean functions of both RIPEMD lines, kept in the paper's own forms so
// that each step reads against the published definition.
namespace kelvask::ripemd {

constexpr std::uint32_t f1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}

constexpr std::uint32_t f2(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (~x & z);
}

constexpr std::uint32_t f3(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x | ~y) ^ z;
}

// GCC folds f4 into the select ((x ^ y) & z) ^ y, which puts x, the word the
// previous step has just made, three operations before the sum instead of two.
// Held apart, y & ~z is ready early. (The same fold helps f2, whose written
// form needs NOT x first.)
inline std::uint32_t f4(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & z) | asWritten(y & ~z);
}

constexpr std::uint32_t f5(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ (y | ~z);
}

}  // namespace kelvask::ripemd
