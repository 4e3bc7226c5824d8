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
    // The algorithm whose every length is a digest of its own (BLAKE2b at 8
    // to 512 bits); null for one made at a single length.
    const char* family = nullptr;
    // One of those lengths, found by its name, its tag or a sum tool's line
    // length, but left out of the lists users pick from, which it would flood.
    bool unlisted = false;
};

// The one place that lists the algorithms, each described once. The main
// dialog offers the first table, its combo box index being the table index;
// the companions (the command line, the check windows, the reader of other
// tools' files) take the second as well.
using AlgorithmTable = std::array<AlgorithmEntry, 8>;
extern const AlgorithmTable algorithmTable;
using CompanionTable = std::array<AlgorithmEntry, 11>;
extern const CompanionTable companionTable;
// The unlisted lengths of the families above, each length once: BLAKE2b at 8
// to 512 bits and BLAKE2s at 8 to 256, in steps of 8; BLAKE3 at 8 to 512
// bits, the 64 bytes a DigestWords holds. The lengths of the tables above are
// theirs.
using LengthTable = std::array<AlgorithmEntry, 62 + 31 + 63>;
extern const LengthTable lengthTable;

// Every algorithm, the dialog's first: an index that fits in a byte, kept
// the same from run to run, so threads and events may carry it.
inline constexpr std::size_t everyAlgorithmCount = std::tuple_size_v<AlgorithmTable> +
                                                   std::tuple_size_v<CompanionTable> +
                                                   std::tuple_size_v<LengthTable>;
static_assert(everyAlgorithmCount < 0xFF, "an index and a byte for none fit in a byte");
const AlgorithmEntry& algorithmAt(std::size_t index);
// everyAlgorithmCount for an entry of no table.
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
