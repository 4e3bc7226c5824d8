// SHA-384 and SHA-512 on every level this processor has against the MMX
// engines, which tests/sha512_paths_test.cpp checks against OpenSSL: on a
// 32-bit build, where no peer library is at hand, this is the differential
// test of the kernels the Windows program can take.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/sha512.h"
#include "digest/sha512_mmx.h"
#include "digest_test_support.h"

#if defined(KELVASK_HAVE_SHA512_MMX)

namespace kelvask {
namespace {

class Sha512Levels : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(Sha512Levels, AgreeWithTheMmxEnginesAtEverySize) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    const std::vector<std::uint8_t> buffer = test::randomBytes((1 << 17) + 16, 384);
    std::vector<std::size_t> sizes;
    for (std::size_t size = 0; size <= 1100; ++size) sizes.push_back(size);
    for (std::size_t size : {4095u, 4096u + 112u, 65536u + 129u, 1u << 17}) sizes.push_back(size);
    for (std::size_t size : sizes) {
        const std::uint8_t* data = buffer.data() + size % 16;
        ASSERT_EQ(test::wordsHex(sha384::digest(data, size)),
                  test::wordsHex(sha384mmx::digest(data, size)))
            << "SHA-384 size " << size;
        ASSERT_EQ(test::wordsHex(sha512::digest(data, size)),
                  test::wordsHex(sha512mmx::digest(data, size)))
            << "SHA-512 size " << size;
        ASSERT_EQ(test::wordsHex(sha512_224::digest(data, size)),
                  test::wordsHex(sha512_224mmx::digest(data, size)))
            << "SHA-512/224 size " << size;
        ASSERT_EQ(test::wordsHex(sha512_256::digest(data, size)),
                  test::wordsHex(sha512_256mmx::digest(data, size)))
            << "SHA-512/256 size " << size;
    }
}

// A run in windows takes the level's engine as a one-call digest does (the
// large files of the Windows program go this way).
TEST_P(Sha512Levels, RunsInWindowsAgreeWithTheMmxEngines) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    const std::vector<std::uint8_t> buffer = test::randomBytes(1 << 17, 385);
    struct Pair {
        const char* name;
        const WindowedDigest* windowed;
        DigestFunction mmx;
    };
    for (const Pair& pair : {Pair{"SHA-384", &sha384::windowed, sha384mmx::digest},
                             Pair{"SHA-512", &sha512::windowed, sha512mmx::digest},
                             Pair{"SHA-512/224", &sha512_224::windowed, sha512_224mmx::digest},
                             Pair{"SHA-512/256", &sha512_256::windowed, sha512_256mmx::digest}}) {
        for (const std::size_t size : {0u, 112u, 1024u, 4096u + 112u, 1u << 17}) {
            const std::string expected = test::wordsHex(pair.mmx(buffer.data(), size));
            DigestContext context;
            pair.windowed->begin(context);
            std::size_t offset = 0;
            for (; size - offset > 1024; offset += 1024) {
                pair.windowed->feed(context, &buffer[offset], 1024);
            }
            EXPECT_EQ(test::wordsHex(pair.windowed->finish(context, buffer.data() + offset,
                                                           size - offset, size)),
                      expected)
                << pair.name << " size " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha512Levels, ::testing::ValuesIn(test::allLevels),
                         test::LevelName());

}  // namespace
}  // namespace kelvask

#endif
