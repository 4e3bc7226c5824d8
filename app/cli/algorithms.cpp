/*
 * Reads algorithm choices from the command line against the algorithm table and reports bad input
 * through usageError under the command's name. algorithmList splits a comma list and resolves each
 * part with algorithmArgument, and algorithmAtLength picks a family member for a -l bit count.
 * listingAlgorithm falls back to what the listing's file name tells, and algorithmNames builds the
 * list shown in errors.
 */
#include "app/cli/algorithms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Null comes back for an unknown name, and callers test for it.
    return entry;
}

std::vector<const AlgorithmEntry*> algorithmList(const char* command, const char* value) {
    std::vector<const AlgorithmEntry*> entries;
    const std::string list(value);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        // On the last part, comma is npos and substr takes the rest. "md5,,sha1" yields an empty
        // name between the commas, which is looked up like any other.
        const std::string name = list.substr(start, comma - start);
        const AlgorithmEntry* entry = algorithmArgument(command, name.c_str());
        // The first unknown name ends the whole list, returning it empty.
        if (entry == nullptr) return {};
        entries.push_back(entry);
        if (comma == std::string::npos) return entries;
        start = comma + 1;
    }
}

const AlgorithmEntry* algorithmAtLength(const char* command, const AlgorithmEntry* entry,
                                        const char* bits) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(bits, &end, 10);
    // A digit must come first and the text must be used whole, so "+256", "256x" and "" are not
    // numbers.
    const bool number = end != bits && *end == '\0' && bits[0] != '-' && bits[0] != '+';
    if (number && value % 4 == 0) {
        // digestLength counts units of 4 bits, so 256 bits matches a digestLength of 64.
        if (value == 4 * entry->digestLength) return entry;
        // Only multiples of 8 up to the family's longest are tried: 160 bits asks familyAtLength
        // for 40.
        const AlgorithmEntry* member = value % 8 == 0 && value <= 4 * longestInFamily(*entry)
                                           ? familyAtLength(*entry, value / 4)
                                           : nullptr;
        if (member != nullptr) return member;
    }
    // A family's error gives its range of lengths; a lone algorithm's error gives its single
    // length.
    if (entry->family != nullptr) {
        const unsigned longest = static_cast<unsigned>(4 * longestInFamily(*entry));
        // b3sum's -l counts bytes; a digest here is held in 64.
        usageError(command, "-l %s: %s is made at 8 to %u bits, in steps of 8%s", bits,
                   entry->family, longest,
                   std::strcmp(entry->family, "BLAKE3") == 0
                       ? " (-l counts bits, as b2sum's does; a digest is held as at most 64 "
                         "bytes)"
                       : "");
        return nullptr;
    }
    usageError(command, "-l %s: %s is made at %u bits only", bits, entry->displayName,
               static_cast<unsigned>(4 * entry->digestLength));
    return nullptr;
}

const AlgorithmEntry* listingAlgorithm(const char* listing, const AlgorithmEntry* given) {
    // An algorithm given on the command line wins over the listing's name.
    if (given != nullptr) return given;
    const AlgorithmEntry* entry = algorithmNamedBy(listing);
    if (entry == nullptr) {
        // stdout is flushed so that earlier output comes before this error when both go to one
        // terminal.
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
    // Built once on first call, skipping unlisted entries: each suffix, with its other name in
    // parentheses when it has one.
    static const std::string names = [] {
        std::string text;
        for (const AlgorithmEntry& entry : everyAlgorithm()) {
            if (entry.unlisted) continue;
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
