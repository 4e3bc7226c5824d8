#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/listing/listing_reader.h"

namespace kelvask {

// What a check of a listing has ahead of it, found before it starts.
struct ListingSurvey {
    std::uint64_t records = 0;  // 0 also when the file is too large to count
    std::uint64_t bytes = 0;    // the sizes of the files the records name
    bool bytesKnown = false;    // every size was looked up
};

// Reads the listing as the check will (with the caller's reader, by the same
// algorithm rules) and counts its records. If there are at most sizeLimit,
// each file they name is looked at for its size; one that cannot be opened
// counts 0, as the check reads nothing of it. Nothing is kept open.
ListingSurvey surveyListing(ListingReader& reader, const char* path, std::uint64_t sizeLimit);

// A directory stands for its own listings, as `kelvask-cli check DIR` takes
// one (the check windows take its tree: see check_tree.h): its
// kelvask.<suffix> files of every algorithm, at any length, that open, in
// the algorithms' order, are appended to listings. False when path is no directory; it is then
// meant as a listing itself.
bool findDirectoryListings(const std::string& path, std::vector<std::string>& listings);

// Whether a path is a file to verify against a digest rather than a listing
// or a checksum file: a regular file whose name tells no algorithm and whose
// first bytes are binary, or give the reader no record and no header. Anything
// that cannot be read is left to the check, which says why.
bool isFileToVerify(const std::string& path);

}  // namespace kelvask
