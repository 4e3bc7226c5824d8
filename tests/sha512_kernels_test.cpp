// The SHA-512 compression kernels against OpenSSL: messages padded here into
// whole blocks and compressed from the SHA-384 or SHA-512 initial value; and
// how they treat the state and the memory they are given.

#include "digest/cpu_dispatch.h"
#include "digest/kernels.h"

#if defined(__x86_64__)

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "digest/byte_order.h"
#include "digest_oracles.h"
#include "digest_test_support.h"

namespace kelvask {
namespace {

struct Variant {
    const char* name;
    std::uint64_t iv[8];
    std::size_t words;  // 64-bit words of the digest
    const EVP_MD* (*md)();
};

const Variant sha384{
    "sha384",
    {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
     0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4},
    6,
    EVP_sha384};
const Variant sha512{
    "sha512",
    {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
     0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179},
    8,
    EVP_sha512};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << v.name;
}

struct Kernel {
    const char* name;
    BlockRun64 run;
    bool CpuFeatures::*needs;
};

const Kernel kernels[] = {
    {"avx2", x86::sha512CompressBlocksAvx2, &CpuFeatures::avx2},
    {"avx512", x86::sha512CompressBlocksAvx512, &CpuFeatures::avx512},
};

void PrintTo(const Kernel& k, std::ostream* os) {
    *os << k.name;
}

std::string kernelName(const ::testing::TestParamInfo<Kernel>& info) {
    return info.param.name;
}

// The message, 0x80, zeros and the 128-bit big-endian bit length, at `offset`
// bytes into the returned buffer.
std::vector<std::uint8_t> padded(const std::uint8_t* data, std::size_t size, std::size_t offset) {
    const std::size_t total = (size + 1 + 16 + 127) / 128 * 128;
    std::vector<std::uint8_t> out(offset + total, 0);
    if (size != 0) std::memcpy(out.data() + offset, data, size);
    out[offset + size] = 0x80;
    storeBig64(out.data() + offset + total - 8, std::uint64_t{size} * 8);
    return out;
}

std::string digestHex(const Variant& v, const std::uint64_t (&state)[8]) {
    std::uint8_t bytes[64];
    for (std::size_t i = 0; i < v.words; ++i) storeBig64(bytes + 8 * i, state[i]);
    return test::toUpperHex(bytes, 8 * v.words);
}

std::string kernelHex(const Kernel& k, const Variant& v, const std::uint8_t* data, std::size_t size,
                      std::size_t offset) {
    const std::vector<std::uint8_t> message = padded(data, size, offset);
    std::uint64_t state[8];
    std::memcpy(state, v.iv, sizeof state);
    k.run(state, message.data() + offset, (message.size() - offset) / 128);
    return digestHex(v, state);
}

std::string opensslHex(const Variant& v, const std::uint8_t* data, std::size_t size) {
    return test::opensslHex(v.md(), data, size);
}

class Sha512Kernel : public ::testing::TestWithParam<std::tuple<Kernel, Variant>> {
  protected:
    void SetUp() override {
        const Kernel& k = std::get<0>(GetParam());
        if (!(cpuFeatures().*k.needs) || !cpuFeatures().bmi2)
            GTEST_SKIP() << "processor lacks " << k.name;
    }
};

// Every length up to 1100 (one to nine blocks, every position of the pad and
// length field, odd and even block counts), then longer runs, each at several
// alignments of the blocks.
TEST_P(Sha512Kernel, MatchesOpenSslForEveryLengthAndAlignment) {
    const auto& [k, v] = GetParam();
    const std::size_t largerSizes[] = {2047,        4096,     4096 + 111,
                                       65536 + 129, 1u << 20, (1u << 20) + 239};
    const std::size_t offsets[] = {0, 1, 7, 8, 31};
    const std::vector<std::uint8_t> input = test::randomBytes((1u << 20) + 239, 7);
    for (std::size_t size = 0; size <= 1100; ++size) {
        ASSERT_EQ(kernelHex(k, v, input.data(), size, size % 17), opensslHex(v, input.data(), size))
            << "size " << size;
    }
    for (std::size_t size : largerSizes) {
        for (std::size_t offset : offsets) {
            ASSERT_EQ(kernelHex(k, v, input.data(), size, offset),
                      opensslHex(v, input.data(), size))
                << "size " << size << " offset " << offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512Kernel,
                         ::testing::Combine(::testing::ValuesIn(kernels),
                                            ::testing::Values(sha384, sha512)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

class Sha512KernelState : public ::testing::TestWithParam<Kernel> {
  protected:
    void SetUp() override {
        if (!(cpuFeatures().*GetParam().needs) || !cpuFeatures().bmi2)
            GTEST_SKIP() << "processor lacks " << GetParam().name;
    }
};

// The state passed in is the running state, whatever it holds: a run cut into
// two calls at any block, or into single blocks, ends where one call does.
TEST_P(Sha512KernelState, SplitRunsChainThroughTheState) {
    const BlockRun64 run = GetParam().run;
    constexpr std::size_t count = 13;
    const std::vector<std::uint8_t> blocks = test::randomBytes(128 * count, 11);
    std::uint64_t whole[8];
    std::memcpy(whole, sha512.iv, sizeof whole);
    run(whole, blocks.data(), count);

    for (std::size_t split = 0; split <= count; ++split) {
        std::uint64_t state[8];
        std::memcpy(state, sha512.iv, sizeof state);
        run(state, blocks.data(), split);
        run(state, blocks.data() + 128 * split, count - split);
        ASSERT_EQ(0, std::memcmp(state, whole, sizeof state)) << "split at block " << split;
    }
    std::uint64_t state[8];
    std::memcpy(state, sha512.iv, sizeof state);
    for (std::size_t i = 0; i < count; ++i) {
        run(state, blocks.data() + 128 * i, 1);
    }
    EXPECT_EQ(0, std::memcmp(state, whole, sizeof state));
}

// Blocks laid right after and right before an inaccessible page: a read
// outside them faults. Zero blocks leave the state alone and read nothing.
TEST_P(Sha512KernelState, ReadsOnlyTheGivenBlocks) {
    const BlockRun64 run = GetParam().run;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapping =
        mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* base = static_cast<std::uint8_t*>(mapping);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    std::uint8_t* data = base + page;
    const std::vector<std::uint8_t> fill = test::randomBytes(page, 13);
    std::memcpy(data, fill.data(), page);

    for (std::size_t count = 1; count <= 5; ++count) {
        for (const std::uint8_t* start : {data, data + page - 128 * count}) {
            const std::vector<std::uint8_t> copy(start, start + 128 * count);
            std::uint64_t expected[8];
            std::memcpy(expected, sha512.iv, sizeof expected);
            run(expected, copy.data(), count);
            std::uint64_t state[8];
            std::memcpy(state, sha512.iv, sizeof state);
            run(state, start, count);
            EXPECT_EQ(0, std::memcmp(state, expected, sizeof state))
                << "count " << count << (start == data ? " after" : " before") << " a guard page";
        }
    }
    std::uint64_t state[8];
    std::memcpy(state, sha512.iv, sizeof state);
    run(state, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(state, sha512.iv, sizeof state));
    munmap(mapping, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(Kernels, Sha512KernelState, ::testing::ValuesIn(kernels), kernelName);

}  // namespace
}  // namespace kelvask

#endif
