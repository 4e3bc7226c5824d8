// The names users give algorithms by, looked up in the one table.

#include <gtest/gtest.h>

#include <string>

#include "app/cli/algorithms.h"

namespace kelvask::cli {
namespace {

TEST(CliAlgorithms, EveryTableEntryIsFoundByItsNames) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        EXPECT_EQ(findAlgorithm(entry.suffix), &entry) << entry.listingFileName;
        EXPECT_EQ(algorithmOfListing(std::string("dir/") + entry.listingFileName), &entry);
    }
    EXPECT_EQ(findAlgorithm("SHA1"), findAlgorithm("sha160"));
    EXPECT_EQ(findAlgorithm("sha"), nullptr);
    EXPECT_EQ(algorithmOfListing("kelvask.sha256.bak"), nullptr);
    EXPECT_EQ(algorithmOfListing("dir.md5/listing"), nullptr);
    // As downloads name their checksum files.
    EXPECT_EQ(algorithmOfListing("dir/SHA256SUMS"), findAlgorithm("sha256"));
    EXPECT_EQ(algorithmOfListing("MD5SUMS"), findAlgorithm("md5"));
    EXPECT_EQ(algorithmOfListing("sha1sums"), findAlgorithm("sha160"));
    EXPECT_EQ(algorithmOfListing("SUMS"), nullptr);
    EXPECT_EQ(algorithmOfListing("CHECKSUMS"), nullptr);
    EXPECT_EQ(algorithmOfListing("photos.sfv"), nullptr);
}

}  // namespace
}  // namespace kelvask::cli
