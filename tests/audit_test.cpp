// Telling a listing's files apart from what is there now, over records
// alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/tree/audit.h"

namespace kelvask {
namespace {

struct AuditCase {
    const char* what;
    // Each pair is a name and a digest; an empty digest stands for a file that could not be read.
    std::vector<std::pair<const char*, const char*>> before, after;
    // after's states, then before's
    std::vector<AuditState> afterStates, beforeStates;
    std::vector<std::size_t> from;  // of each after entry moved, in order
};

TEST(Audit, TellsEachCaseApart) {
    using S = AuditState;
    // Digests compare without regard to case, and a moved entry pairs with a before entry whose
    // digest matches and which is missing; in the fourth case p and q take x and y, indices 0 and
    // 1, r finds no gone EE left and is added, and z stays missing.
    const AuditCase cases[] = {
        {"the same, in another order, digests in another case",
         {{"a", "AA"}, {"b", "BB"}},
         {{"b", "bb"}, {"a", "AA"}},
         {S::ok, S::ok},
         {S::matched, S::matched},
         {}},
        {"changed, new and missing",
         {{"a", "AA"}, {"gone", "CC"}},
         {{"a", "AB"}, {"fresh", "DD"}},
         {S::changed, S::added},
         {S::matched, S::missing},
         {}},
        {"moved into a sub-directory, a copy of a file still there is new",
         {{"a", "AA"}, {"old/x", "EE"}},
         {{"a", "AA"}, {"new/x", "EE"}, {"copy", "AA"}},
         {S::ok, S::moved, S::added},
         {S::matched, S::movedAway},
         {1}},
        {"one gone digest moves once, to the first that has it",
         {{"x", "EE"}, {"y", "EE"}, {"z", "FF"}},
         {{"p", "EE"}, {"q", "EE"}, {"r", "EE"}},
         {S::moved, S::moved, S::added},
         {S::movedAway, S::movedAway, S::missing},
         {0, 1}},
        {"a file that could not be read is neither changed nor moved",
         {{"a", "AA"}, {"b", "BB"}},
         {{"a", ""}, {"c", ""}},
         {S::unreadable, S::unreadable},
         {S::matched, S::missing},
         {}},
        {"the same: a name recorded twice is there once",
         {{"a", "AA"}, {"a", "AA"}},
         {{"a", "AA"}},
         {S::ok},
         {S::matched, S::matched},
         {}},
        {"nothing before", {}, {{"a", "AA"}}, {S::added}, {}, {}},
        {"nothing after", {{"a", "AA"}}, {}, {}, {S::missing}, {}},
    };
    for (const AuditCase& c : cases) {
        std::vector<AuditEntry> before, after;
        for (const auto& [name, digest] : c.before) before.push_back({name, digest});
        for (const auto& [name, digest] : c.after) after.push_back({name, digest});
        // As many slots as the longer list has entries.
        std::vector<std::uint32_t> scratch(std::max(before.size(), after.size()));
        // States, and for moved entries the index into before, are written into both lists in
        // place.
        auditEntries(before, after, scratch);
        std::vector<AuditState> afterStates, beforeStates;
        std::vector<std::size_t> from;
        for (const AuditEntry& e : after) {
            afterStates.push_back(e.state);
            if (e.state == S::moved) from.push_back(e.from);
        }
        for (const AuditEntry& e : before) beforeStates.push_back(e.state);
        EXPECT_EQ(afterStates, c.afterStates) << c.what;
        EXPECT_EQ(beforeStates, c.beforeStates) << c.what;
        EXPECT_EQ(from, c.from) << c.what;
        const AuditCounts counts = auditCounts(before, after);
        // A case counts as unchanged exactly when its description begins with "the same" (rfind at
        // 0 tests the prefix), so a new case's wording sets what differ() must return.
        EXPECT_EQ(counts.differ(), std::string(c.what).rfind("the same", 0) != 0) << c.what;
    }
}

}  // namespace
}  // namespace kelvask
