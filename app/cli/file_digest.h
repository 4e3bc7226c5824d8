#pragma once

#include <cstddef>
#include <cstdint>

#include "app/cli/progress_line.h"
#include "core/algorithms/algorithm_table.h"

namespace kelvask::cli {

struct FileDigest {
    std::uint64_t size;
    std::size_t length;
    char text[129];  // the rendered digest, NUL-terminated
};

enum class DigestOutcome : std::uint8_t {
    digested,
    missing,
    notRegularFile,
    denied,
    inUse,
    unopenable,
    unreadable,  // opened, but not read to its end, or changed meanwhile
};

// Why a file gave no digest, as a message says it.
const char* outcomeText(DigestOutcome outcome);

// Digests one file as a scan reads it (the same hold against writers,
// mapping and guard, large files in windows), then releases it. The bytes
// digested so far go to progress as they go (working), if given.
DigestOutcome digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result,
                         ProgressLine* progress = nullptr);

// Digests standard input to its end, read a buffer at a time into the
// algorithm's windowed digest. False on a read error.
bool digestStandardInput(const AlgorithmEntry& entry, FileDigest& result,
                         ProgressLine* progress = nullptr);

}  // namespace kelvask::cli
