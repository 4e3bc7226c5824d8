#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/scan/text_buffer.h"
#include "kelvask_version.h"

// What a scan writes into the checksum listing, beside the records: the
// header and the timing line. The reader is in listing_reader.h.
namespace kelvask {

// The second header line; the first and the last are "//".
inline constexpr std::string_view listingCreatorLine =
    "// This file was created by kelvask v" KELVASK_VERSION;

// Formats the four-line listing header from the local time into the text
// buffer; returns its length (77 bytes for a four-digit year).
std::size_t formatListingHeader();

// Formats "********** Computation time : S.MMM seconds" into the text buffer,
// measured from startTick across the 32-bit wrap.
std::size_t formatTimingLine(std::uint32_t startTick);

}  // namespace kelvask
