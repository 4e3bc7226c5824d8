// Every digest on every path this processor can take, against independent
// implementations on pseudo-random data: every size across the block and
// tail boundaries up to 1100 bytes, at varying start offsets, then larger
// sizes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest_oracles.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

// Each test runs once for every pairing of an instruction-set level with an algorithm-table row.
class Differential : public ::testing::TestWithParam<std::tuple<IsaLevel, AlgorithmEntry>> {
  protected:
    IsaLevel level() const { return std::get<0>(GetParam()); }
    const AlgorithmEntry& entry() const { return std::get<1>(GetParam()); }
};

TEST_P(Differential, EverySizeUpTo1100) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, level());
    // The 8 spare bytes let the start slide by size % 8. For example, size 1100 starts 4 bytes in
    // (1100 % 8 = 4) and ends at byte 1104, inside the 1108.
    const std::vector<std::uint8_t> buffer = test::randomBytes(1100 + 8, 11);
    for (std::size_t size = 0; size <= 1100; ++size) {
        const std::uint8_t* data = buffer.data() + size % 8;
        // ASSERT stops at the first bad size, so a single fault reports one size rather than
        // hundreds.
        ASSERT_EQ(test::hexOf(entry(), data, size), test::oracleDigest(entry(), data, size))
            << "size " << size;
    }
}

TEST_P(Differential, LargerSizes) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, level());
    // The spare 128 bytes cover the longest read: (1 << 20) + 63 bytes from offset 5 ends 68 bytes
    // past a megabyte.
    const std::vector<std::uint8_t> buffer = test::randomBytes((1 << 20) + 128, 12);
    // 2047 is one short of 2048, 65537 is one past 65536, and the last size leaves 63 bytes after
    // a whole megabyte.
    for (std::size_t size : {2047u, 4096u, 65537u, 100000u, 1u << 20, (1u << 20) + 63}) {
        for (std::size_t offset : {0u, 5u}) {
            const std::uint8_t* data = buffer.data() + offset;
            ASSERT_EQ(test::hexOf(entry(), data, size), test::oracleDigest(entry(), data, size))
                << "size " << size << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Differential,
                         ::testing::Combine(::testing::ValuesIn(test::allLevels),
                                            ::testing::ValuesIn(algorithmTable)),
                         [](const auto& info) {
                             return std::string(isaLevelName(std::get<0>(info.param))) + "_" +
                                    std::string(test::suffixOf(std::get<1>(info.param)));
                         });

// Differential calls the oracle without checking for null; this test names any row that has none.
TEST(AlgorithmTable, EveryRowHasAnOracle) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        EXPECT_NE(test::oracleFor(entry), nullptr) << entry.listingFileName;
    }
}

}  // namespace
}  // namespace kelvask
