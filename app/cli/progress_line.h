#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kelvask::cli {

// "N files, X MB, Y MB/s" redrawn in place on standard error, at most ten
// times a second, and only while it is a terminal. Output to the same
// terminal must call clear() first so lines do not run into it.
class ProgressLine {
  public:
    explicit ProgressLine(bool enabled);
    ~ProgressLine() { clear(); }

    bool enabled() const { return enabled_; }
    void fileDone(std::uint64_t bytes);
    void clear();

  private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    std::uint64_t files_ = 0;
    std::uint64_t bytes_ = 0;
    Clock::time_point start_;
    Clock::time_point lastDrawn_;
    bool drawnOnce_ = false;
    std::size_t shown_ = 0;  // characters on the terminal now
};

}  // namespace kelvask::cli
