#pragma once

#include <cstddef>

#include "core/listing/listing_reader.h"
#include "platform/platform.h"

namespace kelvask {

// A listing opened for reading through the platform: a regular file, never
// waited on (a FIFO or device is refused unopened), or standard input for
// "-". Closed when destroyed; read by one thread.
class ListingInput final : public ByteSource {
  public:
    explicit ListingInput(const char* path);
    ~ListingInput();
    ListingInput(const ListingInput&) = delete;
    ListingInput& operator=(const ListingInput&) = delete;

    bool isOpen() const { return standardInput_ || file_ != platform::invalidFile; }
    // Why it could not be opened.
    platform::OpenFailure failure() const { return failure_; }
    bool readFailed() const { return readFailed_; }

    std::ptrdiff_t read(char* buffer, std::size_t capacity) override;

  private:
    bool standardInput_;
    platform::FileHandle file_ = platform::invalidFile;
    platform::OpenFailure failure_ = platform::OpenFailure::none;
    bool readFailed_ = false;
};

}  // namespace kelvask
