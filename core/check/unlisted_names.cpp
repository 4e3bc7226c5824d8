/*
 * Gathers a directory's regular files and links to files, except the listing itself, into the
 * owner's arrays one round at a time. It then sorts an index by name so that markListed can find a
 * record's name by binary search. load must precede markListed, and a full round carries the entry
 * that did not fit into the next load.
 */
#include "core/check/unlisted_names.h"

#include <algorithm>
#include <cstring>

namespace kelvask {

bool UnlistedNames::load(platform::DirectoryHandle directory, std::string_view listingName) {
    // A carried entry is taken as this round's first name, before nextEntry is called again.
    const bool carrying = more_;
    count_ = 0;
    used_ = 0;
    more_ = false;
    platform::DirectoryEntry entry{};
    if (carrying) entry = carried_;
    for (bool first = true;; first = false) {
        if (!(first && carrying)) {
            const platform::NextEntry next = platform::calls.nextEntry(directory, &entry);
            if (next == platform::NextEntry::failed) return false;
            if (next == platform::NextEntry::end) break;
        }
        if (entry.kind != platform::EntryKind::file &&
            entry.kind != platform::EntryKind::linkToFile) {
            continue;
        }
        const std::string_view name(entry.name);
        if (name == listingName) continue;
        // The +1 is the NUL copied with each name: with 8 bytes used, a 5-byte name needs 14 bytes
        // of capacity.
        if (count_ == room_.capacity || used_ + name.size() + 1 > room_.byteCapacity) {
            // The first name of the next round.
            carried_ = entry;
            more_ = true;
            break;
        }
        room_.start[count_] = static_cast<std::uint32_t>(used_);
        std::memcpy(room_.bytes + used_, name.data(), name.size() + 1);
        used_ += name.size() + 1;
        room_.sorted[count_] = static_cast<std::uint32_t>(count_);
        room_.seen[count_] = false;
        ++count_;
    }
    std::sort(room_.sorted, room_.sorted + count_,
              [this](std::uint32_t a, std::uint32_t b) { return name(a) < name(b); });
    return true;
}

void UnlistedNames::markListed(std::string_view listed) {
    const auto found = std::lower_bound(
        room_.sorted, room_.sorted + count_, listed,
        [this](std::uint32_t index, std::string_view key) { return name(index) < key; });
    if (found != room_.sorted + count_ && name(*found) == listed) room_.seen[*found] = true;
}

}  // namespace kelvask
