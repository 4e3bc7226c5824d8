#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Telling apart what became of a listing's files: the records of the
// listing (before) against what is there now (after: a tree's files with
// their digests, or a later listing), by name and then by digest. Pure over
// the records, so either side may come from files or from a listing.
namespace kelvask {

enum class AuditState : std::uint8_t {
    ok,          // after: the same name had the same digest
    changed,     // after: the same name had another digest
    added,       // after: no record had the name, nor its digest among the missing
    moved,       // after: no record had the name; a missing name had its digest (see from)
    unreadable,  // after: a name there whose digest could not be had
    matched,     // before: the name is there still (ok, changed or unreadable)
    missing,     // before: the name is gone, and its digest went nowhere
    movedAway,   // before: the name is gone, its digest under a name of after
};

struct AuditEntry {
    std::string_view name;
    // Hexadecimal, in either case; empty on the after side for a file whose
    // digest could not be had.
    std::string_view digest;
    AuditState state = AuditState::ok;
    std::size_t from = 0;  // moved: the index in before of the name it had
};

// Sets the state of every entry of both sides. A missing digest moves at
// most once, to the first added name of after (in its order) that has it.
// Of names recorded twice, the first is the one matched. scratch holds at
// least as many indices as the larger side has entries; the entries' views
// are only read.
void auditEntries(std::span<AuditEntry> before, std::span<AuditEntry> after,
                  std::span<std::uint32_t> scratch);

struct AuditCounts {
    std::uint64_t ok = 0;
    std::uint64_t changed = 0;
    std::uint64_t added = 0;
    std::uint64_t moved = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t missing = 0;

    bool differ() const { return changed + added + moved + unreadable + missing != 0; }
};

// The counts of an audit done, each entry once: a move counts on its new
// name alone.
AuditCounts auditCounts(std::span<const AuditEntry> before, std::span<const AuditEntry> after);

}  // namespace kelvask
