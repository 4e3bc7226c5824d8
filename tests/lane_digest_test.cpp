// The job manager over the lane kernels: every input's digest equals the
// engine's one-shot digest, whatever the sizes, their mix and the lanes,
// through the portable lanes on any processor and through every lane kernel
// this processor has, at every instruction-set level, as streams end, move
// between kernels and are given up; and the cost model's picks. Also built
// into the 32-bit Windows tests.

#include "digest/lane_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "digest/cpu_dispatch.h"
#include "digest/md5.h"
#include "digest/ripemd128.h"
#include "digest/ripemd160.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha512.h"
#include "digest_test_support.h"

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
            // As the dispatch sets them up for all of them at once: hundreds,
            // far more than any kernel's lanes.
            Inputs in = makeInputs();
            if (digestInLanes(algorithm.lanes, in.jobs.data(), in.jobs.size()))
                expectOneShotDigests(algorithm, in, what + ", all at once");
        }
    }
    restoreDefaultPaths();
}

// Every input fed a window at a time, as a worker feeds large inputs: the
// windows of random whole blocks, the last one the input's rest; a stream
// that ends takes the next input at once.
void streamInputs(LaneStreams& streams, Inputs& in, std::size_t block, std::mt19937& random) {
    const unsigned capacity = streams.capacity();
    std::vector<std::size_t> of(capacity);
    std::vector<std::size_t> offset(capacity);
    std::size_t next = 0;
    for (bool running = true; running;) {
        running = false;
        for (unsigned id = 0; id < capacity; ++id) {
            if (streams.status(id) == LaneStreams::Status::ended)
                in.results[of[id]] = streams.take(id);
            if (streams.status(id) == LaneStreams::Status::free && next < in.data.size()) {
                of[id] = next++;
                offset[id] = 0;
                streams.add(id, in.data[of[id]].size());
            }
            if (streams.status(id) == LaneStreams::Status::hungry) {
                const std::vector<std::uint8_t>& data = in.data[of[id]];
                const std::size_t window =
                    block * std::uniform_int_distribution<std::size_t>(1, 40)(random);
                const std::size_t length = std::min(window, data.size() - offset[id]);
                streams.feed(id, data.data() + offset[id], length);
                offset[id] += length;
            }
            running = running || streams.status(id) != LaneStreams::Status::free;
        }
        streams.run();
    }
}

TEST(LaneStreams, InputsFedInWindowsGiveTheOneShotDigestsOnEveryKernelAndAsTheyMoveBetweenThem) {
    std::mt19937 random(5);
    for (const IsaLevel level :
         {IsaLevel::portable, IsaLevel::sse4, IsaLevel::avx2, IsaLevel::avx512}) {
        if (!forceIsaLevel(level)) continue;
        const LanePaths& paths = lanePaths();
        for (const Algorithm& algorithm : algorithms) {
            const std::string what = std::string(algorithm.name) + " at " + isaLevelName(level);
            const std::size_t block = algorithm.choice64 != nullptr ? 128 : 64;
            // As the dispatch sets them up for that many streams: as inputs
            // run out, the last ones move to fewer lanes or run on their own.
            for (const std::size_t expected : {16u, 5u, 1u}) {
                LaneStreams streams;
                if (!streams.start(algorithm.lanes, expected)) continue;
                Inputs in = makeInputs();
                streamInputs(streams, in, block, random);
                expectOneShotDigests(algorithm, in, what + ", " + std::to_string(expected));
            }
            // Each kernel alone, the portable one too.
            const auto alone = [&](const auto& path) {
                LaneStreams streams;
                if (!streams.startWith(algorithm.lanes, path)) return;
                Inputs in = makeInputs();
                streamInputs(streams, in, block, random);
                expectOneShotDigests(algorithm, in, what + ", " + path.name);
            };
            if (algorithm.choice64 != nullptr) {
                alone((paths.*algorithm.choice64).wide);
                alone((paths.*algorithm.choice64).narrow);
                alone(portableLanes64(4));
            } else {
                alone((paths.*algorithm.choice32).wide);
                alone((paths.*algorithm.choice32).narrow);
                alone(portableLanes32(algorithm.lanes, 8));
            }
        }
    }
    restoreDefaultPaths();
}

unsigned lanesOf(const LaneRates& rates, LaneForm form) {
    return form == LaneForm::wide     ? rates.wideLanes
           : form == LaneForm::narrow ? rates.narrowLanes
                                      : 0;
}

