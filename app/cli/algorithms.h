#pragma once

#include <cstddef>
#include <string_view>

#include "scan/algorithm_table.h"

namespace kelvask::cli {

// The listing suffix of an entry: "sha256" for "kelvask.sha256".
std::string_view suffixOf(const AlgorithmEntry& entry);

// The entry for a suffix as users type it: any case, "sha1" for "sha160".
// Null if there is none.
const AlgorithmEntry* findAlgorithm(std::string_view suffix);

// The entry for the value of -a; an unknown one is reported as a usage error
// of command.
const AlgorithmEntry* algorithmArgument(const char* command, const char* value);

// The entry of a listing: given by -a, else named by the listing; reported
// when neither tells.
const AlgorithmEntry* listingAlgorithm(const char* listing, const AlgorithmEntry* given);

// The entry named by a listing's file name through its last extension
// ("kelvask.sha256", "photos.md5"); null if the name tells none.
const AlgorithmEntry* algorithmOfListing(std::string_view path);

// Characters of the entry's digest text.
std::size_t digestLength(const AlgorithmEntry& entry);

// "crc32, md5, ..., sha512" for help and error texts.
const char* algorithmNames();

// What each export format needs of an algorithm: the tag a BSD-style line
// carries, and whether coreutils' *sum tools or SFV checkers know it.
struct ExportNames {
    std::string_view suffix;
    const char* bsdTag;  // null: no BSD-style checker knows the algorithm
    bool sumFormat;      // md5sum, sha1sum, sha256sum, ...
    bool sfv;
};
const ExportNames* exportNamesOf(const AlgorithmEntry& entry);

}  // namespace kelvask::cli
