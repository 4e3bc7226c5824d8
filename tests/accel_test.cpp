// The instruction-set kernels against OpenSSL and zlib, and the dispatch that
// chooses between them and the portable paths.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/crc32.h"
#include "digest/kernels.h"
#include "digest_oracles.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

// Sizes beyond the every-size sweep: around the 256-byte and 1024-byte steps
// of the CRC kernels, whole pages, and odd sizes over a few blocks of folding.
const std::size_t largerSizes[] = {2047,       2048,  2049,     4096,
                                   65536 + 13, 99999, 1u << 20, (1u << 20) + 255};
// Start offsets into each buffer, so the kernels also see inputs that are not 16- or 64-byte
// aligned; buffers carry spare bytes past the largest size so an offset of 63 still stays inside
// them.
const std::size_t offsets[] = {0, 1, 3, 7, 63};
// Equal to the last and largest entry of largerSizes; buffers are sized from it.
constexpr std::size_t largest = (1u << 20) + 255;
// Every size from 0 through 1100 is tried, which passes the 1024-byte step by 76 bytes before the
// sparser largerSizes take over.
constexpr std::size_t sweepLimit = 1100;

// The expectations encode the dependencies dispatch keeps: sse41 needs ssse3 as well, sha and
// pclmul count only with sse41, and vpclmul512 only with pclmul and avx512.
TEST(CpuDispatch, FlagsAgreeWithTheCompilersOwnDetection) {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the builtin's processor data before any __builtin_cpu_supports query below.
    __builtin_cpu_init();
    const CpuFeatures& f = cpuFeatures();
    const bool sse41 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    EXPECT_EQ(f.ssse3, static_cast<bool>(__builtin_cpu_supports("ssse3")));
    EXPECT_EQ(f.sse41, sse41);
#if !defined(__clang__)  // Clang's builtin does not know "sha"
    EXPECT_EQ(f.sha, sse41 && __builtin_cpu_supports("sha"));
#endif
    EXPECT_EQ(f.pclmul, sse41 && __builtin_cpu_supports("pclmul"));
    EXPECT_EQ(f.avx2, static_cast<bool>(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(f.bmi2, static_cast<bool>(__builtin_cpu_supports("bmi2")));
    // avx512 is reported only when all four of the F, VL, BW and DQ subsets are present.
    EXPECT_EQ(f.avx512, __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq"));
    EXPECT_EQ(f.vpclmul512, f.pclmul && f.avx512 && __builtin_cpu_supports("vpclmulqdq"));
#else
    GTEST_SKIP() << "no x86 kernels on this processor";
#endif
}

// Names in a fixed order (crc32, md5, ripemd128, ripemd160, sha1, sha256, sha384, sha512, blake3),
// so one string comparison checks the whole dispatch choice and each word of the expected strings
// below belongs to that position.
std::string pathNames(const DigestPaths& p) {
    return std::string(p.crc32.name) + " " + p.md5.name + " " + p.ripemd128.name + " " +
           p.ripemd160.name + " " + p.sha1.name + " " + p.sha256.name + " " + p.sha384.name + " " +
           p.sha512.name + " " + p.blake3.name;
}

TEST(CpuDispatch, PortableSwitchTurnsEveryKernelOff) {
    const char* value = std::getenv("KELVASK_PORTABLE");
    // Only the exact value "1" forces the portable paths; any other value leaves normal detection
    // in place.
    const bool expected = value != nullptr && std::strcmp(value, "1") == 0;
    ASSERT_EQ(portableForced(), expected);
    const std::string chosen = pathNames(digestPaths());
    // With the switch on, the start-up choice must equal what an all-false feature set chooses.
    EXPECT_EQ(chosen, pathNames(choosePaths(expected ? CpuFeatures{} : cpuFeatures())));
    if (expected) {
#if defined(__i386__)
        // On 32-bit x86 the sha384 and sha512 positions are mmx even with every feature off.
        EXPECT_EQ(chosen, "table portable portable portable portable portable mmx mmx portable");
#else
        EXPECT_EQ(chosen,
                  "table portable portable portable portable portable portable portable portable");
#endif
    }
}

// What each level chooses on a processor that has everything; a kernel not
// listed here at its level is not dispatched to.
TEST(CpuDispatch, EachLevelChoosesItsKernels) {
    // Every flag true, so featuresUpTo alone decides what each level may use.
    const CpuFeatures all{true, true, true, true, true, true, true, true};
    struct Expectation {
        IsaLevel level;
        const char* paths;
    };
#if defined(__x86_64__)
    // Read by position: at avx2, for example, sha384, sha512 and blake3 move to avx2 while CRC
    // stays on pclmul and SHA-1/SHA-256 on sha-ni.
    const Expectation expected[] = {
        {IsaLevel::portable,
         "table portable portable portable portable portable portable portable portable"},
        {IsaLevel::sse4,
         "pclmul portable portable portable sha-ni sha-ni portable portable portable"},
        {IsaLevel::avx2, "pclmul portable portable portable sha-ni sha-ni avx2 avx2 avx2"},
        {IsaLevel::avx512, "vpclmul512 avx512 avx512 avx512 sha-ni sha-ni avx512 avx512 avx512"},
    };
#elif defined(__i386__)
    // On 32-bit x86, ripemd160 stays portable even at avx512.
    const Expectation expected[] = {
        {IsaLevel::portable, "table portable portable portable portable portable mmx mmx portable"},
        {IsaLevel::sse4, "pclmul portable portable portable sha-ni sha-ni mmx mmx portable"},
        {IsaLevel::avx2, "pclmul portable portable portable sha-ni sha-ni mmx mmx avx2"},
        {IsaLevel::avx512, "vpclmul512 avx512 avx512 portable sha-ni sha-ni avx512 avx512 avx512"},
    };
#else
    // Elsewhere even the highest level yields the table CRC and portable code throughout.
    const Expectation expected[] = {
        {IsaLevel::avx512,
         "table portable portable portable portable portable portable portable portable"},
    };
#endif
    for (const Expectation& e : expected) {
        // The level's name is streamed so a failure says which level chose wrongly.
        EXPECT_EQ(pathNames(choosePaths(featuresUpTo(all, e.level))), e.paths)
            << isaLevelName(e.level);
    }
}

// The hook refuses what the processor lacks, and puts the start-up choice
// back afterwards.
TEST(CpuDispatch, ForcingALevelAndRestoring) {
    // Captured first, since the start-up choice may itself be portable when the environment switch
    // is set.
    const std::string atStart = pathNames(digestPaths());
    for (IsaLevel level : test::allLevels) {
        // A false return means the processor lacks the level, and the paths must then be left
        // untouched.
        if (forceIsaLevel(level)) {
            EXPECT_EQ(pathNames(digestPaths()),
                      pathNames(choosePaths(featuresUpTo(cpuFeatures(), level))));
        } else {
            EXPECT_EQ(pathNames(digestPaths()), atStart) << isaLevelName(level);
        }
        // Restored after every level, whether forcing succeeded or not, so each iteration starts
        // from the start-up choice.
        restoreDefaultPaths();
        EXPECT_EQ(pathNames(digestPaths()), atStart);
    }
    // Portable needs no features, so forcing it must succeed on any processor; the restore after
    // it leaves later tests on the default paths.
    EXPECT_TRUE(forceIsaLevel(IsaLevel::portable));
    restoreDefaultPaths();
}

#if defined(__x86_64__) || defined(__i386__)

using CrcKernel = std::uint32_t (*)(std::uint32_t, const std::uint8_t*, std::size_t);

struct CrcCase {
    const char* name;
    CrcKernel kernel;
    // Pointer to the CpuFeatures flag this kernel requires; SetUp reads it with .* on the detected
    // features.
    bool CpuFeatures::*needs;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const CrcCase& c, std::ostream* os) {
    *os << c.name;
}

class CrcKernelTest : public ::testing::TestWithParam<CrcCase> {
  protected:
    void SetUp() override {
        // Kernels the processor cannot run are skipped rather than failed.
        if (!(cpuFeatures().*GetParam().needs))
            GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
    static std::uint32_t crcOf(CrcKernel kernel, const std::uint8_t* data, std::size_t size) {
        // The kernels take and return the bare register; crcOf applies the usual all-ones start
        // and final inversion so the result compares with zlib's finished CRC.
        return kernel(0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
    }
    static std::uint32_t zlibCrc(const std::uint8_t* data, std::size_t size) {
        // zlib's size_t-length entry point, started from 0, gives the complete CRC even for the
        // sizes above 1 MiB.
        return static_cast<std::uint32_t>(crc32_z(0, data, size));
    }
};

TEST_P(CrcKernelTest, MatchesZlibAtEverySizeAndOffset) {
    const CrcKernel kernel = GetParam().kernel;
    // 64 spare bytes cover the largest offset, 63, past the largest size.
    const std::vector<std::uint8_t> buffer = test::randomBytes(largest + 64, 5);
    for (std::size_t offset : offsets) {
        for (std::size_t size = 0; size <= sweepLimit; ++size) {
            const std::uint8_t* data = buffer.data() + offset;
            ASSERT_EQ(crcOf(kernel, data, size), zlibCrc(data, size))
                << "size " << size << " offset " << offset;
        }
        for (std::size_t size : largerSizes) {
            const std::uint8_t* data = buffer.data() + offset;
            ASSERT_EQ(crcOf(kernel, data, size), zlibCrc(data, size))
                << "size " << size << " offset " << offset;
        }
    }
}

// The 512-bit kernel starts folding at the cache line before the data, with
// the register placed at the data's offset in it; over 60 bytes in, the
// register spans two vectors.
TEST_P(CrcKernelTest, EveryAlignmentOfLongInputs) {
    // Room for offset 63 plus the 4096-byte size; 1087 is 1024 plus 63.
    const std::vector<std::uint8_t> buffer = test::randomBytes(4096 + 128, 6);
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t size : {1024u, 1087u, 4096u}) {
            const std::uint8_t* data = buffer.data() + offset;
            ASSERT_EQ(crcOf(GetParam().kernel, data, size), zlibCrc(data, size))
                << "size " << size << " offset " << offset;
        }
    }
}

TEST_P(CrcKernelTest, ReadsNothingOutsideTheRange) {
    // The input ends exactly at the end of its own allocation, so the address
    // sanitizer sees any read past it or before it.
    for (std::size_t size :
         {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 257u, 1000u, 4099u}) {
        // Seeded by size, so each size gets different content.
        std::vector<std::uint8_t> exact = test::randomBytes(size, size);
        // Size 0 passes a null pointer, so the kernel must accept null with a zero length.
        const std::uint8_t* data = exact.empty() ? nullptr : exact.data();
        EXPECT_EQ(crcOf(GetParam().kernel, data, size), zlibCrc(data, size)) << "size " << size;
    }
}

TEST_P(CrcKernelTest, ContinuesFromAnyRegister) {
    // Split anywhere: the second call starts from the first call's register.
    const std::vector<std::uint8_t> buffer = test::randomBytes(5000, 9);
    const std::uint32_t whole = zlibCrc(buffer.data(), buffer.size());
    for (std::size_t split : {1u, 15u, 16u, 100u, 257u, 1024u, 3000u, 4999u}) {
        // The first call's unfinished register is fed straight into the second, and only the final
        // result is inverted; split 4999, for example, leaves one byte for the second call.
        const std::uint32_t first = GetParam().kernel(0xFFFFFFFFu, buffer.data(), split);
        const std::uint32_t both =
            GetParam().kernel(first, buffer.data() + split, buffer.size() - split);
        EXPECT_EQ(both ^ 0xFFFFFFFFu, whole) << "split " << split;
    }
    // All-zero data leaves only the register's own contribution to check.
    const std::vector<std::uint8_t> zeros(777, 0);
    // Compared with the byte-table update on the bare register, with no inversion either side; the
    // starts cover zero, a lone low bit, a lone top bit and a many-bit value.
    for (std::uint32_t start : {0u, 1u, 0x80000000u, 0xDEADBEEFu}) {
        EXPECT_EQ(GetParam().kernel(start, zeros.data(), zeros.size()),
                  crc32::updateByTable(start, zeros.data(), zeros.size()))
            << "register " << start;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, CrcKernelTest,
                         ::testing::Values(CrcCase{"pclmul", x86::crc32Clmul, &CpuFeatures::pclmul},
                                           CrcCase{"vpclmul512", x86::crc32Vpclmul512,
                                                   &CpuFeatures::vpclmul512}),
                         [](const auto& info) { return std::string(info.param.name); });

// The standard's padding, done independently of the engines' frame.
std::vector<std::uint8_t> padBigEndian(const std::uint8_t* data, std::size_t size) {
    // Message, 0x80, zeros up to 56 mod 64, then the 64-bit bit count: 55 bytes pad to one 64-byte
    // block, while 56 bytes reach 57, pad to 120 and end at 128, two blocks.
    std::vector<std::uint8_t> padded(data, data + size);
    padded.push_back(0x80);
    while (padded.size() % 64 != 56) padded.push_back(0);
    // Held in 64 bits, so the count does not wrap for inputs of 512 MiB and more.
    const std::uint64_t bits = std::uint64_t{size} * 8;
    // Most significant byte first, as SHA-1 and SHA-256 require.
    for (int shift = 56; shift >= 0; shift -= 8) {
        padded.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    return padded;
}

using ShaKernel = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

struct ShaCase {
    const char* name;
    ShaKernel kernel;
    // Digest length in state words: 5 for SHA-1, 8 for SHA-256; only these are compared.
    std::size_t words;
    // Initial state; SHA-1 uses the first five words and the rest stay zero.
    std::uint32_t iv[8];
    // OpenSSL's digest for the same algorithm, used as the reference.
    const EVP_MD* (*md)();
};

void PrintTo(const ShaCase& c, std::ostream* os) {
    *os << c.name;
}

class ShaKernelTest : public ::testing::TestWithParam<ShaCase> {
  protected:
    void SetUp() override {
        // Both kernels rest on the one sha flag.
        if (!cpuFeatures().sha) GTEST_SKIP() << "processor lacks the SHA extensions";
    }

    // Kernel over the padded message, placed at `offset`, in two calls split
    // at half the blocks, as the engines do for full blocks and tail.
    static std::string kernelHex(const ShaCase& c, const std::vector<std::uint8_t>& padded,
                                 std::size_t offset) {
        // The padded message is copied in after `offset` leading bytes, so the kernel reads from a
        // misaligned address.
        std::vector<std::uint8_t> placed(offset + padded.size());
        std::memcpy(placed.data() + offset, padded.data(), padded.size());
        const std::size_t blocks = padded.size() / 64;
        std::uint32_t state[8];
        std::memcpy(state, c.iv, sizeof state);
        // For a one-block message blocks / 2 is 0, so this first call also exercises a call with
        // no blocks.
        c.kernel(state, placed.data() + offset, blocks / 2);
        c.kernel(state, placed.data() + offset + (blocks / 2) * 64, blocks - blocks / 2);
        std::uint8_t bytes[32];
        // State words are written big-endian, one word after another, as the digest's bytes.
        for (std::size_t i = 0; i < c.words; ++i) storeBig32(bytes + 4 * i, state[i]);
        return test::toUpperHex(bytes, 4 * c.words);
    }
};

TEST_P(ShaKernelTest, MatchesOpenSslAtEverySizeAndOffset) {
    const ShaCase& c = GetParam();
    // Only `largest` bytes: padding is done in a separate copy, so no spare room is needed here.
    const std::vector<std::uint8_t> buffer = test::randomBytes(largest, 17);
    for (std::size_t size = 0; size <= sweepLimit; ++size) {
        const std::vector<std::uint8_t> padded = padBigEndian(buffer.data(), size);
        // The sweep rotates through the offsets by size, e.g. size 7 takes offsets[2], which is 3;
        // the larger sizes below try every offset.
        const std::size_t offset = offsets[size % std::size(offsets)];
        ASSERT_EQ(kernelHex(c, padded, offset), test::opensslHex(c.md(), buffer.data(), size))
            << "size " << size;
    }
    for (std::size_t size : largerSizes) {
        const std::vector<std::uint8_t> padded = padBigEndian(buffer.data(), size);
        for (std::size_t offset : offsets) {
            ASSERT_EQ(kernelHex(c, padded, offset), test::opensslHex(c.md(), buffer.data(), size))
                << "size " << size << " offset " << offset;
        }
    }
}

TEST_P(ShaKernelTest, NoBlocksLeavesTheStateAndReadsNothing) {
    const ShaCase& c = GetParam();
    std::uint32_t state[8];
    std::memcpy(state, c.iv, sizeof state);
    c.kernel(state, nullptr, 0);
    // Only the digest's words are compared, 20 bytes for SHA-1.
    EXPECT_EQ(0, std::memcmp(state, c.iv, 4 * c.words));
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, ShaKernelTest,
    ::testing::Values(ShaCase{"sha1",
                              [](std::uint32_t* s, const std::uint8_t* b, std::size_t n) {
                                  // The initial values that follow are those the SHA-1 and SHA-256
                                  // standards define.
                                  x86::sha1CompressBlocksShaNi(s, b, n);
                              },
                              5,
                              {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0},
                              EVP_sha1},
                      ShaCase{"sha256",
                              [](std::uint32_t* s, const std::uint8_t* b, std::size_t n) {
                                  x86::sha256CompressBlocksShaNi(s, b, n);
                              },
                              8,
                              {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f,
                               0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
                              EVP_sha256}),
    [](const auto& info) { return std::string(info.param.name); });

#endif

}  // namespace
}  // namespace kelvask
