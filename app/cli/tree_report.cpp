#include "app/cli/tree_report.h"

#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/names.h"

namespace kelvask::cli {

void reportNotEntered(const char* path, const char* what, NotEntered why,
                      platform::SystemError cause) {
    char text[256] = "cause unknown";
    switch (why) {
        case NotEntered::notOpened:
            if (cause != platform::SystemError::none) {
                platform::calls.describeError(cause, text, sizeof text);
            }
            break;
        case NotEntered::pathTooLong:
            std::snprintf(text, sizeof text, "path longer than %zu bytes",
                          TreeWalk::pathCapacity - 1);
            break;
        case NotEntered::tooDeep:
            std::snprintf(text, sizeof text, "more than %zu levels deep", TreeWalk::maxDepth);
            break;
        case NotEntered::noRoom:
            std::snprintf(text, sizeof text, "too many sub-directories waiting to be entered");
            break;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s%s\n", programName, displayName(path).c_str(), what, text);
}

}  // namespace kelvask::cli
