// The lane forms of MD5, SHA-1 and SHA-256 against the single-stream portable
// engines: each lane must end where that engine ends from the lane's own state
// over the lane's own blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"
#include "digest/lanes.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

struct Algorithm {
    const char* name;
    BlockRun32 reference;
    unsigned words;
    std::uint32_t iv[8];
};

const Algorithm md5Algorithm{
    "md5", md5::compressBlocksPortable, 4, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}};
const Algorithm sha1Algorithm{"sha1",
                              sha1::compressBlocksPortable,
                              5,
                              {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}};
const Algorithm sha256Algorithm{"sha256",
                                sha256::compressBlocksPortable,
                                8,
                                {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f,
                                 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}};

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t i) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + 4 * i, 4);
    return word;
}

// Every lane from its own state (the initial one or random words) over its
// own random blocks, each run at its own alignment, `count` blocks a lane.
// The states and the pointers are allocated to the lane count exactly, and
// the states followed by guard words, so that the address sanitizer or the
// guard catches a kernel reaching past its lanes.
void checkLanes(const Algorithm& algorithm, LaneRun32 run, unsigned lanes, std::size_t count,
                std::uint64_t seed) {
    SCOPED_TRACE(std::string(algorithm.name) + " " + std::to_string(lanes) + " lanes, " +
                 std::to_string(count) + " blocks");
    constexpr std::uint32_t guard = 0xA5A5A5A5;
    constexpr unsigned guards = 16;
    const unsigned words = algorithm.words;
    const std::vector<std::uint8_t> randomState = test::randomBytes(4 * words * lanes, seed);
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<const std::uint8_t*> blocks(lanes);
    std::vector<std::uint32_t> transposed(words * lanes + guards, guard);
    std::vector<std::uint32_t> expected(words * lanes);
    for (unsigned l = 0; l < lanes; ++l) {
        const std::size_t offset = (l * 13) % 64;
        buffers.push_back(test::randomBytes(offset + 64 * count, seed * 100 + l));
        blocks[l] = buffers.back().data() + offset;
        std::uint32_t state[8];
        for (unsigned w = 0; w < words; ++w) {
            state[w] = l % 3 == 0 ? algorithm.iv[w] : wordAt(randomState, l * words + w);
            transposed[w * lanes + l] = state[w];
        }
        algorithm.reference(state, blocks[l], count);
        for (unsigned w = 0; w < words; ++w) expected[l * words + w] = state[w];
    }
    run(transposed.data(), blocks.data(), count);
    for (unsigned l = 0; l < lanes; ++l) {
        for (unsigned w = 0; w < words; ++w) {
            ASSERT_EQ(transposed[w * lanes + l], expected[l * words + w])
                << "lane " << l << " word " << w;
        }
    }
    for (unsigned g = 0; g < guards; ++g) ASSERT_EQ(transposed[words * lanes + g], guard);
}

#if defined(__x86_64__) || defined(__i386__)

struct KernelCase {
    const char* name;
    const Algorithm* algorithm;
    LaneRun32 run;
    unsigned lanes;
    bool CpuFeatures::*needs;
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.name;
}

class LaneKernels : public ::testing::TestWithParam<KernelCase> {};

