#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvask {

// Formats the four-line listing header from the local time into the text
// buffer; returns its length (77 bytes for a four-digit year).
std::size_t formatListingHeader();

// Formats "********** Computation time : S.MMM seconds" into the text buffer,
// measured from startTick across the 32-bit wrap.
std::size_t formatTimingLine(std::uint32_t startTick);

}  // namespace kelvask
