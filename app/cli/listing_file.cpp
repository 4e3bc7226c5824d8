/*
 * Reports a listing on the command line: its display name, why it could not be opened or read, and
 * its format errors, capped on standard error.
 */
#include "app/cli/listing_file.h"

#include <cstdio>
#include <cstring>

#include "app/cli/command_line.h"
#include "app/cli/names.h"
#include "core/check/open_failure.h"

namespace kelvask::cli {

std::string listingDisplayName(const char* path) {
    return std::strcmp(path, "-") == 0 ? std::string("standard input") : displayName(path);
}

const char* listingProblem(const ListingInput& input) {
    return input.readFailed() ? "read error" : openFailureText(input.failure());
}

void FormatErrors::report(std::uint64_t line, const char* message) {
    constexpr unsigned long long shown = 10;
    ++count_;
    // Every error is counted, but nothing prints while silent, or for any error after the
    // eleventh.
    if (silent_ || count_ > shown + 1) return;
    // The progress line is cleared and stdout flushed first, so the message does not interleave
    // with other output; the eleventh error prints the closing note instead.
    if (progress_ != nullptr) progress_->clear();
    std::fflush(stdout);
    if (count_ > shown) {
        std::fprintf(stderr, "%s: %s: further format errors not shown\n", programName,
                     listing_.c_str());
    } else {
        std::fprintf(stderr, "%s: %s: line %llu: %s\n", programName, listing_.c_str(),
                     static_cast<unsigned long long>(line), message);
    }
}

}  // namespace kelvask::cli
