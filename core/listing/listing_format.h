#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kelvask_version.h"

// What a scan writes into the checksum listing, beside the records: the
// header and the timing line. The reader is in listing_reader.h.
namespace kelvask {

// The second header line; the first and the last are "//".
inline constexpr std::string_view listingCreatorLine =
    "// This file was created by kelvask v" KELVASK_VERSION;

// The line a tree's listing adds before the header's last: its names are
// paths from the listing's own directory, with '/' between directories,
// wherever the listing is read from. No other listing has it.
inline constexpr std::string_view treeListingLine =
    "// tree: names are paths from this listing's directory";

// Formats the four-line listing header from the local time into out (five
// lines for a tree's listing, treeListingLine before the last); returns its
// length (77 bytes for a four-digit year). Cut to fit, NUL included, if out
// is shorter: the scan's text buffer never is.
std::size_t formatListingHeader(std::span<char> out, bool tree = false);

// Formats "********** Computation time : S.MMM seconds" into out, measured
// from startTick across the 32-bit wrap; returns its length, as above.
std::size_t formatTimingLine(std::span<char> out, std::uint32_t startTick);

}  // namespace kelvask
