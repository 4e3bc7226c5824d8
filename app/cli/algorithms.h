#pragma once

#include <vector>

#include "core/algorithms/algorithm_table.h"

// The algorithm of a command, as the core's look-ups find it
// (core/algorithms/algorithm_names.h): every -a and every listing's name goes
// through them, so that each command takes the same spellings.
namespace kelvask::cli {

// The entry for the value of -a; an unknown one is reported as a usage error
// of command, with the names to choose from.
const AlgorithmEntry* algorithmArgument(const char* command, const char* value);

// The entries of -a's value, several by commas (md5,sha256), in order; empty
// after a usage error.
std::vector<const AlgorithmEntry*> algorithmList(const char* command, const char* value);

// The entry of a listing: given by -a, else named by the listing; reported
// when neither tells.
const AlgorithmEntry* listingAlgorithm(const char* listing, const AlgorithmEntry* given);

// The entry of `entry`'s family at -l's length in bits (b2sum -l 128 for
// blake2b), entry itself at its own; a length it is not made at is reported
// as a usage error, with those it is.
const AlgorithmEntry* algorithmAtLength(const char* command, const AlgorithmEntry* entry,
                                        const char* bits);

// "crc32, md5, ..., sha512" for help and error texts.
const char* algorithmNames();

}  // namespace kelvask::cli