// Inputs that end one after another (input i is i windows of two blocks and
// a few bytes; input 0 is empty), every hungry stream fed a window before
// each run, so that the streams under way fall one by one from the capacity
// to none: after each run the streams must be in the kernel the cost model
// picks for as many as were under way, and on the way down they must reach
// each kernel it picks. Some are given up: input 3 as soon as it begins, 6
// fed but not yet run, 9 halfway, and 1 ended but not taken; their ids take
// the next inputs, in whatever kernel the rest have come down to.
TEST(LaneStreams, StreamsEndingOneAfterAnotherMoveToTheKernelTheCostModelPicksAndKeepTheirDigests) {
    std::map<std::pair<LaneAlgorithm, std::size_t>, DigestWords> reference;
    ASSERT_TRUE(forceIsaLevel(IsaLevel::portable));
    const auto sizeOf = [](const Algorithm& algorithm, std::size_t i) {
        const std::size_t block = algorithm.choice64 != nullptr ? 128 : 64;
        return i * 2 * block + (i * 37) % block;
    };
    const std::vector<std::uint8_t> data = test::randomBytes(40 * 256, 3);
    for (const Algorithm& algorithm : algorithms) {
        for (std::size_t i = 0; i < maxLanes + 4; ++i)
            reference[{algorithm.lanes, i}] = algorithm.oneShot(data.data(), sizeOf(algorithm, i));
    }
    for (const IsaLevel level :
         {IsaLevel::portable, IsaLevel::sse4, IsaLevel::avx2, IsaLevel::avx512}) {
        if (!forceIsaLevel(level)) continue;
        for (const Algorithm& algorithm : algorithms) {
            const std::string what = std::string(algorithm.name) + " at " + isaLevelName(level);
            SCOPED_TRACE(what);
            LaneStreams streams;
            if (!streams.start(algorithm.lanes, maxLanes)) continue;
            const LaneRates& rates = streams.rates();
            const unsigned capacity = streams.capacity();
            const std::size_t block = algorithm.choice64 != nullptr ? 128 : 64;
            const std::size_t inputs = capacity + 4;
            std::vector<unsigned> of(capacity);
            std::vector<std::size_t> offset(capacity);
            std::set<unsigned> seen;
            std::size_t next = 0;
            unsigned digests = 0;
            for (;;) {
                for (unsigned id = 0; id < capacity; ++id) {
                    using Status = LaneStreams::Status;
                    if (streams.status(id) == Status::ended) {
                        if (of[id] == 1) {
                            streams.drop(id);
                        } else {
                            const DigestWords got = streams.take(id);
                            const DigestWords& expected = reference[{algorithm.lanes, of[id]}];
                            ASSERT_EQ(got.count, expected.count);
                            for (std::uint32_t w = 0; w < got.count; ++w)
                                ASSERT_EQ(got.words[w], expected.words[w]) << "input " << of[id];
                            ++digests;
                        }
                    }
                    if (streams.status(id) == Status::free && next < inputs) {
                        of[id] = static_cast<unsigned>(next++);
                        offset[id] = 0;
                        streams.add(id, sizeOf(algorithm, of[id]));
                        if (of[id] == 3) streams.drop(id);
                    }
                    if (streams.status(id) != Status::hungry) continue;
                    if (of[id] == 9 && offset[id] == 3 * 2 * block) {
                        streams.drop(id);
                        continue;
                    }
                    const std::size_t length =
                        std::min(2 * block, sizeOf(algorithm, of[id]) - offset[id]);
                    streams.feed(id, data.data() + offset[id], length);
                    offset[id] += length;
                    if (of[id] == 6 && offset[id] == 2 * 2 * block) streams.drop(id);
                }
                unsigned running = 0;
                for (unsigned id = 0; id < capacity; ++id) {
                    const LaneStreams::Status status = streams.status(id);
                    running += status == LaneStreams::Status::hungry ||
                               status == LaneStreams::Status::ready;
                }
                if (running == 0 && next == inputs) break;
                streams.run();
                if (running == 0) continue;
                ASSERT_EQ(streams.lanes(), lanesOf(rates, soonestForm(rates, running, true)))
                    << running << " under way";
                seen.insert(streams.lanes());
            }
            EXPECT_EQ(digests, inputs - (inputs > 9 ? 4 : 3));
            for (unsigned running = 1; running < capacity; ++running)
                EXPECT_EQ(seen.count(lanesOf(rates, soonestForm(rates, running, true))), 1u)
                    << "the kernel for " << running << " never reached";
        }
    }
    restoreDefaultPaths();
}

