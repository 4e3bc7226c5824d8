// Every lane kernel of the dispatch's table (digest/cpu_dispatch.h,
// laneKernels) against the single-stream engine of its algorithm: each lane
// must end where that engine ends from the lane's own state over the lane's
// own blocks. Also built into the 32-bit Windows tests, where the kernels have
// eight vector registers.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"
#include "digest/lane_algorithms.h"
#include "digest/lanes.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

template <class Word>
using SingleRun = void (*)(Word* state, const std::uint8_t* blocks, std::size_t count);

template <class Word>
struct Reference {
    const char* name;
    SingleRun<Word> run;  // null: none on this build
    std::size_t blockSize;
    std::vector<Word> initial;
};

#if defined(__i386__)
// 32-bit x86 has no 64-bit portable compression: its MMX engines digest whole
// messages only. The single-stream AVX-512 kernel, which
// tests/sha512_levels_test.cpp holds to them, stands in where there is one.
void sha512Single(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) {
    x86::sha512CompressBlocksAvx512(state, blocks, count);
}
SingleRun<std::uint64_t> reference64(BlockRun64) {
    return cpuFeatures().avx512 ? sha512Single : nullptr;
}
#else
SingleRun<std::uint64_t> reference64(BlockRun64 portable) {
    return portable;
}
#endif

template <class Word>
Reference<Word> referenceOf(const LaneDescription& d, const BlockFrame<Word>& frame,
                            SingleRun<Word> run) {
    return {d.name, run, frame.blockSize,
            std::vector<Word>(frame.initial.begin(), frame.initial.begin() + frame.stateWords)};
}

// The algorithm's own, for a kernel of 32-bit words; SHA-384's and SHA-512's,
// both run by SHA-512's kernels, for one of 64-bit words.
std::vector<Reference<std::uint32_t>> references32(LaneAlgorithm algorithm) {
    const LaneDescription& d = *describeLanes(algorithm);
    return {referenceOf(d, *d.frame32, d.portable32)};
}

std::vector<Reference<std::uint64_t>> references64() {
    std::vector<Reference<std::uint64_t>> references;
    for (const LaneDescription& d : laneDescriptions) {
        if (d.frame64 != nullptr) {
            references.push_back(referenceOf(d, *d.frame64, reference64(d.portable64)));
        }
    }
    return references;
}

// Every third lane from the initial state, the others from random words, each
// over its own random blocks at its own alignment in a buffer exactly as long
// as they are; the states followed by guard words. The address sanitizer or
// the guard catches a kernel reaching past its lanes or its blocks.
template <class Word, class Run>
void checkLanes(const Reference<Word>& reference, Run run, unsigned lanes, std::size_t count,
                std::uint64_t seed) {
    SCOPED_TRACE(std::string(reference.name) + ", " + std::to_string(lanes) + " lanes, " +
                 std::to_string(count) + " blocks");
    ASSERT_GE(lanes, 1u);
    ASSERT_LE(lanes, maxLanes);
    constexpr Word guard = static_cast<Word>(0xA5A5A5A5A5A5A5A5ull);
    constexpr unsigned guards = 16;
    const std::size_t n = reference.initial.size();
    const std::vector<std::uint8_t> random = test::randomBytes(sizeof(Word) * n * lanes, seed);
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<const std::uint8_t*> blocks(lanes);
    std::vector<Word> words(n * lanes + guards, guard);
    std::vector<std::vector<Word>> expected(lanes);
    for (unsigned l = 0; l < lanes; ++l) {
        const std::size_t offset = (l * 13) % 64;
        buffers.push_back(test::randomBytes(offset + reference.blockSize * count, seed * 131 + l));
        blocks[l] = buffers.back().data() + offset;
        expected[l] = reference.initial;
        if (l % 3 != 0) {
            std::memcpy(expected[l].data(), random.data() + sizeof(Word) * n * l, sizeof(Word) * n);
        }
        for (std::size_t w = 0; w < n; ++w) words[w * lanes + l] = expected[l][w];
        reference.run(expected[l].data(), blocks[l], count);
    }
    run(words.data(), blocks.data(), count);
    for (unsigned l = 0; l < lanes; ++l) {
        for (std::size_t w = 0; w < n; ++w) {
            ASSERT_EQ(words[w * lanes + l], expected[l][w]) << "lane " << l << " word " << w;
        }
    }
    for (unsigned g = 0; g < guards; ++g) ASSERT_EQ(words[n * lanes + g], guard);
}

