#pragma once

// Independent implementations to check our engines against, indexed like the
// algorithm table.

#include <cryptopp/ripemd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "digest_test_support.h"

namespace kelvask::test {

using Oracle = std::string (*)(const std::uint8_t* data, std::size_t size);

inline std::string evpHex(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, md, nullptr);
    return toUpperHex(out, length);
}

inline std::string zlibCrc(const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32_z(0, Z_NULL, 0);
    crc = crc32_z(crc, data, size);
    char text[9];
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

inline std::string opensslMd5(const std::uint8_t* d, std::size_t n) {
    return evpHex(EVP_md5(), d, n);
}

inline std::string cryptoppRipemd128(const std::uint8_t* data, std::size_t size) {
    CryptoPP::RIPEMD128 hash;
    unsigned char out[CryptoPP::RIPEMD128::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return toUpperHex(out, sizeof out);
}

// RIPEMD-160 moved to OpenSSL's legacy provider; Crypto++ is always there.
inline std::string cryptoppRipemd160(const std::uint8_t* data, std::size_t size) {
    CryptoPP::RIPEMD160 hash;
    unsigned char out[CryptoPP::RIPEMD160::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return toUpperHex(out, sizeof out);
}

inline std::string opensslSha1(const std::uint8_t* d, std::size_t n) {
    return evpHex(EVP_sha1(), d, n);
}
inline std::string opensslSha256(const std::uint8_t* d, std::size_t n) {
    return evpHex(EVP_sha256(), d, n);
}
inline std::string opensslSha384(const std::uint8_t* d, std::size_t n) {
    return evpHex(EVP_sha384(), d, n);
}
inline std::string opensslSha512(const std::uint8_t* d, std::size_t n) {
    return evpHex(EVP_sha512(), d, n);
}

inline constexpr Oracle oracles[8] = {
    zlibCrc,     opensslMd5,    cryptoppRipemd128, cryptoppRipemd160,
    opensslSha1, opensslSha256, opensslSha384,     opensslSha512,
};

inline std::string oracleDigest(int index, const std::string& bytes) {
    return oracles[index](reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace kelvask::test
