#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "digest/digest_words.h"
#include "digest/windowed_digest.h"
#include "scan/renderers.h"

namespace kelvask {

struct AlgorithmEntry {
    const char* listingFileName;
    const char* displayName;
    DigestFunction digest;
    DigestRenderer renderDigest;
    // The same digest over a range fed in windows, for inputs read a part
    // at a time; the caller holds its state in a DigestContext.
    const WindowedDigest* windowed;
};

// The one place that lists the algorithms; the combo box index is the table
// index.
using AlgorithmTable = std::array<AlgorithmEntry, 8>;
extern const AlgorithmTable algorithmTable;

struct DigestText {
    const char* text;
    std::size_t length;
};

// Digest of the range rendered into the scan's text buffer.
DigestText computeDigestText(const AlgorithmEntry& entry, const std::uint8_t* data,
                             std::size_t size);
// Words of the entry's digest rendered into the scan's text buffer.
DigestText renderDigestText(const AlgorithmEntry& entry, const DigestWords& words);

}  // namespace kelvask
