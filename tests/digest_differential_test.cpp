// Our engines against independent implementations on pseudo-random data:
// every size across the block and tail boundaries, at several start offsets.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest_oracles.h"
#include "digest_test_support.h"
#include "scan/algorithm_table.h"

namespace kelvask {
namespace {

using test::oracles;

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, EverySizeUpTo600AtSeveralOffsets) {
    const AlgorithmEntry& entry = algorithmTable[GetParam()];
    const std::vector<std::uint8_t> buffer = test::randomBytes(600 + 16, GetParam());
    for (std::size_t offset : {0, 1, 3, 7}) {
        for (std::size_t size = 0; size <= 600; ++size) {
            const std::uint8_t* data = buffer.data() + offset;
            ASSERT_EQ(test::hexOf(entry, data, size), oracles[GetParam()](data, size))
                << entry.displayName << " size " << size << " offset " << offset;
        }
    }
}

TEST_P(Differential, LargerSizes) {
    const AlgorithmEntry& entry = algorithmTable[GetParam()];
    const std::vector<std::uint8_t> buffer = test::randomBytes(1 << 20, 100 + GetParam());
    for (std::size_t size : {1000u, 4095u, 4096u, 65537u, 100000u, 1u << 20}) {
        for (std::size_t offset : {0u, 5u}) {
            const std::uint8_t* data = buffer.data() + offset;
            const std::size_t n = size - offset;
            ASSERT_EQ(test::hexOf(entry, data, n), oracles[GetParam()](data, n))
                << entry.displayName << " size " << n;
        }
    }
}

std::string algorithmName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Crc32", "Md5",    "Ripemd128", "Ripemd160",
                                        "Sha1",  "Sha256", "Sha384",    "Sha512"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, Differential, ::testing::Range(0, 8), algorithmName);

}  // namespace
}  // namespace kelvask
