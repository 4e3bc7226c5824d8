/*
 * Wraps a listing path as a byte source: "-" reads standard input, any other path opens through
 * the platform, and an open failure is kept for the caller.
 */
#include "core/check/listing_input.h"

#include <cstring>

namespace kelvask {

ListingInput::ListingInput(const char* path) : standardInput_(std::strcmp(path, "-") == 0) {
    // Standard input is left unopened, so file_ stays invalid and the destructor closes nothing.
    if (standardInput_) return;
    const platform::ReadableFile opened = platform::calls.openReadable(path);
    file_ = opened.file;
    failure_ = opened.failure;
}

ListingInput::~ListingInput() {
    if (file_ != platform::invalidFile) platform::calls.closeFile(file_);
}

std::ptrdiff_t ListingInput::read(char* buffer, std::size_t capacity) {
    const std::ptrdiff_t count = standardInput_
                                     ? platform::calls.readStandardInput(buffer, capacity)
                                     : platform::calls.readFile(file_, buffer, capacity);
    if (count < 0) readFailed_ = true;
    return count;
}

}  // namespace kelvask
