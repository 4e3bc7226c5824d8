#pragma once

#include <cstddef>

#include "core/algorithms/algorithm_table.h"
#include "core/tree/tree_walk.h"
#include "platform/platform.h"

// What a directory of a tree holds for a check of the tree: its kelvask
// listings, its sub-directories and its other regular files, in one
// enumeration of the held directory.
namespace kelvask {

// A directory's listings, of every algorithm: a tree's listings may have been
// written by the companions, at any length.
struct DirectoryListings {
    bool present[everyAlgorithmCount] = {};  // by the algorithms' index
    std::size_t count = 0;
};

class DirectoryFiles {
  public:
    // A regular file (or a link to one); listing: the algorithm whose
    // listing has its name, if any.
    virtual void file(const char* name, const AlgorithmEntry* listing) = 0;

  protected:
    ~DirectoryFiles() = default;
};

// Enumerates the held directory once: its listings (regular files, or links
// to them, at a listing's name) are marked, its sub-directories named to the
// walk to enter (a link to a directory never is), and its regular files,
// listings too, handed to files, each if given. False when the directory could not
// be read, at the start or midway: platform::calls.lastError() then says why.
bool surveyDirectory(platform::DirectoryHandle held, TreeWalk* walk, DirectoryListings& listings,
                     DirectoryFiles* files);

}  // namespace kelvask
