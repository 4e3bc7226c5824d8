// The checked invariants are checked where the tests run: a broken one ends
// the process naming itself, rather than letting a wrong digest through.

#include <gtest/gtest.h>

#include "digest/invariant.h"

namespace kelvask {
namespace {

#ifndef NDEBUG
TEST(Invariant, ABrokenOneEndsTheProcessNamingItselfInTheTestsBuilds) {
    const int lanes = 16;
    EXPECT_DEATH(KELVASK_INVARIANT(lanes <= 8, "more streams than lanes"),
                 "invariant broken: more streams than lanes \\(lanes <= 8\\)");
    KELVASK_INVARIANT(lanes == 16, "held");
}
#endif

}  // namespace
}  // namespace kelvask