// The cost model at each stream count, over rates as in the dispatch's table
// for x86-64 at the AVX-512 level (SHA-1; SHA-256 with the SHA extensions;
// MD5, whose wide kernel ends a round sooner than its narrow one), and for
// SHA-512 on 32-bit x86 at the AVX2 level, where the manager has no single
// stream of its own and one kernel is both. The picks for 1, 2, 3, ...
// streams: S one at a time, N narrow, W wide.
TEST(LaneCostModel, PicksTheWayThatDigestsTheStreamsSoonestAtEachCount) {
    const LaneRates sha1{1860, 8, 4850, 16, 6690};
    const LaneRates sha256{1700, 8, 2860, 16, 3560};
    const LaneRates md5{820, 8, 3710, 16, 11100};
    const LaneRates sha512{0, 4, 550, 4, 550};
    const struct {
        const char* what;
        const LaneRates& rates;
        bool underWay;
        const char* picks;
    } cases[] = {
        // 9 to begin: 8 in the narrow kernel, the 9th then alone.
        {"sha1", sha1, false, "SSSNNNNNNWWWWWWWW"},
        // 9 under way cannot wait for a second round.
        {"sha1", sha1, true, "SSSNNNNNWWWWWWWW"},
        {"sha256", sha256, false, "SSSSNNNNNNWWWWWWW"},
        {"sha256", sha256, true, "SSSSNNNNWWWWWWWW"},
        {"md5", md5, false, "SWWWWWWWWWWWWWWWW"},
        {"sha512", sha512, false, "NNNNNNNNN"},
        {"sha512", sha512, true, "NNNN"},
    };
    const auto letter = [](LaneForm form) {
        return form == LaneForm::wide ? 'W' : form == LaneForm::narrow ? 'N' : 'S';
    };
    for (const auto& c : cases) {
        std::string picks;
        for (std::size_t streams = 1; streams <= std::strlen(c.picks); ++streams)
            picks += letter(soonestForm(c.rates, streams, c.underWay));
        EXPECT_EQ(picks, c.picks) << c.what << (c.underWay ? " under way" : " to begin");
    }
    // None, far more than any kernel's lanes, and no kernel at all.
    EXPECT_EQ(soonestForm(sha1, 0, false), LaneForm::single);
    EXPECT_EQ(soonestForm(sha1, 992, false), LaneForm::wide);
    EXPECT_EQ(soonestForm({800, 0, 0, 0, 0}, 16, false), LaneForm::single);
}

#ifndef NDEBUG
// A stream used against its states would give a wrong digest without a word;
// in the tests' builds it ends the process naming the fault.
TEST(LaneStreamsDeathTest, AStreamUsedAgainstItsStatesEndsTheProcessNamingTheFault) {
    static const std::uint8_t data[256] = {};
    const struct {
        void (*misuse)(LaneStreams&);
        const char* fault;
    } cases[] = {
        {[](LaneStreams& s) {
             s.add(0, 64);
             s.feed(0, data, 128);
         },
         "fed no more than its input"},
        {[](LaneStreams& s) {
             s.add(0, 200);
             s.feed(0, data, 100);
         },
         "before the last is whole"},
        {[](LaneStreams& s) {
             s.add(0, 256);
             s.feed(0, data, 64);
             s.feed(0, data, 64);
         },
         "fed only while hungry"},
        {[](LaneStreams& s) {
             s.add(0, 64);
             s.add(0, 64);
         },
         "begins an input only when free"},
        {[](LaneStreams& s) {
             s.add(0, 64);
             s.take(0);
         },
         "taken only from an ended stream"},
        {[](LaneStreams& s) { s.add(s.capacity(), 64); }, "below the capacity"},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                LaneStreams streams;
                streams.startWith(LaneAlgorithm::md5, portableLanes32(LaneAlgorithm::md5, 4));
                c.misuse(streams);
            },
            c.fault);
    }
}
#endif

// Fewer streams than lanes pay for are digested one at a time by the caller;
// a kernel's worth is taken.
TEST(LaneStreams, LanesAreTakenOnlyWhereTheyPay) {
    LaneStreams streams;
    EXPECT_FALSE(streams.start(LaneAlgorithm::none, 16));
    const LanePaths& paths = lanePaths();
    if (paths.md5.wide.run == nullptr) GTEST_SKIP() << "no lanes on this processor";
    EXPECT_TRUE(streams.start(LaneAlgorithm::md5, paths.md5.wide.lanes));
    EXPECT_EQ(streams.capacity(), paths.md5.wide.lanes);
    EXPECT_FALSE(streams.start(LaneAlgorithm::md5, 1));
}

}  // namespace
}  // namespace kelvask
