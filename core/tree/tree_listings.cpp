#include "core/tree/tree_listings.h"

#include <cstring>

namespace kelvask {

const AlgorithmEntry* listingNamed(const char* name) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (platform::calls.sameEntryName(name, entry.listingFileName)) return &entry;
    }
    return nullptr;
}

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
                const AlgorithmEntry* const listing = listingNamed(entry.name);
                if (listing != nullptr) {
                    const std::size_t index =
                        static_cast<std::size_t>(listing - algorithmTable.data());
                    if (!listings.present[index]) ++listings.count;
                    listings.present[index] = true;
                }
                if (files != nullptr) files->file(entry.name, listing);
                break;
            }
            default:
                break;
        }
    }
    return next == platform::NextEntry::end;
}

}  // namespace kelvask
