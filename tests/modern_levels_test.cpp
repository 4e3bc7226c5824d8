// The fast forms of the newer engines against their portable reference, on
// every level this processor has: whole inputs at every small size and
// around the edges of chunks and of the kernels' batches, unaligned, and fed
// in pieces that leave the wide forms starting at odd places of the tree.
// No peer library is needed, so the 32-bit Windows build runs these too.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/blake3.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

std::vector<std::size_t> sizesToTry() {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 1100; ++size) sizes.push_back(size);
    for (std::size_t k : {2u, 3u, 8u, 15u, 16u, 17u, 31u, 64u, 255u, 256u, 257u, 300u}) {
        sizes.push_back(k * 1024 - 1);
        sizes.push_back(k * 1024);
        sizes.push_back(k * 1024 + 1);
    }
    sizes.push_back(16384 * 3 + 17);
    sizes.push_back((std::size_t{1} << 21) + 1);
    sizes.push_back((std::size_t{3} << 20) - 999);
    return sizes;
}

std::string hexOf(const std::uint8_t* bytes, std::size_t count) {
    return test::toUpperHex(bytes, count);
}

std::string blake3Hex(const std::uint8_t* data, std::size_t size) {
    std::uint8_t out[64];
    blake3::digest(data, size, out, sizeof out);
    return hexOf(out, sizeof out);
}

// Inputs, and what the portable engine makes of them, worked out before a
// test forces its level.
struct Reference {
    std::vector<std::uint8_t> buffer = test::randomBytes((std::size_t{3} << 20) + 16, 3);
    std::vector<std::size_t> sizes = sizesToTry();
    std::vector<std::string> digests;  // of `size` bytes from buffer + size % 7

    explicit Reference(std::string (*digest)(const std::uint8_t*, std::size_t)) {
        const test::ForcedPaths portable(IsaLevel::portable);
        for (std::size_t size : sizes) digests.push_back(digest(at(size), size));
    }
    const std::uint8_t* at(std::size_t size) const { return buffer.data() + size % 7; }
};

class ModernLevels : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(ModernLevels, Blake3WholeInputsAgreeWithThePortableEngine) {
    const Reference reference(blake3Hex);
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    for (std::size_t i = 0; i < reference.sizes.size(); ++i) {
        const std::size_t size = reference.sizes[i];
        ASSERT_EQ(blake3Hex(reference.at(size), size), reference.digests[i]) << "size " << size;
    }
}

// Pieces of one size throughout, each leaving the next to start elsewhere in
// a chunk or on a counter aligned to less than a batch; the smallest pieces
// over a shorter stretch, since what counts is where they leave the wide
// kernels to start.
TEST_P(ModernLevels, Blake3InPiecesAgreesWithThePortableEngine) {
    const Reference reference(blake3Hex);
    const std::size_t longest = reference.sizes.back();
    const std::size_t shorter = 40000 + 1;
    const std::uint8_t* data = reference.at(longest);
    std::string shorterExpected;
    {
        const test::ForcedPaths portable(IsaLevel::portable);
        shorterExpected = blake3Hex(data, shorter);
    }
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    for (std::size_t piece : {1u, 63u, 1024u, 1025u, 3u * 1024u, 16384u + 5u, 1u << 20}) {
        const std::size_t length = piece < 1024 ? shorter : longest;
        blake3::Stream stream;
        for (std::size_t offset = 0; offset < length; offset += piece) {
            stream.update(data + offset, length - offset < piece ? length - offset : piece);
        }
        std::uint8_t out[64];
        stream.finish(out, sizeof out);
        EXPECT_EQ(hexOf(out, sizeof out),
                  length == longest ? reference.digests.back() : shorterExpected)
            << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ModernLevels, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

}  // namespace
}  // namespace kelvask
