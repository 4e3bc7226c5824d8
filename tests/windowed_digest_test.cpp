// Every algorithm fed in successive windows gives what one call over the
// whole range gives, whatever the window and wherever the rest falls.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/algorithms/algorithm_table.h"
#include "digest/sha512_mmx.h"
#include "digest_test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVASK_TEST_ASAN 1
#endif

namespace kelvask {
namespace {

std::string hexOf(const AlgorithmEntry& entry, const DigestWords& words) {
    char text[129];
    const std::size_t length = entry.renderDigest(words, text);
    return std::string(text, length);
}

// Feeds `window` bytes at a time while more than `window` remain, then
// finishes with the rest.
DigestWords digestInWindows(const WindowedDigest& windowed, DigestContext& context,
                            const std::uint8_t* data, std::size_t size, std::size_t window) {
    windowed.begin(context);
    std::size_t offset = 0;
    for (; size - offset > window; offset += window) windowed.feed(context, data + offset, window);
    return windowed.finish(context, data + offset, size - offset, size);
}

TEST(WindowedDigest, EqualsOneCallForEveryAlgorithm) {
    // One byte in: the windows start off any alignment the mapping could give.
    const std::vector<std::uint8_t> buffer = test::randomBytes(70001, 10);
    const std::uint8_t* data = buffer.data() + 1;
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 4113, 70000};
    DigestContext context;
    for (const AlgorithmEntry& entry : algorithmTable) {
        const WindowedDigest& windowed = *entry.windowed;
        ASSERT_NE(windowed.blockSize, 0u);
        for (const std::size_t size : sizes) {
            const std::string expected = hexOf(entry, entry.digest(size ? data : nullptr, size));
            // A window of one block, of a few, of many, and one that leaves the
            // whole range, whole blocks included, to finish.
            for (const std::size_t blocks : {1u, 3u, 64u, 2000u}) {
                const std::size_t window = blocks * windowed.blockSize;
                EXPECT_EQ(hexOf(entry, digestInWindows(windowed, context, data, size, window)),
                          expected)
                    << entry.displayName << " size " << size << " window " << window;
            }
        }
    }
}

TEST(WindowedDigest, ARunStartsAfresh) {
    const std::vector<std::uint8_t> first = test::randomBytes(1000, 11);
    const std::vector<std::uint8_t> second = test::randomBytes(300, 12);
    DigestContext context;
    for (const AlgorithmEntry& entry : algorithmTable) {
        const WindowedDigest& windowed = *entry.windowed;
        // A run abandoned halfway must not reach the next one on its context.
        windowed.begin(context);
        windowed.feed(context, first.data(), windowed.blockSize);
        EXPECT_EQ(
            hexOf(entry, digestInWindows(windowed, context, second.data(), second.size(), 128)),
            hexOf(entry, entry.digest(second.data(), second.size())))
            << entry.displayName;
    }
}

#if defined(KELVASK_HAVE_SHA512_MMX)
TEST(WindowedDigest, MmxEnginesLeaveFloatingPointUsableBetweenWindows) {
    const std::vector<std::uint8_t> data = test::randomBytes(5000, 13);
    const AlgorithmEntry& sha384 = test::entryFor("sha384");
    const AlgorithmEntry& sha512 = test::entryFor("sha512");
    struct Engine {
        const WindowedDigest* windowed;
        DigestFunction digest;
        const AlgorithmEntry* entry;
    };
    for (const Engine& engine : {Engine{&sha384mmx::windowed, sha384mmx::digest, &sha384},
                                 Engine{&sha512mmx::windowed, sha512mmx::digest, &sha512}}) {
        const auto& [windowed, digest, entry] = engine;
        DigestContext context;
        windowed->begin(context);
        std::size_t offset = 0;
        for (; data.size() - offset > 256; offset += 256) {
            windowed->feed(context, data.data() + offset, 256);
            // x87 arithmetic fails while the MMX state is left in use (a
            // check that bites where the intrinsics run on the MMX unit:
            // 32-bit x86).
            volatile long double half = 0.5L;
            ASSERT_EQ(half * 6.0L, 3.0L) << entry->displayName;
        }
        const DigestWords words =
            windowed->finish(context, data.data() + offset, data.size() - offset, data.size());
        EXPECT_EQ(hexOf(*entry, words), hexOf(*entry, digest(data.data(), data.size())));
    }
}
#endif

// The length field counts all that was fed: past 4 GiB here, which a 32-bit
// program reaches only through windows. Expected values from Python's hashlib
// and zlib over the same bytes.
TEST(WindowedDigest, TotalSizeBeyond4GiB) {
#if defined(KELVASK_TEST_ASAN)
    GTEST_SKIP() << "4 GiB through the unoptimised build takes too long";
#endif
    std::vector<std::uint8_t> pattern(1 << 20);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    struct Case {
        const AlgorithmEntry* entry;
        const char* expected;
    };
    const Case cases[] = {
        {&test::entryFor("crc32"), "F17F6DF3"},
        {&test::entryFor("sha256"),
         "3E25452BD138BFF3254423F10E68D157036F8F2BFB82D7CFD6DAB7A870BABB01"},
    };
    for (const Case& c : cases) {
        const WindowedDigest& windowed = *c.entry->windowed;
        DigestContext context;
        windowed.begin(context);
        for (int i = 0; i < 4096; ++i) windowed.feed(context, pattern.data(), pattern.size());
        const std::uint64_t total = (std::uint64_t{1} << 32) + 3;
        EXPECT_EQ(hexOf(*c.entry, windowed.finish(context, pattern.data(), 3, total)), c.expected)
            << c.entry->displayName;
    }
}

}  // namespace
}  // namespace kelvask
