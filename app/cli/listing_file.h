#pragma once

#include <cerrno>
#include <cstdio>

#include "app/cli/listing_reader.h"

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

}  // namespace kelvask::cli
