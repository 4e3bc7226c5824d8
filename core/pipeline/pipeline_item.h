#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace kelvask {

// Room for any path an item names: a 258-byte directory, a separator, a
// 259-byte name and the NUL; or a name read from a checksum file, whose
// lines are at most 4352 bytes.
inline constexpr std::size_t itemPathSize = 4360;

enum class ItemOutcome : std::uint8_t {
    digested,   // text holds the rendered digest
    notOpened,  // missing, refused, or not a regular file
    notRead,    // opened, but not read to its end, or changed while read
};

// One input on its way through the pipeline: what the producer says of it,
// and what came of it.
struct PipelineItem {
    // From the producer, handed back untouched.
    bool digest;                          // false: handed on as it is, nothing opened
    platform::DirectoryHandle directory;  // entry is opened in it; invalid: by path
    // What the enumeration said of the input (the scan tells the entries it
    // does not digest apart by its kind).
    platform::DirectoryEntry entry;
    char path[itemPathSize];          // the same input named from the working directory
    std::size_t nameStart;            // where in path the name the producer reports starts
    const AlgorithmEntry* algorithm;  // null: the pipeline's
    // The producer's own: what the item stands for and which part of its
    // output it belongs to (a scan's directory).
    std::uint8_t role;
    std::uint32_t part;
    // From the worker.
    ItemOutcome outcome;
    platform::OpenFailure failure;  // why it was not opened
    std::uint64_t size;             // once opened
    std::size_t textLength;
    char text[digestTextSize];
    // The digests of the pipeline's further algorithms from the same read
    // (PipelineSettings::also), in their order.
    std::size_t alsoLength[maxItemDigests - 1];
    char alsoText[maxItemDigests - 1][digestTextSize];
};

}  // namespace kelvask
