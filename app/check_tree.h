#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/tree/tree_walk.h"

// A directory taken as a whole tree, as `kelvask-cli check -r` and the check
// windows take one: the listings of every directory below it.
namespace kelvask {

// A path as a tree's root: one trailing separator dropped, as scan takes it.
std::string treeRoot(std::string_view path);

// A directory's path as the prefix of the names in it ("" is the root).
std::string namePrefix(std::string_view directory);

// What the walk met, in its order.
struct TreeEntry {
    // A listing, or a directory that was not entered: the root's path as
    // given, then a separator and a name per level.
    std::string path;
    std::size_t below = 0;  // where the part of path below the root begins
    bool inRoot = false;    // a listing of the root directory itself
    std::string problem;    // a directory not entered: why; empty for a listing
};

// Walks the tree from the directory at path, from held directories and never
// through a directory link: each directory's listings in the algorithms'
// order, parents before children, and each directory that could not be
// entered where it was met. False when path is no directory that opens;
// nothing is found then.
bool findTreeListings(TreeWalk& walk, std::string_view path, std::vector<TreeEntry>& found);

}  // namespace kelvask
