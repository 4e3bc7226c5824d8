#pragma once

#include <cerrno>
#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/listing_reader.h"
#include "app/cli/progress_line.h"

namespace kelvask::cli {

// A listing opened for reading only; errors keep errno for the message.
class ListingFile final : public ByteSource {
  public:
    explicit ListingFile(const char* path) : file_(std::fopen(path, "rb")), error_(errno) {}
    ~ListingFile() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ListingFile(const ListingFile&) = delete;
    ListingFile& operator=(const ListingFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    int error() const { return error_; }

    std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
        const std::size_t count = std::fread(buffer, 1, capacity, file_);
        if (count == 0 && std::ferror(file_)) {
            error_ = errno;
            return -1;
        }
        return static_cast<std::ptrdiff_t>(count);
    }

  private:
    std::FILE* file_;
    int error_;
};

// A listing's format errors on standard error: the first few by line, enough
// to show what is wrong without flooding the terminal with a binary file,
// then one line saying more were left out. All are counted.
class FormatErrors {
  public:
    FormatErrors(const char* listing, bool silent, ProgressLine* progress = nullptr)
        : listing_(listing), silent_(silent), progress_(progress) {}

    void report(std::uint64_t line, const char* message) {
        constexpr unsigned long long shown = 10;
        ++count_;
        if (silent_ || count_ > shown + 1) return;
        if (progress_ != nullptr) progress_->clear();
        std::fflush(stdout);
        if (count_ > shown) {
            std::fprintf(stderr, "%s: %s: further format errors not shown\n", programName,
                         listing_);
        } else {
            std::fprintf(stderr, "%s: %s: line %llu: %s\n", programName, listing_,
                         static_cast<unsigned long long>(line), message);
        }
    }

    unsigned long long count() const { return count_; }

  private:
    const char* listing_;
    bool silent_;
    ProgressLine* progress_;
    unsigned long long count_ = 0;
};

}  // namespace kelvask::cli
