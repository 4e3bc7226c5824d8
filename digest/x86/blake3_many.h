#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What BLAKE3's wide kernels share: one input per 32-bit lane, word i of
// every input in vector i, the schedule unrolled at compile time so that the
// message words never move between rounds.
namespace kelvask::x86::blake3many {

inline constexpr std::uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Which of the block's words round r reads in place of word i.
inline constexpr auto schedule = [] {
    constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    std::array<std::array<std::uint8_t, 16>, 7> s{};
    for (std::uint8_t i = 0; i < 16; ++i) s[0][i] = i;
    for (int r = 1; r < 7; ++r) {
        for (int i = 0; i < 16; ++i) s[r][i] = s[r - 1][permutation[i]];
    }
    return s;
}();

// Each lane's counter, split in the two words the compression reads.
template <int lanes>
struct Counters {
    alignas(64) std::uint32_t low[lanes];
    alignas(64) std::uint32_t high[lanes];
    Counters(std::uint64_t counter, std::uint32_t step) {
        for (int l = 0; l < lanes; ++l) {
            const std::uint64_t c = counter + std::uint64_t{step} * static_cast<unsigned>(l);
            low[l] = static_cast<std::uint32_t>(c);
            high[l] = static_cast<std::uint32_t>(c >> 32);
        }
    }
};

// The chaining values, one row of 8 words per lane, to 32 bytes per lane in
// lane order (little-endian words, as x86 stores them).
template <int lanes>
inline void storeRows(const std::uint32_t (&columns)[8][lanes], std::uint8_t* out) {
    for (int l = 0; l < lanes; ++l) {
        std::uint32_t row[8];
        for (int j = 0; j < 8; ++j) row[j] = columns[j][l];
        __builtin_memcpy(out + 32 * l, row, sizeof row);
    }
}

}  // namespace kelvask::x86::blake3many
