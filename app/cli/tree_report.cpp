/*
 * Reports on standard error a tree directory that was not entered.
 */
#include "app/cli/tree_report.h"

#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/names.h"

namespace kelvask::cli {

void reportNotEntered(const char* path, const char* what, NotEntered why,
                      platform::SystemError cause) {
    char text[256];
    describeNotEntered(why, cause, text, sizeof text);
    // Standard output goes out first, so what was already printed comes before this message.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s%s\n", programName, displayName(path).c_str(), what, text);
}

}  // namespace kelvask::cli
