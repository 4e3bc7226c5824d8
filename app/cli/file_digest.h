#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/algorithm_table.h"

namespace kelvask::cli {

struct FileDigest {
    std::uint64_t size;
    std::size_t length;
    char text[129];  // the rendered digest, NUL-terminated
};

// Digests one file as a scan reads it (the same exclusive hold, mapping and
// guard, large files in windows), then releases it. False if any step fails.
bool digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result);

}  // namespace kelvask::cli
