#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelvask::cli {

// "N files, X MB, Y MB/s" redrawn in place on standard error, at most ten
// times a second and only while it is a terminal; with the total known up
// front also "of T (P%)" and the time left. Output to the same terminal must
// call clear() first so lines do not run into it.
//
// Bytes move while a file is digested, not only when it is done: working()
// takes the bytes digested so far. A run may go in parts that each count
// from zero (the directories of a recursive scan, the files of digest):
// beginPart() starts the next.
class ProgressLine {
  public:
    // Shown if wanted and standard error is a terminal; drawn on `out`.
    explicit ProgressLine(bool wanted, std::FILE* out = stderr);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool enabled() const { return enabled_; }
    // The bytes the whole run digests, when known before it starts.
    void setTotal(std::uint64_t bytes);
    void beginPart();
    // A file is done, with its bytes.
    void fileDone(std::uint64_t bytes);
    // The bytes of this part digested so far, files not yet done included.
    void working(std::uint64_t bytesDigested);
    void clear();

  private:
    void raise(std::uint64_t bytes);
    void draw(std::uint32_t now);

    std::FILE* out_;
    bool enabled_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;  // shown; never goes back
    std::uint64_t partStart_ = 0;
    std::uint64_t doneInPart_ = 0;
    bool totalKnown_ = false;
    std::uint64_t total_ = 0;
    std::uint32_t start_;  // milliseconds, platform tick count
    std::uint32_t lastDrawn_ = 0;
    bool drawnOnce_ = false;
    std::size_t shown_ = 0;  // characters on the terminal now
};

}  // namespace kelvask::cli
