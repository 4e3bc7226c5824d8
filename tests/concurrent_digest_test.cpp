// Several threads digesting different inputs at once, with every engine, in
// one call and in windows (two runs interleaved on separate contexts per
// thread), on each instruction-set level this processor has. Every result must
// be what the same digest gives on one thread: working storage shared between
// calls (a schedule, a tail buffer, a carry, a chosen engine) mixes them up.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest/sha512_mmx.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

struct Engine {
    std::string name;
    DigestFunction digest;
    const WindowedDigest* windowed;
};

std::vector<Engine> allEngines() {
    std::vector<Engine> out;
    for (const AlgorithmEntry& entry : algorithmTable) {
        out.push_back({entry.displayName, entry.digest, entry.windowed});
    }
#if defined(KELVASK_HAVE_SHA512_MMX)
    // 32-bit x86's own path, checked on every build that has it.
    out.push_back({"SHA-384 (MMX)", sha384mmx::digest, &sha384mmx::windowed});
    out.push_back({"SHA-512 (MMX)", sha512mmx::digest, &sha512mmx::windowed});
#endif
    return out;
}

bool sameWords(const DigestWords& a, const DigestWords& b) {
    return a.count == b.count && std::memcmp(a.words, b.words, a.count * sizeof a.words[0]) == 0;
}

constexpr int threadCount = 4;
constexpr int rounds = 4;

// Each thread has two inputs of its own: sizes of their own too, so that
// their tails, block counts and length fields differ.
struct Input {
    std::vector<std::uint8_t> bytes;
    std::vector<DigestWords> expected;  // per engine, from one thread
};

enum class Way { oneCall, firstInWindows, secondInWindows };

struct Mismatch {
    std::size_t engine;
    Way way;
    int input;
    DigestWords got;
};

// Both of a thread's inputs fed a window at a time, alternately, each on its
// own context; then each finished.
void digestPairInWindows(const WindowedDigest& windowed, const Input& first, const Input& second,
                         DigestWords& firstWords, DigestWords& secondWords) {
    const std::size_t window = (1000 / windowed.blockSize) * windowed.blockSize;
    DigestContext contexts[2];
    const Input* inputs[2] = {&first, &second};
    std::size_t offsets[2] = {0, 0};
    windowed.begin(contexts[0]);
    windowed.begin(contexts[1]);
    for (bool fed = true; fed;) {
        fed = false;
        for (int i = 0; i < 2; ++i) {
            const std::vector<std::uint8_t>& bytes = inputs[i]->bytes;
            if (bytes.size() - offsets[i] > window) {
                windowed.feed(contexts[i], bytes.data() + offsets[i], window);
                offsets[i] += window;
                fed = true;
            }
        }
    }
    firstWords = windowed.finish(contexts[0], first.bytes.data() + offsets[0],
                                 first.bytes.size() - offsets[0], first.bytes.size());
    secondWords = windowed.finish(contexts[1], second.bytes.data() + offsets[1],
                                  second.bytes.size() - offsets[1], second.bytes.size());
}

// Holds each thread until all have arrived. (std::barrier of libstdc++ 12
// hung now and then in the mingw-w64 build under Wine.)
class InStep {
  public:
    explicit InStep(int count) : count_(count) {}

    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned generation = generation_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++generation_;
            allArrived_.notify_all();
            return;
        }
        allArrived_.wait(lock, [&] { return generation_ != generation; });
    }

  private:
    const int count_;
    int arrived_ = 0;
    unsigned generation_ = 0;
    std::mutex mutex_;
    std::condition_variable allArrived_;
};

class ConcurrentDigests : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(ConcurrentDigests, EveryEngineOnSeveralThreadsAtOnce) {
    // The level is chosen before any thread starts and kept until all end.
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    const std::vector<Engine> engines = allEngines();

    std::vector<Input> inputs(2 * threadCount);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].bytes = test::randomBytes(8000 + 1531 * i, 600 + i);
        for (const Engine& engine : engines) {
            inputs[i].expected.push_back(
                engine.digest(inputs[i].bytes.data(), inputs[i].bytes.size()));
        }
    }

    // Threads only record; the checks run on this thread. They take the
    // engines in step, so that whether they run side by side or take turns on
    // one processor, a thread that stops inside a digest gives way to others
    // in the same engine.
    std::vector<std::vector<Mismatch>> mismatches(threadCount);
    InStep inStep(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            const Input& first = inputs[2 * t];
            const Input& second = inputs[2 * t + 1];
            for (std::size_t e = 0; e < engines.size(); ++e) {
                const Engine& engine = engines[e];
                inStep.arriveAndWait();
                for (int round = 0; round < rounds; ++round) {
                    const DigestWords once = engine.digest(first.bytes.data(), first.bytes.size());
                    if (!sameWords(once, first.expected[e])) {
                        mismatches[t].push_back({e, Way::oneCall, 2 * t, once});
                    }
                    DigestWords firstWords{};
                    DigestWords secondWords{};
                    digestPairInWindows(*engine.windowed, first, second, firstWords, secondWords);
                    if (!sameWords(firstWords, first.expected[e])) {
                        mismatches[t].push_back({e, Way::firstInWindows, 2 * t, firstWords});
                    }
                    if (!sameWords(secondWords, second.expected[e])) {
                        mismatches[t].push_back({e, Way::secondInWindows, 2 * t + 1, secondWords});
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const char* const wayNames[] = {"in one call", "in windows (first run)",
                                    "in windows (second run)"};
    for (int t = 0; t < threadCount; ++t) {
        for (const Mismatch& m : mismatches[t]) {
            ADD_FAILURE() << engines[m.engine].name << " " << wayNames[static_cast<int>(m.way)]
                          << " on thread " << t << ": " << test::wordsHex(m.got) << ", expected "
                          << test::wordsHex(inputs[m.input].expected[m.engine]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ConcurrentDigests, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

}  // namespace
}  // namespace kelvask
