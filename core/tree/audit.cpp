/*
 * Sorts out what became of each listed file in two passes, first by name and then by digest among
 * the records left missing. auditEntries keeps both of its sorted indexes in the caller's scratch.
 * The name index is built first, then overwritten by the digest index of the still-missing
 * records, so the name pass must end before the digest pass starts. auditCounts only reads the
 * states auditEntries left, so it must run after it.
 */
#include "core/tree/audit.h"

#include <algorithm>

#include "digest/invariant.h"

namespace kelvask {
namespace {

// Only ASCII a to z change; every other byte passes through as it is, which is enough for
// hexadecimal digits.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Digests are compared as numbers: case tells nothing.
int compareDigests(std::string_view a, std::string_view b) {
    // The shared prefix is compared without regard to case, and on a tie the shorter digest orders
    // first. For example, "aB" equals "Ab", and "ab" sorts before "AB0".
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char x = upper(a[i]);
        const char y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

void auditEntries(std::span<AuditEntry> before, std::span<AuditEntry> after,
                  std::span<std::uint32_t> scratch) {
    KELVASK_INVARIANT(scratch.size() >= before.size() && scratch.size() >= after.size(),
                      "every entry of a side has its index in the scratch");
    KELVASK_INVARIANT(before.size() <= UINT32_MAX && after.size() <= UINT32_MAX,
                      "entries are found by 32-bit indices");

    // By name, the first of equal names first.
    std::uint32_t* const byName = scratch.data();
    // Every record starts as missing. Only the name pass can make it matched, and only the digest
    // pass can make it movedAway.
    for (std::size_t i = 0; i < before.size(); ++i) {
        byName[i] = static_cast<std::uint32_t>(i);
        before[i].state = AuditState::missing;
    }
    // The stable sort keeps equal names in listing order, so lower_bound below lands on the first
    // record of a name.
    std::stable_sort(byName, byName + before.size(), [&](std::uint32_t a, std::uint32_t b) {
        return before[a].name < before[b].name;
    });
    for (AuditEntry& now : after) {
        const std::uint32_t* const found = std::lower_bound(
            byName, byName + before.size(), now.name,
            [&](std::uint32_t index, std::string_view key) { return before[index].name < key; });
        // A name with no record, or whose first record is already matched by an earlier entry of
        // after with the same name, counts as new. With an empty digest it becomes unreadable
        // rather than added, so it never joins the move search.
        if (found == byName + before.size() || before[*found].name != now.name ||
            before[*found].state != AuditState::missing) {
            now.state = now.digest.empty() ? AuditState::unreadable : AuditState::added;
            continue;
        }
        AuditEntry& then = before[*found];
        // The record is matched even when the after digest is unreadable, so an unreadable file
        // never leaves its record missing.
        then.state = AuditState::matched;
        if (now.digest.empty()) {
            now.state = AuditState::unreadable;
        } else {
            now.state =
                compareDigests(then.digest, now.digest) == 0 ? AuditState::ok : AuditState::changed;
        }
    }
    // A name recorded twice, the second time: its file is the first's.
    for (std::size_t i = 1; i < before.size(); ++i) {
        // byName is still in name order here, so a matched first record passes its state down a
        // run of equal names. For example, before names a, a, a with the first matched all end up
        // matched.
        const AuditEntry& previous = before[byName[i - 1]];
        AuditEntry& current = before[byName[i]];
        if (current.name == previous.name && previous.state == AuditState::matched) {
            current.state = AuditState::matched;
        }
    }

    // The missing by digest, for the added names to find theirs among.
    std::size_t missing = 0;
    // Compacts the indices of the records still missing into the front of the same scratch, since
    // the name order is no longer needed.
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].state == AuditState::missing)
            byName[missing++] = static_cast<std::uint32_t>(i);
    }
    std::uint32_t* const byDigest = byName;
    // The stable sort keeps records with equal digests in listing order, so the first record of a
    // digest is offered first.
    std::stable_sort(byDigest, byDigest + missing, [&](std::uint32_t a, std::uint32_t b) {
        return compareDigests(before[a].digest, before[b].digest) < 0;
    });
    for (AuditEntry& now : after) {
        // Only added entries are searched, and they always have a non-empty digest because empty
        // ones became unreadable.
        if (now.state != AuditState::added) continue;
        const std::uint32_t* candidate =
            std::lower_bound(byDigest, byDigest + missing, now.digest,
                             [&](std::uint32_t index, std::string_view key) {
                                 return compareDigests(before[index].digest, key) < 0;
                             });
        // Each missing name moves once: the first of its digest still there.
        for (; candidate != byDigest + missing &&
               compareDigests(before[*candidate].digest, now.digest) == 0;
             ++candidate) {
            // Records already taken are skipped. For example, with two missing records of digest X
            // and three added names with X, the first two names become moved and the third stays
            // added.
            if (before[*candidate].state != AuditState::missing) continue;
            before[*candidate].state = AuditState::movedAway;
            now.state = AuditState::moved;
            // from indexes into before itself, not into byDigest.
            now.from = *candidate;
            break;
        }
    }
}

// Each entry of after counts by its own state, while before adds only its missing records, so
// matched and movedAway records are not counted twice.
AuditCounts auditCounts(std::span<const AuditEntry> before, std::span<const AuditEntry> after) {
    AuditCounts counts;
    for (const AuditEntry& now : after) {
        switch (now.state) {
            case AuditState::ok:
                ++counts.ok;
                break;
            case AuditState::changed:
                ++counts.changed;
                break;
            case AuditState::added:
                ++counts.added;
                break;
            case AuditState::moved:
                ++counts.moved;
                break;
            case AuditState::unreadable:
                ++counts.unreadable;
                break;
            default:
                // States that belong only to the before side must never appear in after.
                KELVASK_INVARIANT(false, "the after side holds only what is there now");
        }
    }
    for (const AuditEntry& then : before) {
        if (then.state == AuditState::missing) ++counts.missing;
    }
    return counts;
}

}  // namespace kelvask
