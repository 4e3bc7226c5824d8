#pragma once

// Independent implementations to check our engines against, one per row of
// the algorithm table, found by the row's listing suffix.

#include <cryptopp/ripemd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "core/algorithms/algorithm_table.h"
#include "digest_test_support.h"

namespace kelvask::test {

using Oracle = std::string (*)(const std::uint8_t* data, std::size_t size);

inline std::string opensslHex(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, md, nullptr);
    return toUpperHex(out, length);
}

template <const EVP_MD* (*md)()>
std::string openssl(const std::uint8_t* data, std::size_t size) {
    return opensslHex(md(), data, size);
}

// A CRC-32 value as the listing prints it.
inline std::string crcHex(std::uint32_t crc) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
        static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
    return toUpperHex(bytes, 4);
}

inline std::string zlibCrc(const std::uint8_t* data, std::size_t size) {
    return crcHex(static_cast<std::uint32_t>(crc32_z(0, data, size)));
}

// RIPEMD-160 moved to OpenSSL's legacy provider; Crypto++ is always there.
template <class Hash>
std::string cryptopp(const std::uint8_t* data, std::size_t size) {
    Hash hash;
    unsigned char out[Hash::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return toUpperHex(out, sizeof out);
}

struct OracleEntry {
    const char* suffix;  // the listing's name after "kelvask."
    Oracle oracle;
};

inline constexpr OracleEntry oracleTable[] = {
    {"crc32", zlibCrc},
    {"md5", openssl<EVP_md5>},
    {"ripemd128", cryptopp<CryptoPP::RIPEMD128>},
    {"ripemd160", cryptopp<CryptoPP::RIPEMD160>},
    {"sha160", openssl<EVP_sha1>},
    {"sha256", openssl<EVP_sha256>},
    {"sha384", openssl<EVP_sha384>},
    {"sha512", openssl<EVP_sha512>},
};
static_assert(std::size(oracleTable) == std::tuple_size_v<AlgorithmTable>,
              "every row of the algorithm table needs an oracle");

// Null when the suffix has none; AlgorithmTable.EveryRowHasAnOracle checks.
inline Oracle oracleFor(const AlgorithmEntry& entry) {
    for (const OracleEntry& o : oracleTable) {
        if (suffixOf(entry) == o.suffix) return o.oracle;
    }
    return nullptr;
}

inline std::string oracleDigest(const AlgorithmEntry& entry, const std::uint8_t* data,
                                std::size_t size) {
    return oracleFor(entry)(data, size);
}

inline std::string oracleDigest(const AlgorithmEntry& entry, const std::string& bytes) {
    return oracleDigest(entry, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// By combo-box index, for callers that hold one (the scan worker's tests).
inline std::string oracleDigest(std::size_t tableIndex, const std::string& bytes) {
    return oracleDigest(algorithmTable[tableIndex], bytes);
}

}  // namespace kelvask::test
