// SHA-224, SHA-512/t, SHA-3 and BLAKE2 against OpenSSL at every size from 0
// to 1,100 bytes and around block and chunk boundaries, on every level this
// processor has; the companions' table rows against their oracles. The
// oracles OpenSSL lacks are in engine_streams_test.cpp.

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "blake3_vectors.h"
#include "digest/blake2.h"
#include "digest/blake3.h"
#include "digest/sha256.h"
#include "digest/sha3.h"
#include "digest/sha512.h"
#include "digest_test_support.h"
#include "engine_inputs.h"

namespace kelvask {
namespace {

// Pairs one of our one-call digests with the function that returns OpenSSL's matching EVP_MD;
// theirs is called afresh for each digest, and name only labels a failure.
struct OpensslCase {
    const char* name;
    DigestFunction ours;
    const EVP_MD* (*theirs)();
};

const OpensslCase opensslCases[] = {
    {"sha224", sha224::digest, EVP_sha224},
    {"sha512_224", sha512_224::digest, EVP_sha512_224},
    {"sha512_256", sha512_256::digest, EVP_sha512_256},
    {"sha3_224", sha3_224::digest, EVP_sha3_224},
    {"sha3_256", sha3_256::digest, EVP_sha3_256},
    {"sha3_384", sha3_384::digest, EVP_sha3_384},
    {"sha3_512", sha3_512::digest, EVP_sha3_512},
    {"blake2b512", blake2b::digest512, EVP_blake2b512},
    {"blake2s256", blake2s::digest, EVP_blake2s256},
};

class EngineOracles : public ::testing::TestWithParam<IsaLevel> {};

TEST_P(EngineOracles, AgreeWithOpensslAtEverySize) {
    KELVASK_FORCE_LEVEL_OR_SKIP(forced, GetParam());
    // The largest engine size is 100,000 and a start can move by up to 15 bytes, so 100,016 bytes
    // cover every read; one buffer serves every row and size.
    const std::vector<std::uint8_t> buffer = test::randomBytes(100000 + 16, 36);
    for (const OpensslCase& c : opensslCases) {
        for (std::size_t size : test::engineSizes()) {
            // Unaligned starts too: the engines load from mapped files as they lie.
            const std::uint8_t* data = buffer.data() + size % 16;
            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_Digest(data, size, out, &length, c.theirs(), nullptr);
            // Our words go through wordsHex and OpenSSL's bytes through toUpperHex, so both sides
            // compare as uppercase hex; ASSERT stops at the first mismatch instead of reporting
            // every later size.
            ASSERT_EQ(test::wordsHex(c.ours(data, size)), test::toUpperHex(out, length))
                << c.name << " size " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EngineOracles, ::testing::ValuesIn(test::allLevels),
                         test::LevelName{});

// The companions' rows, as the scan and the checks digest through them: each
// row's engine, renderer and windowed form against its oracle.
TEST(CompanionTable, EveryRowDigestsAsItsOracle) {
    // Maps a companion row's suffix to its OpenSSL oracle; blake2b-256 and blake3 have no entry
    // here and are handled after this loop.
    const struct {
        const char* suffix;
        const EVP_MD* (*md)();
    } oracles[] = {
        {"sha224", EVP_sha224},     {"sha512-224", EVP_sha512_224}, {"sha512-256", EVP_sha512_256},
        {"sha3-224", EVP_sha3_224}, {"sha3-256", EVP_sha3_256},     {"sha3-384", EVP_sha3_384},
        {"sha3-512", EVP_sha3_512}, {"blake2b", EVP_blake2b512},    {"blake2s", EVP_blake2s256},
    };
    for (const AlgorithmEntry& entry : companionTable) {
        const std::string_view suffix = test::suffixOf(entry);
        for (const test::Blake3Vector& vector : test::blake3Vectors) {
            // The ramp at each BLAKE3 vector's input length, the lengths whose BLAKE3 output is
            // published.
            const std::vector<std::uint8_t> input = test::ramp(vector.inputLength);
            std::string expected;
            for (const auto& oracle : oracles) {
                // If no oracle matches a suffix, expected stays empty unless a branch below fills
                // it.
                if (suffix != oracle.suffix) continue;
                unsigned char out[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                EVP_Digest(input.data(), input.size(), out, &length, oracle.md(), nullptr);
                expected = test::toUpperHex(out, length);
            }
            if (suffix == "blake2b-256") {
                std::uint8_t out[32];
                // BLAKE2's output length is one of its parameters, so BLAKE2b-256 is not
                // BLAKE2b-512 cut short; our own variable-length engine at 32 bytes serves as the
                // oracle.
                blake2b::digest(input.data(), input.size(), out, sizeof out);
                expected = test::toUpperHex(out, sizeof out);
            }
            if (suffix == "blake3") {
                // The vectors hold 131 bytes of output, 262 hex characters; the first 64 are
                // BLAKE3's default 32-byte digest.
                for (std::size_t i = 0; i < 64; ++i) {
                    expected += static_cast<char>(std::toupper(vector.hex[i]));
                }
            }
            // digestLength counts hex characters; this also fails for a row that no branch above
            // matched, whose expected is still empty.
            ASSERT_EQ(expected.size(), entry.digestLength) << suffix;
            EXPECT_EQ(test::hexOf(entry, input.data(), input.size()), expected)
                << suffix << " length " << vector.inputLength;
            DigestContext context;
            entry.windowed->begin(context);
            // Whole blocks go to feed and the rest to finish, with the total length: with a
            // blockSize of 64, a 1025-byte input feeds 1024 bytes and leaves 1.
            const std::size_t fed =
                input.size() / entry.windowed->blockSize * entry.windowed->blockSize;
            entry.windowed->feed(context, input.data(), fed);
            EXPECT_EQ(test::wordsHex(entry.windowed->finish(context, input.data() + fed,
                                                            input.size() - fed, input.size())),
                      expected)
                << suffix << " in windows, length " << vector.inputLength;
        }
    }
}

// The unlisted lengths' rows, whole words or not: each against its engine's
// bytes (checked against hashlib at every length in engine_streams_test.cpp)
// or, for BLAKE3, the published vectors' longer output, in one call and in
// windows.
TEST(LengthTable, EveryRowDigestsAsItsOracle) {
    for (const AlgorithmEntry& entry : lengthTable) {
        // digestLength counts hex characters, so a 40-character row digests 20 bytes; out holds up
        // to BLAKE2b's 64.
        const std::size_t bytes = entry.digestLength / 2;
        const std::string_view family = entry.family;
        // Each row here must be unlisted, use its display name as its BSD tag, and have that name
        // in lowercase as its suffix.
        ASSERT_TRUE(entry.unlisted) << entry.displayName;
        ASSERT_EQ(std::string(entry.displayName), std::string(entry.bsdTag));
        std::string lower = entry.displayName;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(std::string(entry.suffix), lower);
        for (const test::Blake3Vector& vector : test::blake3Vectors) {
            const std::vector<std::uint8_t> input = test::ramp(vector.inputLength);
            std::uint8_t out[64];
            std::string expected;
            if (family == "BLAKE2b") {
                blake2b::digest(input.data(), input.size(), out, bytes);
                expected = test::toUpperHex(out, bytes);
            } else if (family == "BLAKE2s") {
                blake2s::digest(input.data(), input.size(), out, bytes);
                expected = test::toUpperHex(out, bytes);
            } else {
                ASSERT_EQ(family, "BLAKE3");
                // BLAKE3's shorter outputs are prefixes of its longer ones, so the vector's first
                // 2*bytes hex characters are the digest at this length.
                for (std::size_t i = 0; i < 2 * bytes; ++i) {
                    expected += static_cast<char>(std::toupper(vector.hex[i]));
                }
            }
            EXPECT_EQ(test::hexOf(entry, input.data(), input.size()), expected)
                << entry.displayName << " length " << vector.inputLength;
            DigestContext context;
            entry.windowed->begin(context);
            const std::size_t fed =
                input.size() / entry.windowed->blockSize * entry.windowed->blockSize;
            entry.windowed->feed(context, input.data(), fed);
            char text[digestTextSize];
            const DigestWords words = entry.windowed->finish(context, input.data() + fed,
                                                             input.size() - fed, input.size());
            // renderDigest writes the text and returns its length; rendering through the row
            // checks lengths that end inside a word.
            EXPECT_EQ(std::string(text, entry.renderDigest(words, text)), expected)
                << entry.displayName << " in windows, length " << vector.inputLength;
        }
    }
}

}  // namespace
}  // namespace kelvask
