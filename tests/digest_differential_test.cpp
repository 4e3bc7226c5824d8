// Our engines against independent implementations on pseudo-random data:
// every size across the block and tail boundaries, at several start offsets.

#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest_test_support.h"
#include "scan/algorithm_table.h"

namespace kelvask {
namespace {

using Oracle = std::string (*)(const std::uint8_t* data, std::size_t size);

std::string evpHex(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, md, nullptr);
    return test::toUpperHex(out, length);
}

std::string zlibCrc(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32_z(0, Z_NULL, 0);
    crc = crc32_z(crc, data, size);
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

std::string cryptoppRipemd128(const std::uint8_t* data, std::size_t size) {
    CryptoPP::RIPEMD128 hash;
    unsigned char out[CryptoPP::RIPEMD128::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return test::toUpperHex(out, sizeof out);
}

// RIPEMD-160 moved to OpenSSL's legacy provider; Crypto++ is always there.
std::string cryptoppRipemd160(const std::uint8_t* data, std::size_t size) {
    CryptoPP::RIPEMD160 hash;
    unsigned char out[CryptoPP::RIPEMD160::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return test::toUpperHex(out, sizeof out);
}

const Oracle oracles[8] = {
    zlibCrc,
    [](const std::uint8_t* d, std::size_t n) { return evpHex(EVP_md5(), d, n); },
    cryptoppRipemd128,
    cryptoppRipemd160,
    [](const std::uint8_t* d, std::size_t n) { return evpHex(EVP_sha1(), d, n); },
    [](const std::uint8_t* d, std::size_t n) { return evpHex(EVP_sha256(), d, n); },
    [](const std::uint8_t* d, std::size_t n) { return evpHex(EVP_sha384(), d, n); },
    [](const std::uint8_t* d, std::size_t n) { return evpHex(EVP_sha512(), d, n); },
};

class Differential : public ::testing::TestWithParam<int> {};

TEST_P(Differential, EverySizeUpTo600AtSeveralOffsets) {
    const AlgorithmEntry& entry = algorithmTable[GetParam()];
    const std::vector<std::uint8_t> buffer = test::randomBytes(600 + 16, GetParam());
    for (std::size_t offset : {0, 1, 3, 7}) {
        for (std::size_t size = 0; size <= 600; ++size) {
            const std::uint8_t* data = buffer.data() + offset;
            ASSERT_EQ(test::hexOf(entry, data, size), oracles[GetParam()](data, size))
                << entry.displayName << " size " << size << " offset " << offset;
        }
    }
}

TEST_P(Differential, LargerSizes) {
    const AlgorithmEntry& entry = algorithmTable[GetParam()];
    const std::vector<std::uint8_t> buffer = test::randomBytes(1 << 20, 100 + GetParam());
    for (std::size_t size : {1000u, 4095u, 4096u, 65537u, 100000u, 1u << 20}) {
        for (std::size_t offset : {0u, 5u}) {
            const std::uint8_t* data = buffer.data() + offset;
            const std::size_t n = size - offset;
            ASSERT_EQ(test::hexOf(entry, data, n), oracles[GetParam()](data, n))
                << entry.displayName << " size " << n;
        }
    }
}

std::string algorithmName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Crc32", "Md5",    "Ripemd128", "Ripemd160",
                                        "Sha1",  "Sha256", "Sha384",    "Sha512"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, Differential, ::testing::Range(0, 8), algorithmName);

}  // namespace
}  // namespace kelvask
