#pragma once

#include <string>

#include "core/algorithms/algorithm_table.h"
#include "core/tree/tree_walk.h"
#include "platform/platform.h"

namespace kelvask::cli {

// Brings DIR's listing of the algorithm up to date, held as `top`: records
// of files that are gone are dropped (said on standard error), files without
// a record are digested and added after the others (adding... lines unless
// quiet), and every other record is kept as it is, its file not read. Written
// whole as a new file in DIR that replaces the listing in one rename. A tree's
// listing (tree) takes the files of the whole tree, walked with `walk`.
// Returns the exit status, or -1 when DIR has no such listing to update.
int updateListing(platform::DirectoryHandle top, const std::string& directory,
                  const AlgorithmEntry& entry, bool tree, bool quiet, TreeWalk& walk);

}  // namespace kelvask::cli
