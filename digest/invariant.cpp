/*
 * Reports a broken invariant's place, reason and condition on stderr, flushes, then aborts the
 * process.
 */
#include "digest/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace kelvask::invariant_detail {

void broken(const char* condition, const char* why, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, why, condition);
    std::fflush(stderr);
    std::abort();
}

}  // namespace kelvask::invariant_detail
