#include "app/cli/algorithms.h"

#include <cstdio>
#include <string>

#include "app/cli/command_line.h"
#include "app/cli/names.h"
#include "core/algorithms/algorithm_names.h"

namespace kelvask::cli {

const AlgorithmEntry* algorithmArgument(const char* command, const char* value) {
    const AlgorithmEntry* entry = findAlgorithm(value);
    if (entry == nullptr) {
        usageError(command, "unknown algorithm '%s' (one of: %s)", value, algorithmNames());
    }
    return entry;
}

const AlgorithmEntry* listingAlgorithm(const char* listing, const AlgorithmEntry* given) {
    if (given != nullptr) return given;
    const AlgorithmEntry* entry = algorithmNamedBy(listing);
    if (entry == nullptr) {
        std::fflush(stdout);
        const char* lacking = lackingAlgorithmNamedBy(listing);
        if (lacking != nullptr) {
            std::fprintf(stderr, "%s: %s: unsupported algorithm %s\n", programName,
                         displayName(listing).c_str(), lacking);
        } else {
            std::fprintf(stderr, "%s: %s: the name tells no algorithm; give it with -a\n",
                         programName, displayName(listing).c_str());
        }
    }
    return entry;
}

const char* algorithmNames() {
    static const std::string names = [] {
        std::string text;
        for (const AlgorithmEntry& entry : algorithmTable) {
            if (!text.empty()) text += ", ";
            text += entry.suffix;
            if (entry.otherName != nullptr) {
                text += " (or ";
                text += entry.otherName;
                text += ")";
            }
        }
        return text;
    }();
    return names.c_str();
}

}  // namespace kelvask::cli
