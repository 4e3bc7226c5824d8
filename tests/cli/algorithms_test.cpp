// The names users give algorithms by, looked up in the one table.

#include <gtest/gtest.h>

#include <string>

#include "core/algorithms/algorithm_names.h"

namespace kelvask::cli {
namespace {

// Each entry is compared by address with the table's own entry, so two entries sharing a suffix or
// a listing file name would make the later one resolve to the earlier and fail here. The "dir/"
// prefix checks that a path with a directory in front still names the entry.
TEST(CliAlgorithms, EveryTableEntryIsFoundByItsNames) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        EXPECT_EQ(findAlgorithm(entry.suffix), &entry) << entry.listingFileName;
        EXPECT_EQ(algorithmNamedBy(std::string("dir/") + entry.listingFileName), &entry);
    }
    // "SHA1" reaches the same entry as "sha160", so case does not matter and both spellings are
    // taken; "sha" alone names no entry.
    EXPECT_EQ(findAlgorithm("SHA1"), findAlgorithm("sha160"));
    EXPECT_EQ(findAlgorithm("sha"), nullptr);
    // Only the whole last path component counts: a name with ".bak" after it, or ".md5" that
    // appears only in a directory name, gives null.
    EXPECT_EQ(algorithmNamedBy("kelvask.sha256.bak"), nullptr);
    EXPECT_EQ(algorithmNamedBy("dir.md5/listing"), nullptr);
    // As downloads name their checksum files.
    EXPECT_EQ(algorithmNamedBy("dir/SHA256SUMS"), findAlgorithm("sha256"));
    // The "SUMS" names are matched with their algorithm in front, in either case; "SUMS",
    // "CHECKSUMS" and ".sfv" carry no algorithm and give null.
    EXPECT_EQ(algorithmNamedBy("MD5SUMS"), findAlgorithm("md5"));
    EXPECT_EQ(algorithmNamedBy("sha1sums"), findAlgorithm("sha160"));
    EXPECT_EQ(algorithmNamedBy("SUMS"), nullptr);
    EXPECT_EQ(algorithmNamedBy("CHECKSUMS"), nullptr);
    EXPECT_EQ(algorithmNamedBy("photos.sfv"), nullptr);
}

// -a takes the spellings of pages, OpenSSL, rhash and the window alike.
TEST(CliAlgorithms, CommonSpellingsNameTheSameEntry) {
    // Expected results are written as suffixes and looked up again, so each case is checked
    // against an entry and not against a table position. A null suffix means the typed text must
    // give null, as it does for a bare family name such as "sha3" or for a length the family
    // lacks.
    const struct {
        const char* typed;
        const char* suffix;  // null: none
    } cases[] = {
        {"SHA-256", "sha256"},
        {"sha2-256", "sha256"},
        {"SHA2_512", "sha512"},
        {"sha 384", "sha384"},
        {"SHA256", "sha256"},
        {"sha-1", "sha160"},
        {"SHA-160", "sha160"},
        {"RMD160", "ripemd160"},
        {"ripemd-160", "ripemd160"},
        {"rmd-128", "ripemd128"},
        {"CRC-32", "crc32"},
        {"Md5", "md5"},
        {"sha2-224", "sha224"},
        {"SHA3-256", "sha3-256"},
        {"sha512/256", "sha512-256"},
        {"SHA2-512/224", "sha512-224"},
        {"sha512t256", "sha512-256"},
        {"BLAKE2b", "blake2b"},
        {"b2", "blake2b"},
        {"BLAKE2b-512", "blake2b"},
        {"BLAKE2B-256", "blake2b-256"},
        {"blake2s-256", "blake2s"},
        {"B3", "blake3"},
        {"sha3", nullptr},
        {"shake256", nullptr},
        {"blake2b_160", "BLAKE2b-160"},
        {"BLAKE3-256", "blake3"},
        {"blake2b-1024", nullptr},
        {"blake2b-12", nullptr},
        {"blake2s-512", nullptr},
        {"blake3-0", nullptr},
        {"sha2", nullptr},
        {"-", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findAlgorithm(c.typed), c.suffix != nullptr ? findAlgorithm(c.suffix) : nullptr)
            << c.typed;
    }
    // An algorithm ending on a file name, such as ".sha256sum" after "image.iso", also names the
    // entry, whatever its case.
    EXPECT_EQ(algorithmNamedBy("image.iso.sha256sum"), findAlgorithm("sha256"));
    EXPECT_EQ(algorithmNamedBy("image.iso.MD5SUM"), findAlgorithm("md5"));
}

// The lengths b2sum -l and b3sum -l make: each found by its names and by
// its family at its length, none in the lists of lengths users see.
TEST(CliAlgorithms, EveryLengthIsFoundButNotListed) {
    // Entries of lengthTable must be reachable four ways: suffix, BSD tag, listing file name, and
    // their family's head entry at their digestLength.
    for (const AlgorithmEntry& entry : lengthTable) {
        EXPECT_EQ(findAlgorithm(entry.suffix), &entry) << entry.listingFileName;
        EXPECT_EQ(algorithmOfTag(entry.bsdTag), &entry) << entry.listingFileName;
        EXPECT_EQ(algorithmNamedBy(std::string("dir/") + entry.listingFileName), &entry);
        const AlgorithmEntry* const head = findAlgorithm(entry.family);
        ASSERT_NE(head, nullptr) << entry.family;
        EXPECT_EQ(familyAtLength(*head, entry.digestLength), &entry) << entry.listingFileName;
        // Length entries still get an index below everyAlgorithmCount.
        EXPECT_LT(algorithmIndex(&entry), everyAlgorithmCount);
    }
    // blake2b at 64 is blake2b-256, which shows the unit of digestLength; 66 is no blake2s length,
    // and sha256 has no family lengths at all.
    EXPECT_EQ(familyAtLength(*findAlgorithm("blake2b"), 64), findAlgorithm("blake2b-256"));
    EXPECT_EQ(familyAtLength(*findAlgorithm("blake2s"), 66), nullptr);
    EXPECT_EQ(familyAtLength(*findAlgorithm("sha256"), 32), nullptr);
    // longestInFamily works from any member: starting at "blake2b-8" it still reaches the family's
    // 128.
    EXPECT_EQ(longestInFamily(*findAlgorithm("blake2b-8")), 128u);
    EXPECT_EQ(longestInFamily(*findAlgorithm("blake2s")), 64u);
    // The text takes the distinct lengths in rising order, the last joined by "or"; 64 bytes leave
    // room for the expected 29 characters.
    char lengths[64];
    digestLengthsText(lengths, sizeof lengths);
    EXPECT_STREQ(lengths, "8, 32, 40, 56, 64, 96 or 128");
    EXPECT_EQ(algorithmsOfLength(48).count, 0u);
}

}  // namespace
}  // namespace kelvask::cli