// A kernel over every reference of its algorithm, for `counts` blocks a lane.
void checkKernel(LaneAlgorithm algorithm, LaneRun32 run32, LaneRun64 run64, unsigned lanes,
                 std::initializer_list<std::size_t> counts) {
    if (run64 != nullptr) {
        for (const auto& reference : references64()) {
            if (reference.run == nullptr) {
                std::printf("%s lanes not checked: no single stream to compare with\n",
                            reference.name);
                continue;
            }
            for (std::size_t count : counts) checkLanes(reference, run64, lanes, count, count + 3);
        }
        return;
    }
    for (const auto& reference : references32(algorithm)) {
        for (std::size_t count : counts) checkLanes(reference, run32, lanes, count, count + 3);
    }
}

std::string kernelName(const LaneKernel& k) {
    return std::string(describeLanes(k.algorithm)->name) + " " + isaLevelName(k.level) + " x" +
           std::to_string(k.lanes);
}

// Every kernel whose level this processor has, chosen by the dispatch or not:
// no blocks, the first few (where carrying the state from block to block
// could first go wrong) and a longer run.
TEST(LaneKernels, EveryKernelMatchesTheSingleStream) {
    unsigned run = 0;
    for (const LaneKernel& k : laneKernels()) {
        if (!levelPresent(cpuFeatures(), k.level)) continue;
        SCOPED_TRACE(kernelName(k));
        checkKernel(k.algorithm, k.run32, k.run64, k.lanes, {0, 1, 2, 3, 37});
        ++run;
    }
    if (run == 0) GTEST_SKIP() << "no lane kernel runs on this processor";
}

