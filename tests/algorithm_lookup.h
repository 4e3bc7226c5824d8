#pragma once

#include <stdexcept>
#include <string>

#include "scan/algorithm_table.h"

namespace kelvask::test {

// The table entry whose listing is "kelvask." + suffix, so that tests name
// algorithms rather than table positions.
inline const AlgorithmEntry& entryFor(const std::string& suffix) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (entry.listingFileName == "kelvask." + suffix) return entry;
    }
    throw std::invalid_argument("no algorithm with listing suffix " + suffix);
}

}  // namespace kelvask::test
