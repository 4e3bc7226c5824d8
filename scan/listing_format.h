#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/algorithm_table.h"
#include "scan/text_buffer.h"

namespace kelvask {

// Formats the four-line listing header from the local time into the text
// buffer; returns its length (77 bytes for a four-digit year).
std::size_t formatListingHeader();

// Formats "********** Computation time : S.MMM seconds" into the text buffer,
// measured from startTick across the 32-bit wrap.
std::size_t formatTimingLine(std::uint32_t startTick);

// One file's record, name line and digest line, made whole before it goes to
// the listing in one write: a scan ended at any moment leaves no half record.
// Room for the longest name line the text buffer holds and the longest digest.
struct ListingRecord {
    std::size_t length;
    char bytes[(textBufferSize - 1) + 2 + 128 + 2];
};

// Starts the record with its name line: the bare name or the full path.
void startRecord(ListingRecord& record, const char* nameLine);
// Ends it with the digest line.
void finishRecord(ListingRecord& record, const DigestText& digest);

}  // namespace kelvask
