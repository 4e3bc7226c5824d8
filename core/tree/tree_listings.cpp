#include "core/tree/tree_listings.h"

#include <cstring>

namespace kelvask {

namespace {

// Every listing's name starts so, in any case the system's names may take:
// a tree's other files are turned away here, not by every algorithm's name.
bool mayBeListing(const char* name) {
    constexpr char stem[] = "kelvask.";
    for (std::size_t i = 0; i + 1 < sizeof stem; ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != stem[i]) return false;
    }
    return true;
}

// The index of the algorithm whose listing has this name; everyAlgorithmCount
// for none.
std::size_t listingIndex(const char* name) {
    if (!mayBeListing(name)) return everyAlgorithmCount;
    for (std::size_t i = 0; i < everyAlgorithmCount; ++i) {
        if (platform::calls.sameEntryName(name, algorithmAt(i).listingFileName)) return i;
    }
    return everyAlgorithmCount;
}

}  // namespace

bool surveyDirectory(platform::DirectoryHandle held, TreeWalk* walk, DirectoryListings& listings,
                     DirectoryFiles* files) {
    platform::DirectoryEntry entry{};
    platform::NextEntry next;
    while ((next = platform::calls.nextEntry(held, &entry)) == platform::NextEntry::entry) {
        switch (entry.kind) {
            case platform::EntryKind::directory:
                if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) break;
                if (walk != nullptr) walk->enter(entry.name);
                break;
            case platform::EntryKind::file:
            case platform::EntryKind::linkToFile: {
                const std::size_t index = listingIndex(entry.name);
                if (index < everyAlgorithmCount) {
                    if (!listings.present[index]) ++listings.count;
                    listings.present[index] = true;
                }
                if (files != nullptr) {
                    files->file(entry.name,
                                index < everyAlgorithmCount ? &algorithmAt(index) : nullptr);
                }
                break;
            }
            default:
                break;
        }
    }
    return next == platform::NextEntry::end;
}

}  // namespace kelvask
