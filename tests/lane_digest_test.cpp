// The job manager over the lane kernels: every input's digest equals the
// engine's one-shot digest, whatever the sizes, their mix and the lanes,
// through the portable lanes on any processor and through every lane kernel
// this processor has, at every instruction-set level.

#include "digest/lane_digest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "digest/cpu_dispatch.h"
#include "digest/md5.h"
#include "digest/ripemd128.h"
#include "digest/ripemd160.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"

namespace kelvask {
namespace {

struct Algorithm {
    LaneAlgorithm lanes;
    const char* name;
    DigestFunction oneShot;
    // Its lane forms: one of the two, by the width of its words.
    LaneChoice<LaneRun32> LanePaths::*choice32;
    LaneChoice<LaneRun64> LanePaths::*choice64;
};

const Algorithm algorithms[] = {
    {LaneAlgorithm::md5, "md5", md5::digest, &LanePaths::md5, nullptr},
    {LaneAlgorithm::ripemd128, "ripemd128", ripemd128::digest, &LanePaths::ripemd128, nullptr},
    {LaneAlgorithm::ripemd160, "ripemd160", ripemd160::digest, &LanePaths::ripemd160, nullptr},
    {LaneAlgorithm::sha1, "sha1", sha1::digest, &LanePaths::sha1, nullptr},
    {LaneAlgorithm::sha256, "sha256", sha256::digest, &LanePaths::sha256, nullptr},
    {LaneAlgorithm::sha384, "sha384", sha384::digest, nullptr, &LanePaths::sha512},
    {LaneAlgorithm::sha512, "sha512", sha512::digest, nullptr, &LanePaths::sha512},
};

// Sizes: every one across the first blocks, each block boundary give or take
// one (64 and 128), inputs of many blocks, mixed so that lanes end at
// different times and take new inputs, and one long input that is still
// going while the short ones come and go.
std::vector<std::size_t> jobSizes() {
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 300; ++size) sizes.push_back(size);
    for (const std::size_t boundary : {384u, 448u, 512u, 640u, 1024u, 1100u}) {
        for (const std::size_t size : {boundary - 1, boundary, boundary + 1}) sizes.push_back(size);
    }
    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i)
        sizes.push_back(std::uniform_int_distribution<std::size_t>(0, 9000)(random));
    sizes.insert(sizes.begin() + 5, 200000);
    return sizes;
}

struct Inputs {
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<LaneJob> jobs;
    std::vector<DigestWords> results;
};

Inputs makeInputs() {
    Inputs in;
    std::mt19937 random(11);
    for (const std::size_t size : jobSizes()) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        in.data.push_back(std::move(bytes));
    }
    in.results.resize(in.data.size());
    for (std::size_t i = 0; i < in.data.size(); ++i) {
        in.jobs.push_back(
            {in.data[i].empty() ? nullptr : in.data[i].data(), in.data[i].size(), &in.results[i]});
    }
    return in;
}

void expectOneShotDigests(const Algorithm& algorithm, const Inputs& in, const std::string& what) {
    for (std::size_t i = 0; i < in.data.size(); ++i) {
        const DigestWords expected =
            algorithm.oneShot(in.data[i].empty() ? nullptr : in.data[i].data(), in.data[i].size());
        const DigestWords& got = in.results[i];
        ASSERT_EQ(got.count, expected.count) << what;
        for (std::uint32_t w = 0; w < expected.count; ++w) {
            ASSERT_EQ(got.words[w], expected.words[w])
                << what << ", input of " << in.data[i].size() << " bytes, word " << w;
        }
    }
}

template <class Run>
void checkPath(const Algorithm& algorithm, const LanePath<Run>& path, const std::string& what) {
    if (path.run == nullptr) return;
    Inputs in = makeInputs();
    ASSERT_TRUE(digestInLanesWith(algorithm.lanes, path, in.jobs.data(), in.jobs.size())) << what;
    expectOneShotDigests(algorithm, in, what + " " + path.name + " x" + std::to_string(path.lanes));
    // Fewer inputs than lanes: idle lanes from the start.
    Inputs few = makeInputs();
    ASSERT_TRUE(digestInLanesWith(algorithm.lanes, path, few.jobs.data() + 290, 3)) << what;
    for (std::size_t i = 290; i < 293; ++i) {
        const DigestWords expected = algorithm.oneShot(few.data[i].data(), few.data[i].size());
        EXPECT_EQ(few.results[i].words[0], expected.words[0]) << what << ", three inputs";
    }
}

TEST(LaneDigest, PortableLanesGiveTheOneShotDigests) {
    for (const Algorithm& algorithm : algorithms) {
        if (algorithm.choice64 != nullptr) {
            for (const unsigned lanes : {4u, 8u}) {
                checkPath(algorithm, portableLanes64(lanes), algorithm.name);
            }
        } else {
            for (const unsigned lanes : {4u, 8u, 16u}) {
                checkPath(algorithm, portableLanes32(algorithm.lanes, lanes), algorithm.name);
            }
        }
    }
}

TEST(LaneDigest, EveryLaneKernelGivesTheOneShotDigestsAtEveryLevel) {
    for (const IsaLevel level :
         {IsaLevel::portable, IsaLevel::sse4, IsaLevel::avx2, IsaLevel::avx512}) {
        if (!forceIsaLevel(level)) continue;
        const LanePaths& paths = lanePaths();
        const std::string at = std::string(" at ") + isaLevelName(level);
        for (const Algorithm& algorithm : algorithms) {
            const std::string what = algorithm.name + at;
            if (algorithm.choice64 != nullptr) {
                checkPath(algorithm, (paths.*algorithm.choice64).wide, what);
                checkPath(algorithm, (paths.*algorithm.choice64).narrow, what);
            } else {
                checkPath(algorithm, (paths.*algorithm.choice32).wide, what);
                checkPath(algorithm, (paths.*algorithm.choice32).narrow, what);
            }
        }
    }
    restoreDefaultPaths();
}

}  // namespace
}  // namespace kelvask