// What the dispatch hands out at each level this processor has.
class LaneKernelLevels : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(LaneKernelLevels, ChosenPathsMatchTheSingleStream) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    const LanePaths& paths = lanePaths();
    for (const LaneDescription& d : laneDescriptions) {
        if (d.lanes32 != nullptr) {
            const LaneChoice<LaneRun32>& choice = paths.*d.lanes32;
            for (const LanePath<LaneRun32>* path : {&choice.wide, &choice.narrow}) {
                if (path->run != nullptr)
                    checkKernel(d.algorithm, path->run, nullptr, path->lanes, {1, 3});
            }
        } else if (d.algorithm == LaneAlgorithm::sha512) {
            // SHA-384 shares this choice; checkKernel runs both.
            const LaneChoice<LaneRun64>& choice = paths.*d.lanes64;
            for (const LanePath<LaneRun64>* path : {&choice.wide, &choice.narrow}) {
                if (path->run != nullptr)
                    checkKernel(d.algorithm, nullptr, path->run, path->lanes, {1, 3});
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LaneKernelLevels, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

// On processors with every level, with and without the SHA extensions (which
// make SHA-256's AVX2 lanes step aside), each row of the table must be taken
// somewhere: a row shadowed by another of its level, or needing a feature no
// level grants, would never run.
TEST(LaneKernels, EveryKernelIsChosenAtSomeLevel) {
    const CpuFeatures all{true, true, true, true, true, true, true, true};
    CpuFeatures noSha = all;
    noSha.sha = false;
    std::set<const void*> chosen;
    for (const CpuFeatures* features : std::initializer_list<const CpuFeatures*>{&all, &noSha}) {
        for (IsaLevel level : test::allLevels) {
            const LanePaths p = chooseLanePaths(featuresUpTo(*features, level));
            for (const LaneDescription& d : laneDescriptions) {
                const auto note = [&](const auto& choice) {
                    chosen.insert(reinterpret_cast<const void*>(choice.wide.run));
                    chosen.insert(reinterpret_cast<const void*>(choice.narrow.run));
                };
                if (d.lanes32 != nullptr) note(p.*d.lanes32);
                if (d.lanes64 != nullptr) note(p.*d.lanes64);
            }
        }
    }
    for (const LaneKernel& k : laneKernels()) {
        const void* run = k.run64 != nullptr ? reinterpret_cast<const void*>(k.run64)
                                             : reinterpret_cast<const void*>(k.run32);
        EXPECT_TRUE(chosen.count(run) == 1) << kernelName(k) << " is never chosen";
    }
}

std::string laneNames(const auto& choice) {
    const auto name = [](const auto& path) {
        return path.run == nullptr ? std::string("-")
                                   : path.name + std::string("x") + std::to_string(path.lanes);
    };
    return name(choice.wide) + " " + name(choice.narrow);
}

// What each level chooses on a processor with everything, and with
// everything but the SHA extensions, which beat SHA-256's AVX2 lanes.
TEST(LaneKernels, EachLevelChoosesItsKernels) {
    const CpuFeatures all{true, true, true, true, true, true, true, true};
    CpuFeatures noSha = all;
    noSha.sha = false;
    CpuFeatures noBmi2 = all;
    noBmi2.bmi2 = false;
    struct Expectation {
        const CpuFeatures* features;
        IsaLevel level;
        std::array<const char*, 6> md5Ripemd128Ripemd160Sha1Sha256Sha512;
    };
#if defined(__x86_64__) || defined(__i386__)
    const Expectation expected[] = {
        {&all, IsaLevel::portable, {"- -", "- -", "- -", "- -", "- -", "- -"}},
        {&all, IsaLevel::sse4, {"- -", "- -", "- -", "- -", "- -", "- -"}},
        {&all,
         IsaLevel::avx2,
         {"avx2x16 avx2x8", "avx2x8 avx2x8", "avx2x8 avx2x8", "avx2x8 avx2x8", "- -",
          "avx2x4 avx2x4"}},
        {&all,
         IsaLevel::avx512,
         {"avx512x16 avx2x8", "avx512x16 avx2x8", "avx512x16 avx2x8", "avx512x16 avx512x8",
          "avx512x16 avx512x8", "avx512x8 avx2x4"}},
        {&noSha,
         IsaLevel::avx2,
         {"avx2x16 avx2x8", "avx2x8 avx2x8", "avx2x8 avx2x8", "avx2x8 avx2x8", "avx2x8 avx2x8",
          "avx2x4 avx2x4"}},
        {&noSha,
         IsaLevel::avx512,
         {"avx512x16 avx2x8", "avx512x16 avx2x8", "avx512x16 avx2x8", "avx512x16 avx512x8",
          "avx512x16 avx512x8", "avx512x8 avx2x4"}},
        // Its kernels are compiled for BMI2 too (digest/x86/targets.h).
        {&noBmi2, IsaLevel::avx512, {"- -", "- -", "- -", "- -", "- -", "- -"}},
    };
#else
    const Expectation expected[] = {
        {&all, IsaLevel::avx512, {"- -", "- -", "- -", "- -", "- -", "- -"}}};
#endif
    for (const Expectation& e : expected) {
        const LanePaths p = chooseLanePaths(featuresUpTo(*e.features, e.level));
        SCOPED_TRACE(std::string(isaLevelName(e.level)) + (e.features->sha ? "" : " without SHA") +
                     (e.features->bmi2 ? "" : " without BMI2"));
        const std::array<std::string, 6> got = {laneNames(p.md5),       laneNames(p.ripemd128),
                                                laneNames(p.ripemd160), laneNames(p.sha1),
                                                laneNames(p.sha256),    laneNames(p.sha512)};
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i], e.md5Ripemd128Ripemd160Sha1Sha256Sha512[i]) << "algorithm " << i;
        }
    }
}

}  // namespace
}  // namespace kelvask
