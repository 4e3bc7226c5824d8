/*
 * Computes a reference digest of a byte range for an algorithm index, each with a library the tool
 * itself does not use: zlib for CRC-32, OpenSSL's EVP for MD5 and SHA, and Crypto++ for RIPEMD.
 * Each result comes back as hex text, so tests compare it with the tool's output as strings.
 */
#pragma once

// Independent implementations used as oracles, indexed like the algorithm
// table. They are test-only: nothing of the tool links them.

#include <cryptopp/ripemd.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "digest_test_support.h"

namespace kelvask::test {

inline std::string peerEvp(const EVP_MD* md, const std::uint8_t* data, std::size_t size) {
    // EVP_MAX_MD_SIZE bounds every EVP digest, and `length` reports how many bytes were written,
    // for example 32 for SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, out, &length, md, nullptr);
    return toUpperHex(out, length);
}

template <class Hash>
std::string peerCryptopp(const std::uint8_t* data, std::size_t size) {
    Hash hash;
    unsigned char out[Hash::DIGESTSIZE];
    hash.CalculateDigest(out, data, size);
    return toUpperHex(out, sizeof out);
}

inline std::string peerCrc32(const std::uint8_t* data, std::size_t size) {
    // A null buffer gives zlib's starting CRC value, which the data is then folded into.
    uLong crc = crc32_z(0, Z_NULL, 0);
    crc = crc32_z(crc, data, size);
    char text[9];
    // Prints eight upper-case digits, zero-padded, into nine bytes with the terminator.
    std::snprintf(text, sizeof text, "%08lX", crc);
    return text;
}

// RIPEMD-160 sits in OpenSSL's legacy provider; Crypto++ always has it.
inline std::string peerDigest(int index, const std::uint8_t* data, std::size_t size) {
    switch (index) {
        case 0:
            return peerCrc32(data, size);
        case 1:
            return peerEvp(EVP_md5(), data, size);
        case 2:
            return peerCryptopp<CryptoPP::RIPEMD128>(data, size);
        case 3:
            return peerCryptopp<CryptoPP::RIPEMD160>(data, size);
        case 4:
            return peerEvp(EVP_sha1(), data, size);
        case 5:
            return peerEvp(EVP_sha256(), data, size);
        case 6:
            return peerEvp(EVP_sha384(), data, size);
        case 7:
            return peerEvp(EVP_sha512(), data, size);
    }
    // An index outside 0–7 gives an empty string, which no digest text equals.
    return {};
}

inline std::string peerDigest(int index, const std::string& bytes) {
    return peerDigest(index, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace kelvask::test
