/*
 * Turns each platform open failure into a short fixed message; the texts are string literals, so
 * callers may keep the pointer.
 */
#include "core/check/open_failure.h"

namespace kelvask {

const char* openFailureText(platform::OpenFailure failure) {
    switch (failure) {
        case platform::OpenFailure::missing:
            return "No such file or directory";
        case platform::OpenFailure::notRegularFile:
            return "not a regular file";
        case platform::OpenFailure::denied:
            return "Permission denied";
        case platform::OpenFailure::inUse:
            return "in use by another program";
        case platform::OpenFailure::noDescriptors:
            return "Too many open files";
        // none and other fall through to the generic text after the switch, as does any value not
        // listed.
        case platform::OpenFailure::none:
        case platform::OpenFailure::other:
            break;
    }
    return "cannot be opened";
}

}  // namespace kelvask
