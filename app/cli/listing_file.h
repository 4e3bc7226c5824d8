#pragma once

#include <cstdint>
#include <string>

#include "app/cli/progress_line.h"
#include "platform/platform.h"
#include "scan/listing_format.h"

namespace kelvask::cli {

// What a command prints for a listing operand: "standard input" for "-".
std::string listingDisplayName(const char* path);

// Why a file could not be opened, as a message says it.
const char* openFailureText(platform::OpenFailure failure);

// A listing opened for reading only: a regular file, never waited on (a
// FIFO or device is refused unopened), or standard input for "-".
class ListingFile final : public ByteSource {
  public:
    explicit ListingFile(const char* path);
    ~ListingFile();
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;

    bool isOpen() const { return standardInput_ || file_ != platform::invalidFile; }
    // Why it could not be opened or read.
    const char* problem() const;

    std::ptrdiff_t read(char* buffer, std::size_t capacity) override;

  private:
    bool standardInput_;
    platform::FileHandle file_ = platform::invalidFile;
    platform::OpenFailure failure_ = platform::OpenFailure::none;
    bool readFailed_ = false;
};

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
