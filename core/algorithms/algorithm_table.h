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

// The one place that lists the algorithms, each described once. The main
// dialog offers the first table, its combo box index being the table index;
// the companions (the command line, the check windows, the reader of other
// tools' files) take the second as well.
using AlgorithmTable = std::array<AlgorithmEntry, 8>;
extern const AlgorithmTable algorithmTable;
using CompanionTable = std::array<AlgorithmEntry, 11>;
extern const CompanionTable companionTable;

// Every algorithm, the dialog's first: an index that fits in a byte, kept
// the same from run to run, so threads and events may carry it.
inline constexpr std::size_t everyAlgorithmCount =
    std::tuple_size_v<AlgorithmTable> + std::tuple_size_v<CompanionTable>;
const AlgorithmEntry& algorithmAt(std::size_t index);
// everyAlgorithmCount for an entry of neither table.
std::size_t algorithmIndex(const AlgorithmEntry* entry);

// `for (const AlgorithmEntry& entry : everyAlgorithm())`.
struct EveryAlgorithm {
    struct Iterator {
        std::size_t index;
        const AlgorithmEntry& operator*() const { return algorithmAt(index); }
        Iterator& operator++() {
            ++index;
            return *this;
        }
        bool operator==(const Iterator&) const = default;
    };
    Iterator begin() const { return {0}; }
    Iterator end() const { return {everyAlgorithmCount}; }
};
inline EveryAlgorithm everyAlgorithm() {
    return {};
}

}  // namespace kelvask
