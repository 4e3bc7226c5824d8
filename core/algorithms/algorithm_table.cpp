/*
 * Defines every algorithm entry and the single index over them. There are the eight the main
 * dialog offers, eleven companions, and a third table built wholly at compile time that holds each
 * other byte length of the BLAKE2b, BLAKE2s and BLAKE3 families. The length entries' names are
 * spelt into constant character arrays, one per prefix and bit count, and the entries point into
 * them, so no name is built at run time. algorithmAt walks the three tables in that order as one
 * range, and algorithmIndex maps an entry's address back to its place in it.
 */
#include "core/algorithms/algorithm_table.h"

#include <utility>

#include "digest/blake2.h"
#include "digest/blake3.h"
#include "digest/crc32.h"
#include "digest/md5.h"
#include "digest/ripemd128.h"
#include "digest/ripemd160.h"
#include "digest/sha1.h"
#include "digest/sha256.h"
#include "digest/sha3.h"
#include "digest/sha512.h"

namespace kelvask {

// The order here and in the tables below is the order of the indices algorithmAt answers for, so
// inserting or moving an entry renumbers every entry after it, those of the later tables included.
const AlgorithmTable algorithmTable = {{
    {.listingFileName = "kelvask.crc32",
     .displayName = "CRC-32",
     .digest = crc32::digest,
     .renderDigest = renderWords1,
     .windowed = &crc32::windowed,
     .suffix = "crc32",
     .digestLength = 8,
     .bsdTag = "CRC32",
     .sfv = true},
    {.listingFileName = "kelvask.md5",
     .displayName = "MD5",
     .digest = md5::digest,
     .renderDigest = renderWords4,
     .windowed = &md5::windowed,
     .lanes = LaneAlgorithm::md5,
     .suffix = "md5",
     .digestLength = 32,
     .sumTool = "md5sum",
     .bsdTag = "MD5"},
    {.listingFileName = "kelvask.ripemd128",
     .displayName = "RIPEMD-128",
     .digest = ripemd128::digest,
     .renderDigest = renderWords4,
     .windowed = &ripemd128::windowed,
     .lanes = LaneAlgorithm::ripemd128,
     .suffix = "ripemd128",
     .digestLength = 32},
    {.listingFileName = "kelvask.ripemd160",
     .displayName = "RIPEMD-160",
     .digest = ripemd160::digest,
     .renderDigest = renderWords5,
     .windowed = &ripemd160::windowed,
     .lanes = LaneAlgorithm::ripemd160,
     .suffix = "ripemd160",
     .digestLength = 40,
     .bsdTag = "RMD160",
     .otherBsdTag = "RIPEMD160"},
    {.listingFileName = "kelvask.sha160",
     .displayName = "SHA-160 (sha-1)",
     .digest = sha1::digest,
     .renderDigest = renderWords5,
     .windowed = &sha1::windowed,
     .lanes = LaneAlgorithm::sha1,
     .suffix = "sha160",
     .otherName = "sha1",
     .digestLength = 40,
     .sumTool = "sha1sum",
     .bsdTag = "SHA1"},
    {.listingFileName = "kelvask.sha256",
     .displayName = "SHA-256",
     .digest = sha256::digest,
     .renderDigest = renderWords8,
     .windowed = &sha256::windowed,
     .lanes = LaneAlgorithm::sha256,
     .suffix = "sha256",
     .digestLength = 64,
     .sumTool = "sha256sum",
     .bsdTag = "SHA256"},
    {.listingFileName = "kelvask.sha384",
     .displayName = "SHA-384",
     .digest = sha384::digest,
     .renderDigest = renderWords12,
     .windowed = &sha384::windowed,
     .lanes = LaneAlgorithm::sha384,
     .suffix = "sha384",
     .digestLength = 96,
     .sumTool = "sha384sum",
     .bsdTag = "SHA384"},
    {.listingFileName = "kelvask.sha512",
     .displayName = "SHA-512",
     .digest = sha512::digest,
     .renderDigest = renderWords16,
     .windowed = &sha512::windowed,
     .lanes = LaneAlgorithm::sha512,
     .suffix = "sha512",
     .digestLength = 128,
     .sumTool = "sha512sum",
     .bsdTag = "SHA512"},
}};

// Tags as b2sum --tag, cksum -a, rhash --bsd and openssl dgst write them;
// names compare without case and separators (algorithm_names.h).
const CompanionTable companionTable = {{
    {.listingFileName = "kelvask.sha224",
     .displayName = "SHA-224",
     .digest = sha224::digest,
     .renderDigest = renderWords7,
     .windowed = &sha224::windowed,
     .suffix = "sha224",
     .digestLength = 56,
     .sumTool = "sha224sum",
     .bsdTag = "SHA224"},
    {.listingFileName = "kelvask.sha512-224",
     .displayName = "SHA-512/224",
     .digest = sha512_224::digest,
     .renderDigest = renderWords7,
     .windowed = &sha512_224::windowed,
     .suffix = "sha512-224",
     .otherName = "sha512t224",
     .digestLength = 56,
     .bsdTag = "SHA512/224",
     .otherBsdTag = "SHA512t224"},
    {.listingFileName = "kelvask.sha512-256",
     .displayName = "SHA-512/256",
     .digest = sha512_256::digest,
     .renderDigest = renderWords8,
     .windowed = &sha512_256::windowed,
     .suffix = "sha512-256",
     .otherName = "sha512t256",
     .digestLength = 64,
     .bsdTag = "SHA512/256",
     .otherBsdTag = "SHA512t256"},
    {.listingFileName = "kelvask.sha3-224",
     .displayName = "SHA3-224",
     .digest = sha3_224::digest,
     .renderDigest = renderWords7,
     .windowed = &sha3_224::windowed,
     .suffix = "sha3-224",
     .digestLength = 56,
     .bsdTag = "SHA3-224"},
    {.listingFileName = "kelvask.sha3-256",
     .displayName = "SHA3-256",
     .digest = sha3_256::digest,
     .renderDigest = renderWords8,
     .windowed = &sha3_256::windowed,
     .suffix = "sha3-256",
     .digestLength = 64,
     .bsdTag = "SHA3-256"},
    {.listingFileName = "kelvask.sha3-384",
     .displayName = "SHA3-384",
     .digest = sha3_384::digest,
     .renderDigest = renderWords12,
     .windowed = &sha3_384::windowed,
     .suffix = "sha3-384",
     .digestLength = 96,
     .bsdTag = "SHA3-384"},
    {.listingFileName = "kelvask.sha3-512",
     .displayName = "SHA3-512",
     .digest = sha3_512::digest,
     .renderDigest = renderWords16,
     .windowed = &sha3_512::windowed,
     .suffix = "sha3-512",
     .digestLength = 128,
     .bsdTag = "SHA3-512"},
    {.listingFileName = "kelvask.blake2b",
     .displayName = "BLAKE2b-512",
     .digest = blake2b::digest512,
     .renderDigest = renderWords16,
     .windowed = &blake2b::windowed512,
     .suffix = "blake2b",
     .otherName = "b2",
     .digestLength = 128,
     .sumTool = "b2sum",
     .bsdTag = "BLAKE2b",
     .otherBsdTag = "BLAKE2b-512",
     .family = "BLAKE2b"},
    {.listingFileName = "kelvask.blake2b-256",
     .displayName = "BLAKE2b-256",
     .digest = blake2b::digest256,
     .renderDigest = renderWords8,
     .windowed = &blake2b::windowed256,
     .suffix = "blake2b-256",
     .digestLength = 64,
     .sumTool = "b2sum",
     .bsdTag = "BLAKE2b-256",
     .family = "BLAKE2b"},
    {.listingFileName = "kelvask.blake2s",
     .displayName = "BLAKE2s-256",
     .digest = blake2s::digest,
     .renderDigest = renderWords8,
     .windowed = &blake2s::windowed,
     .suffix = "blake2s",
     .otherName = "b2s",
     .digestLength = 64,
     .bsdTag = "BLAKE2s",
     .otherBsdTag = "BLAKE2s-256",
     .family = "BLAKE2s"},
    {.listingFileName = "kelvask.blake3",
     .displayName = "BLAKE3",
     .digest = blake3::digest256,
     .renderDigest = renderWords8,
     .windowed = &blake3::windowed,
     .suffix = "blake3",
     .otherName = "b3",
     .digestLength = 64,
     .sumTool = "b3sum",
     .bsdTag = "BLAKE3",
     .otherBsdTag = "BLAKE3-256",
     .family = "BLAKE3"},
}};

namespace {

// A length's names, made when the table is: "kelvask.blake2b-128" and
// "BLAKE2b-128".
struct LengthName {
    // The longest text is "kelvask.blake2b-" and three digits, 19 characters, 20 with the NUL.
    char text[24];
};

// A variable template gives each prefix and bit count one constant object of static storage, whose
// text the entries may point to for the whole run. Digits go from hundreds down, leading zeros
// skipped: 128 bits gives "1", "2", "8"; 40 skips the hundreds and gives "4", "0". The loop covers
// counts up to 999, and the largest here is 512.
template <const char* prefix, std::size_t bits>
constexpr LengthName lengthName = [] {
    // Zero-filled, so the text ends with a NUL after whatever is written into it.
    LengthName name{};
    std::size_t at = 0;
    for (const char* c = prefix; *c != '\0'; ++c) name.text[at++] = *c;
    // unit == 1 writes the last digit whatever it is, so 8 bits still gives "8".
    for (std::size_t unit = 100; unit != 0; unit /= 10) {
        if (bits >= unit || unit == 1) name.text[at++] = static_cast<char>('0' + bits / unit % 10);
    }
    return name;
}();

// The prefixes are named arrays of static storage because only such an object's address can be a
// template argument, which a string literal cannot be.
constexpr char blake2bFile[] = "kelvask.blake2b-";
constexpr char blake2bName[] = "BLAKE2b-";
constexpr char blake2sFile[] = "kelvask.blake2s-";
constexpr char blake2sName[] = "BLAKE2s-";
constexpr char blake3File[] = "kelvask.blake3-";
constexpr char blake3Name[] = "BLAKE3-";
// 8, the length of "kelvask.": the suffix points that far into the listing file name's own text,
// giving "blake2b-128" inside "kelvask.blake2b-128".
constexpr std::size_t afterKelvask = sizeof "kelvask." - 1;

// One length of a family: named "kelvask.blake2b-128" and "BLAKE2b-128" (the
// tag too), unlisted, its digest rendered byte by byte.
template <const char* file, const char* name, std::size_t bytes>
constexpr AlgorithmEntry lengthEntry(DigestFunction digest, const WindowedDigest* windowed,
                                     const char* sumTool, const char* family) {
    // The tag is the display name's text, and the length is two hex digits a byte: 25 bytes give
    // 50 digits and "BLAKE2b-200".
    return {.listingFileName = lengthName<file, 8 * bytes>.text,
            .displayName = lengthName<name, 8 * bytes>.text,
            .digest = digest,
            .renderDigest = renderBytesOf<bytes>,
            .windowed = windowed,
            .suffix = lengthName<file, 8 * bytes>.text + afterKelvask,
            .digestLength = 2 * bytes,
            .sumTool = sumTool,
            .bsdTag = lengthName<name, 8 * bytes>.text,
            .family = family,
            .unlisted = true};
}

// As b2sum -l writes them: `DIGEST  NAME` lines under b2sum's own file
// names, and `BLAKE2b-N (NAME) = DIGEST` under --tag.
template <std::size_t bytes>
constexpr AlgorithmEntry blake2bAt() {
    // The sum tool and family text are those the listed BLAKE2b-512 and BLAKE2b-256 entries carry.
    return lengthEntry<blake2bFile, blake2bName, bytes>(
        blake2b::digestAt<bytes>, &blake2b::windowedAt<bytes>, "b2sum", "BLAKE2b");
}

// No *sum tool makes BLAKE2s.
template <std::size_t bytes>
constexpr AlgorithmEntry blake2sAt() {
    return lengthEntry<blake2sFile, blake2sName, bytes>(
        blake2s::digestAt<bytes>, &blake2s::windowedAt<bytes>, nullptr, "BLAKE2s");
}

// b3sum -l counts bytes; the names count bits, as BLAKE2b's do.
template <std::size_t bytes>
constexpr AlgorithmEntry blake3At() {
    return lengthEntry<blake3File, blake3Name, bytes>(
        blake3::digestAt<bytes>, &blake3::windowedAt<bytes>, "b3sum", "BLAKE3");
}

// The position-th of 1, 2, ... bytes with 32, the listed length, left out.
constexpr std::size_t besides32(std::size_t position) {
    // Positions 0 to 30 give 1 to 31 bytes, and from 31 on one byte more: 31 gives 33, 61 gives
    // 63. BLAKE2b's 62 positions end at 63 bytes, its 64 being the listed BLAKE2b-512. BLAKE3's 63
    // reach 64, and BLAKE2s's 31 stop at 31 because 32 is listed.
    return position + 1 < 32 ? position + 1 : position + 2;
}

// Each expands positions 0, 1, ... into one entry at besides32(position) bytes, every one a
// template instantiated and evaluated while compiling.
template <std::size_t... position>
constexpr std::array<AlgorithmEntry, sizeof...(position)> blake2bLengths(
    std::index_sequence<position...>) {
    return {{blake2bAt<besides32(position)>()...}};
}
template <std::size_t... position>
constexpr std::array<AlgorithmEntry, sizeof...(position)> blake2sLengths(
    std::index_sequence<position...>) {
    return {{blake2sAt<besides32(position)>()...}};
}
template <std::size_t... position>
constexpr std::array<AlgorithmEntry, sizeof...(position)> blake3Lengths(
    std::index_sequence<position...>) {
    return {{blake3At<besides32(position)>()...}};
}

// Fills the families back to back, BLAKE2b first, so their counts must add up to the header's 62 +
// 31 + 63. A write past the end is no constant expression and fails to compile.
constexpr LengthTable makeLengthTable() {
    LengthTable table{};
    std::size_t at = 0;
    for (const AlgorithmEntry& entry : blake2bLengths(std::make_index_sequence<62>()))
        table[at++] = entry;
    for (const AlgorithmEntry& entry : blake2sLengths(std::make_index_sequence<31>()))
        table[at++] = entry;
    for (const AlgorithmEntry& entry : blake3Lengths(std::make_index_sequence<63>()))
        table[at++] = entry;
    return table;
}

}  // namespace

// constinit makes this constant initialization, done before any dynamic initializer runs, so
// static initializers elsewhere may read it.
constinit const LengthTable lengthTable = makeLengthTable();

// Indices 0 to 7 are the first table, 8 to 18 the companions and 19 to 174 the lengths: 10 gives
// companion 2, SHA-512/256, and 19 gives BLAKE2b-8. index must be below everyAlgorithmCount.
const AlgorithmEntry& algorithmAt(std::size_t index) {
    if (index < algorithmTable.size()) return algorithmTable[index];
    index -= algorithmTable.size();
    if (index < companionTable.size()) return companionTable[index];
    return lengthTable[index - companionTable.size()];
}

// Compares addresses, not names, so only a pointer into one of the three tables is found, and a
// copy of an entry gets everyAlgorithmCount.
std::size_t algorithmIndex(const AlgorithmEntry* entry) {
    for (std::size_t i = 0; i < everyAlgorithmCount; ++i) {
        if (&algorithmAt(i) == entry) return i;
    }
    return everyAlgorithmCount;
}

}  // namespace kelvask
