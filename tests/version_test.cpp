// The texts that carry the version by hand must follow the project version,
// so a release bump cannot leave the caption or the listing header behind.

#include <gtest/gtest.h>

#include <string>

#include "app/resource_ids.h"
#include "core/listing/listing_format.h"
#include "kelvask_version.h"

namespace kelvask {
namespace {

TEST(VersionTexts, CaptionAndListingHeaderShowTheProjectVersion) {
    EXPECT_EQ(std::string(KELVASK_CAPTION).rfind("Kelvask v" KELVASK_VERSION " - ", 0), 0u)
        << KELVASK_CAPTION;

    char text[520];
    const std::string header(text, formatListingHeader(text));
    EXPECT_NE(header.find("// This file was created by kelvask v" KELVASK_VERSION "\r\n"),
              std::string::npos)
        << header;
}

}  // namespace
}  // namespace kelvask