// Every kernel, chosen by the dispatch or not: no blocks, the first few
// (where a kernel carrying the state from block to block could first go
// wrong) and a longer run.
TEST_P(LaneKernels, EveryLaneMatchesTheSingleStreamEngine) {
    const KernelCase& c = GetParam();
    if (!(cpuFeatures().*c.needs)) GTEST_SKIP() << "processor lacks " << c.name;
    for (std::size_t count : {0u, 1u, 2u, 3u, 37u}) {
        checkLanes(*c.algorithm, c.run, c.lanes, count, 1000 + count);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LaneKernels,
    ::testing::Values(
        KernelCase{"md5_avx512x16", &md5Algorithm, x86::md5Lanes16Avx512, 16, &CpuFeatures::avx512},
        KernelCase{"md5_avx2x8", &md5Algorithm, x86::md5Lanes8Avx2, 8, &CpuFeatures::avx2},
        KernelCase{"md5_avx2x16", &md5Algorithm, x86::md5Lanes16Avx2, 16, &CpuFeatures::avx2},
        KernelCase{"sha1_avx512x16", &sha1Algorithm, x86::sha1Lanes16Avx512, 16,
                   &CpuFeatures::avx512},
        KernelCase{"sha1_avx2x8", &sha1Algorithm, x86::sha1Lanes8Avx2, 8, &CpuFeatures::avx2},
        KernelCase{"sha256_avx512x16", &sha256Algorithm, x86::sha256Lanes16Avx512, 16,
                   &CpuFeatures::avx512},
        KernelCase{"sha256_avx2x8", &sha256Algorithm, x86::sha256Lanes8Avx2, 8,
                   &CpuFeatures::avx2}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

std::string laneNames(const LaneChoice<LaneRun32>& choice) {
    const auto name = [](const LanePath<LaneRun32>& path) {
        return path.run == nullptr ? std::string("-")
                                   : path.name + std::string("x") + std::to_string(path.lanes);
    };
    return name(choice.wide) + " " + name(choice.narrow);
}

// What each level chooses on a processor with everything, and with
// everything but the SHA extensions, which beat SHA-256's AVX2 lanes.
TEST(LaneDispatch, EachLevelChoosesItsKernels) {
    const CpuFeatures all{true, true, true, true, true, true, true, true};
    CpuFeatures noSha = all;
    noSha.sha = false;
    struct Expectation {
        const CpuFeatures* features;
        IsaLevel level;
        const char* md5;
        const char* sha1;
        const char* sha256;
    };
#if defined(__x86_64__) || defined(__i386__)
    const Expectation expected[] = {
        {&all, IsaLevel::portable, "- -", "- -", "- -"},
        {&all, IsaLevel::sse4, "- -", "- -", "- -"},
        {&all, IsaLevel::avx2, "avx2x16 avx2x8", "avx2x8 avx2x8", "- -"},
        {&all, IsaLevel::avx512, "avx512x16 avx2x8", "avx512x16 avx512x8", "avx512x16 avx512x8"},
        {&noSha, IsaLevel::avx2, "avx2x16 avx2x8", "avx2x8 avx2x8", "avx2x8 avx2x8"},
        {&noSha, IsaLevel::avx512, "avx512x16 avx2x8", "avx512x16 avx512x8", "avx512x16 avx512x8"},
    };
#else
    const Expectation expected[] = {{&all, IsaLevel::avx512, "- -", "- -", "- -"}};
#endif
    for (const Expectation& e : expected) {
        const LanePaths paths = chooseLanePaths(featuresUpTo(*e.features, e.level));
        SCOPED_TRACE(std::string(isaLevelName(e.level)) + (e.features->sha ? "" : " without SHA"));
        EXPECT_EQ(laneNames(paths.md5), e.md5);
        EXPECT_EQ(laneNames(paths.sha1), e.sha1);
        EXPECT_EQ(laneNames(paths.sha256), e.sha256);
    }
}

// What the dispatch hands out at each level this processor has.
class LanePathLevels : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(LanePathLevels, ChosenLanePathsMatchTheSingleStreamEngine) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    const LanePaths& paths = lanePaths();
    const struct {
        const Algorithm* algorithm;
        const LaneChoice<LaneRun32>* choice;
    } chosen[] = {{&md5Algorithm, &paths.md5},
                  {&sha1Algorithm, &paths.sha1},
                  {&sha256Algorithm, &paths.sha256}};
    for (const auto& [algorithm, choice] : chosen) {
        for (const LanePath<LaneRun32>* path : {&choice->wide, &choice->narrow}) {
            if (path->run == nullptr) continue;
            SCOPED_TRACE(path->name);
            for (std::size_t count : {1u, 3u})
                checkLanes(*algorithm, path->run, path->lanes, count, 7);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LanePathLevels, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

}  // namespace
}  // namespace kelvask
