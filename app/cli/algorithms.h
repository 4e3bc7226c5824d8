#pragma once

#include <string_view>

#include "core/algorithms/algorithm_table.h"

// Lookups over the algorithm table by the names users give.
namespace kelvask::cli {

// The entry for a name as users type it: its suffix or other name, in any
// case ("sha256", "SHA1"). Null if there is none.
const AlgorithmEntry* findAlgorithm(std::string_view name);

// The entry for the value of -a; an unknown one is reported as a usage error
// of command.
const AlgorithmEntry* algorithmArgument(const char* command, const char* value);

// The entry of a listing: given by -a, else named by the listing; reported
// when neither tells.
const AlgorithmEntry* listingAlgorithm(const char* listing, const AlgorithmEntry* given);

// The entry a file's name tells: its last extension ("kelvask.sha256",
// "photos.md5"), or a name made of the algorithm and SUMS ("SHA256SUMS",
// "MD5SUMS"); null if the name tells none.
const AlgorithmEntry* algorithmOfListing(std::string_view path);

// "crc32, md5, ..., sha512" for help and error texts.
const char* algorithmNames();

}  // namespace kelvask::cli
