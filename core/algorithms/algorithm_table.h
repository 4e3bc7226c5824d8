#pragma once

#include <array>
#include <cstddef>

#include "core/algorithms/renderers.h"
#include "digest/digest_words.h"
#include "digest/lane_digest.h"
#include "digest/windowed_digest.h"

namespace kelvask {

struct AlgorithmEntry {
    const char* listingFileName;
    const char* displayName;
    DigestFunction digest;
    DigestRenderer renderDigest;
    // The same digest over a range fed in windows, for inputs read a part
    // at a time; the caller holds its state in a DigestContext.
    const WindowedDigest* windowed;
    // Its lane forms, through which many inputs are digested at once
    // (digest/lane_digest.h); none for an engine without them.
    LaneAlgorithm lanes = LaneAlgorithm::none;

    // What the command line and other checkers know the algorithm by.
    const char* suffix;               // of listingFileName, and the value of -a
    const char* otherName = nullptr;  // also taken for -a
    std::size_t digestLength;         // characters of the digest text
    // coreutils' checker of `DIGEST  NAME` lines; null: no *sum tool has it.
    const char* sumTool = nullptr;
    // The tag of `TAG (NAME) = DIGEST` lines, as written; another tag read as
    // the same algorithm. Null: no BSD-style checker knows it.
    const char* bsdTag = nullptr;
    const char* otherBsdTag = nullptr;
    bool sfv = false;  // SFV files carry it
};

// The one place that lists the algorithms; the combo box index is the table
// index.
using AlgorithmTable = std::array<AlgorithmEntry, 8>;
extern const AlgorithmTable algorithmTable;

}  // namespace kelvask
