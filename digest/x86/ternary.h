#pragma once

#include <array>
#include <cstdint>

// Compile-time helpers of the AVX-512 kernels.
namespace kelvask::x86 {

// The ternary-logic immediate of a Boolean function of three words: its
// value on the operand patterns 0xF0, 0xCC and 0xAA, which together run
// through all eight input combinations, one per bit.
template <class Function>
constexpr int ternaryImmediate(Function f) {
    return static_cast<int>(f(0xF0u, 0xCCu, 0xAAu) & 0xFFu);
}

// Word indices as 32-bit lanes, for the lane permutes.
template <std::size_t n>
constexpr std::array<std::uint32_t, n> permutationTable(const int (&index)[n]) {
    std::array<std::uint32_t, n> out{};
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint32_t>(index[i]);
    return out;
}

}  // namespace kelvask::x86
