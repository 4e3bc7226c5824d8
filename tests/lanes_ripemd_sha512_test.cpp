// The lane kernels of RIPEMD-128, RIPEMD-160 and SHA-512 (run by SHA-384 too)
// against the single-stream portable engines: every lane must end where its
// own stream, compressed alone from the same state, ends. Also built into the
// 32-bit Windows tests, where the kernels have eight vector registers.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"
#include "digest/lanes.h"
#include "digest/sha512_common.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

template <class Word>
using PortableRun = void (*)(Word* state, const std::uint8_t* blocks, std::size_t count);
template <class Word>
using LaneRun = void (*)(Word* words, const std::uint8_t* const* blocks, std::size_t count);

template <class Word>
struct LaneCase {
    const char* name;
    LaneChoice<LaneRun<Word>> LanePaths::*member;
    PortableRun<Word> portable;
    std::size_t blockSize;
    std::vector<Word> initial;  // the algorithm's initial state
};

const LaneCase<std::uint32_t> cases32[] = {
    {"RIPEMD-128",
     &LanePaths::ripemd128,
     ripemd128::compressBlocksPortable,
     64,
     {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476}},
    {"RIPEMD-160",
     &LanePaths::ripemd160,
     ripemd160::compressBlocksPortable,
     64,
     {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}},
};

#if defined(__i386__)
// 32-bit x86 has no 64-bit portable compression: its MMX engines digest whole
// messages only. The single-stream AVX-512 kernel, which
// tests/sha512_levels_test.cpp holds to them, stands in where there is one.
bool haveSha512Reference() {
    return cpuFeatures().avx512;
}
void sha512Reference(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) {
    x86::sha512CompressBlocksAvx512(state, blocks, count);
}
#else
bool haveSha512Reference() {
    return true;
}
void sha512Reference(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) {
    sha512::compressBlocksPortable(state, blocks, count);
}
#endif

const LaneCase<std::uint64_t> cases64[] = {
    {"SHA-384", &LanePaths::sha512, sha512Reference, 128,
     std::vector<std::uint64_t>(sha512common::Sha384Variant::initialHash.begin(),
                                sha512common::Sha384Variant::initialHash.end())},
    {"SHA-512", &LanePaths::sha512, sha512Reference, 128,
     std::vector<std::uint64_t>(sha512common::Sha512Variant::initialHash.begin(),
                                sha512common::Sha512Variant::initialHash.end())},
};

// One long run besides the short ones: the chaining state must carry from
// block to block in every lane.
const std::size_t counts[] = {1, 2, 3, 19};

template <class Word>
Word randomWord(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<Word>(state * 0x2545F4914F6CDD1Dull);
}

// Runs the kernel once over `count` blocks per lane. Every third lane starts
// from the initial state, the others from random states; each lane's blocks
// are random and sit at their own offset in a buffer of their own, exactly as
// long as they are (so that the sanitizer sees any read past them).
template <class Word>
void checkLanes(const LaneCase<Word>& c, const LanePath<LaneRun<Word>>& path, std::size_t count,
                std::uint64_t seed) {
    const unsigned lanes = path.lanes;
    ASSERT_GE(lanes, 1u);
    ASSERT_LE(lanes, maxLanes);
    const std::size_t n = c.initial.size();
    std::uint64_t random = seed * 0x9E3779B97F4A7C15ull + 1;

    std::vector<std::vector<Word>> start(lanes, c.initial);
    for (unsigned l = 0; l < lanes; ++l) {
        if (l % 3 != 0) {
            for (Word& w : start[l]) w = randomWord<Word>(random);
        }
    }
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<const std::uint8_t*> blocks;
    for (unsigned l = 0; l < lanes; ++l) {
        const std::size_t offset = (l * 5) % 17;
        buffers.push_back(test::randomBytes(offset + count * c.blockSize, seed * 131 + l));
    }
    for (unsigned l = 0; l < lanes; ++l) blocks.push_back(buffers[l].data() + (l * 5) % 17);

    std::vector<Word> words(n * lanes);
    for (unsigned l = 0; l < lanes; ++l) {
        for (std::size_t w = 0; w < n; ++w) words[w * lanes + l] = start[l][w];
    }
    path.run(words.data(), blocks.data(), count);

    for (unsigned l = 0; l < lanes; ++l) {
        std::vector<Word> expected = start[l];
        c.portable(expected.data(), blocks[l], count);
        std::vector<Word> got(n);
        for (std::size_t w = 0; w < n; ++w) got[w] = words[w * lanes + l];
        EXPECT_EQ(got, expected) << c.name << " " << path.name << " lane " << l << " of " << lanes
                                 << ", " << count << " blocks";
    }
}

template <class Word>
void checkEveryPath(const LaneCase<Word>& c, const LanePaths& paths) {
    const LaneChoice<LaneRun<Word>>& choice = paths.*c.member;
    for (const LanePath<LaneRun<Word>>* path : {&choice.wide, &choice.narrow}) {
        if (path->run == nullptr) continue;
        for (std::size_t count : counts) checkLanes(c, *path, count, count);
    }
}

class RipemdSha512Lanes : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(RipemdSha512Lanes, EveryLaneMatchesItsOwnStream) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    for (const auto& c : cases32) checkEveryPath(c, lanePaths());
    if (!haveSha512Reference()) {
        std::printf("SHA-512 lanes not checked: no single-stream compression to compare with\n");
        return;
    }
    for (const auto& c : cases64) checkEveryPath(c, lanePaths());
}

INSTANTIATE_TEST_SUITE_P(Levels, RipemdSha512Lanes, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

// The test above runs what the dispatch chooses; this makes sure that over
// all the levels it chooses every kernel this processor can run.
TEST(RipemdSha512Lanes, EveryKernelIsChosenAtSomeLevel) {
    std::set<std::string> chosen;
    auto note = [&](const char* algorithm, const auto& choice) {
        for (const auto* path : {&choice.wide, &choice.narrow}) {
            if (path->run == nullptr) continue;
            chosen.insert(std::string(algorithm) + " " + path->name + " x" +
                          std::to_string(path->lanes));
        }
    };
    for (IsaLevel level : test::allLevels) {
        const test::ForcedPaths forced(level);
        if (!forced.active()) continue;
        note("RIPEMD-128", lanePaths().ripemd128);
        note("RIPEMD-160", lanePaths().ripemd160);
        note("SHA-512", lanePaths().sha512);
    }
    std::set<std::string> expected;
    if (cpuFeatures().avx2) {
        expected.insert({"RIPEMD-128 avx2 x8", "RIPEMD-160 avx2 x8", "SHA-512 avx2 x4"});
    }
    if (cpuFeatures().avx512) {
        expected.insert({"RIPEMD-128 avx512 x16", "RIPEMD-160 avx512 x16", "SHA-512 avx512 x8"});
    }
    EXPECT_EQ(chosen, expected);
}

}  // namespace
}  // namespace kelvask
