// Both arithmetic paths of SHA-384/SHA-512 (the MMX one that 32-bit x86 runs
// and the plain 64-bit one) against each other and against OpenSSL.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "digest/sha512.h"
#include "digest/sha512_mmx.h"
#include "digest_oracles.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

enum Variant { v384, v512 };

std::string hexOf(DigestFunction digest, const std::uint8_t* data, std::size_t size) {
    return test::wordsHex(digest(data, size));
}

std::string opensslHex(Variant variant, const std::uint8_t* data, std::size_t size) {
    return test::opensslHex(variant == v384 ? EVP_sha384() : EVP_sha512(), data, size);
}

// On x86-64 the public functions are the 64-bit path.
DigestFunction wide(Variant variant) {
    return variant == v384 ? sha384::digest : sha512::digest;
}

#if defined(KELVASK_HAVE_SHA512_MMX)
DigestFunction mmx(Variant variant) {
    return variant == v384 ? sha384mmx::digest : sha512mmx::digest;
}
#define SKIP_WITHOUT_MMX()
#else
DigestFunction mmx(Variant variant) {
    return wide(variant);
}
#define SKIP_WITHOUT_MMX() GTEST_SKIP() << "MMX path is built on x86 only"
#endif

const char* nameOf(Variant variant) {
    return variant == v384 ? "SHA-384" : "SHA-512";
}

// Every addition of these depends on the carry between the 32-bit halves.
TEST(Sha512Paths, PublishedMessages) {
    SKIP_WITHOUT_MMX();
    const std::string messages[] = {
        "",
        "abc",
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
        "lmnopqrsmnopqrstnopqrstu",
        std::string(1000000, 'a'),
    };
    for (Variant variant : {v384, v512}) {
        for (const std::string& message : messages) {
            const auto* data = reinterpret_cast<const std::uint8_t*>(message.data());
            const std::string expected = opensslHex(variant, data, message.size());
            EXPECT_EQ(hexOf(mmx(variant), data, message.size()), expected)
                << nameOf(variant) << " size " << message.size();
            EXPECT_EQ(hexOf(wide(variant), data, message.size()), expected)
                << nameOf(variant) << " size " << message.size();
        }
        // The tool passes no address for an empty file.
        EXPECT_EQ(hexOf(mmx(variant), nullptr, 0), opensslHex(variant, nullptr, 0));
    }
}

TEST(Sha512Paths, EverySizeAcrossBlockAndTailBoundaries) {
    SKIP_WITHOUT_MMX();
    const std::vector<std::uint8_t> buffer = test::randomBytes(600 + 8, 512);
    for (Variant variant : {v384, v512}) {
        for (std::size_t offset : {0, 3}) {
            for (std::size_t size = 0; size <= 600; ++size) {
                const std::uint8_t* data = buffer.data() + offset;
                const std::string expected = opensslHex(variant, data, size);
                ASSERT_EQ(hexOf(mmx(variant), data, size), expected)
                    << nameOf(variant) << " size " << size << " offset " << offset;
                ASSERT_EQ(hexOf(wide(variant), data, size), expected)
                    << nameOf(variant) << " size " << size << " offset " << offset;
            }
        }
    }
}

TEST(Sha512Paths, LargerSizes) {
    SKIP_WITHOUT_MMX();
    const std::vector<std::uint8_t> buffer = test::randomBytes((1 << 20) + 8, 513);
    for (Variant variant : {v384, v512}) {
        for (std::size_t size : {1000u, 4096u + 111u, 65536u + 112u, 1u << 20}) {
            for (std::size_t offset : {0u, 5u}) {
                const std::uint8_t* data = buffer.data() + offset;
                ASSERT_EQ(hexOf(mmx(variant), data, size), opensslHex(variant, data, size))
                    << nameOf(variant) << " size " << size << " offset " << offset;
            }
        }
    }
}

// Calls alternate between the engines with sizes that leave different tails
// behind (two tail blocks, one, none read at all); each engine must still
// give what it gives on its own.
TEST(Sha512Paths, EnginesDoNotDisturbEachOther) {
    const std::vector<std::uint8_t> buffer = test::randomBytes(1024, 514);
    struct Call {
        Variant variant;
        bool onMmx;
        std::size_t size;
    };
    const Call calls[] = {
        {v512, false, 240}, {v384, false, 0},   {v512, false, 111}, {v384, false, 127},
        {v512, false, 0},   {v384, false, 300}, {v512, true, 240},  {v384, true, 0},
        {v512, true, 111},  {v384, true, 127},  {v512, false, 129}, {v512, true, 0},
        {v384, true, 300},  {v384, false, 1},   {v512, true, 1024}, {v384, false, 1024},
    };
    for (const Call& call : calls) {
#if !defined(KELVASK_HAVE_SHA512_MMX)
        if (call.onMmx) continue;
#endif
        const std::uint8_t* data = call.size == 0 ? nullptr : buffer.data();
        const DigestFunction digest = call.onMmx ? mmx(call.variant) : wide(call.variant);
        EXPECT_EQ(hexOf(digest, data, call.size), opensslHex(call.variant, data, call.size))
            << nameOf(call.variant) << (call.onMmx ? " MMX" : " 64-bit") << " size " << call.size;
    }
}

// The MMX registers are the x87 registers: MMX state left behind by a call
// turns the next long double result into NaN. Only 32-bit x86 compilers put
// these intrinsics on the real MMX unit, so elsewhere this cannot fail.
TEST(Sha512Paths, FloatingPointWorksAfterACall) {
    SKIP_WITHOUT_MMX();
    const std::vector<std::uint8_t> buffer = test::randomBytes(300, 515);
    for (Variant variant : {v384, v512}) {
        mmx(variant)(buffer.data(), buffer.size());
        volatile long double x = 1.5L;
        EXPECT_EQ(x * 3, 4.5L) << nameOf(variant);
    }
}

}  // namespace
}  // namespace kelvask
