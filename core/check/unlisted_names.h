#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace kelvask {

// The regular files of a listing's directory, gathered to find those without
// a record. A round holds as many names as its owner's storage has room for
// (see UnlistedRoom); a directory with more is gone through in further
// rounds, the enumeration taken up where the last round stopped. Used by one
// thread, the check's.
class UnlistedNames {
  public:
    // The owner's storage for one round: `capacity` names, of `byteCapacity`
    // bytes in all with their NULs.
    struct Room {
        std::uint32_t* start;   // in the enumeration's order
        std::uint32_t* sorted;  // the same, by name
        bool* seen;
        std::size_t capacity;
        char* bytes;
        std::size_t byteCapacity;
    };

    explicit UnlistedNames(const Room& room) : room_(room) {}

    // Forgets any round: the next load takes the first names of the
    // enumeration.
    void restart() { more_ = false; }
    // The next round's names, the listing's own left out; false if the
    // directory could not be read.
    bool load(platform::DirectoryHandle directory, std::string_view listingName);
    // Marks a bare name as having a record, if it is in this round.
    void markListed(std::string_view name);

    std::size_t count() const { return count_; }
    std::string_view name(std::size_t index) const {
        return std::string_view(room_.bytes + room_.start[index]);
    }
    bool listed(std::size_t index) const { return room_.seen[index]; }
    // Whether the enumeration has names beyond this round.
    bool more() const { return more_; }

  private:
    Room room_;
    std::size_t count_ = 0;
    std::size_t used_ = 0;
    bool more_ = false;
    platform::DirectoryEntry carried_{};  // the first name of the next round, already enumerated
};

// Storage for rounds of up to `names` names of `bytes` bytes in all.
template <std::size_t names, std::size_t bytes>
struct UnlistedRoom {
    // A round must hold the longest name, or a directory with one would never
    // get past it.
    static_assert(names >= 1 && bytes >= sizeof(platform::DirectoryEntry::name),
                  "room for at least one name of any length");
    static_assert(bytes <= UINT32_MAX, "names are found by 32-bit offsets");

    UnlistedNames::Room room() { return {start, sorted, seen, names, text, bytes}; }

    std::uint32_t start[names];
    std::uint32_t sorted[names];
    bool seen[names];
    char text[bytes];
};

}  // namespace kelvask
