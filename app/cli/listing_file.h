#pragma once

#include <cstdint>
#include <string>

#include "app/cli/progress_line.h"
#include "core/check/listing_input.h"
#include "core/listing/listing_reader.h"
#include "platform/platform.h"

namespace kelvask::cli {

// What a command prints for a listing operand: "standard input" for "-".
std::string listingDisplayName(const char* path);

// Why a listing could not be opened or read, as a message says it.
const char* listingProblem(const ListingInput& input);

// A listing's format errors on standard error: the first few by line, enough
// to show what is wrong without flooding the terminal with a binary file,
// then one line saying more were left out. All are counted.
class FormatErrors {
  public:
    FormatErrors(const char* listing, bool silent, ProgressLine* progress = nullptr)
        : listing_(listingDisplayName(listing)), silent_(silent), progress_(progress) {}

    void report(std::uint64_t line, const char* message);
    unsigned long long count() const { return count_; }

  private:
    std::string listing_;
    bool silent_;
    ProgressLine* progress_;
    unsigned long long count_ = 0;
};

}  // namespace kelvask::cli
