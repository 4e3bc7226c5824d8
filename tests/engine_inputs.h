#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The inputs the engines are checked on against their oracles, here and in
// the oracles' own digests written into the tests.
namespace kelvask::test {

// The BLAKE3 vectors' input: the ramp 0..250, repeated.
inline std::vector<std::uint8_t> ramp(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

// Every size to 1,100, then the edges of BLAKE2s and SHA-3 blocks, BLAKE3's
// chunks and the levels of its tree, and a few larger ones.
inline const std::vector<std::size_t>& engineSizes() {
    static const std::vector<std::size_t> list = [] {
        std::vector<std::size_t> s;
        for (std::size_t size = 0; size <= 1100; ++size) s.push_back(size);
        for (std::size_t size : {1535u, 1536u, 1537u, 2047u, 2048u, 2049u, 3072u, 3073u, 4095u,
                                 4096u, 4097u, 8193u, 16385u, 65536u + 7u, 100000u}) {
            s.push_back(size);
        }
        return s;
    }();
    return list;
}

}  // namespace kelvask::test
