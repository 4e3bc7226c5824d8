#include "app/cli/progress_line.h"

#include "platform/platform.h"

namespace kelvask::cli {
namespace {

// Decimal units, as the performance tables use.
void formatBytes(char* out, std::size_t size, double bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
    std::size_t unit = 0;
    while (bytes >= 1000.0 && unit + 1 < sizeof units / sizeof *units) {
        bytes /= 1000.0;
        ++unit;
    }
    std::snprintf(out, size, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
}

}  // namespace

ProgressLine::ProgressLine(bool enabled)
    : enabled_(enabled && platform::calls.isTerminal(platform::StandardStream::error)),
      start_(Clock::now()) {}

void ProgressLine::fileDone(std::uint64_t bytes) {
    if (!enabled_) return;
    ++files_;
    bytes_ += bytes;
    const Clock::time_point now = Clock::now();
    if (drawnOnce_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    drawnOnce_ = true;
    lastDrawn_ = now;

    const double seconds = std::chrono::duration<double>(now - start_).count();
    char done[32];
    char rate[32];
    formatBytes(done, sizeof done, static_cast<double>(bytes_));
    formatBytes(rate, sizeof rate, seconds > 0 ? static_cast<double>(bytes_) / seconds : 0.0);
    char text[128];
    const int length = std::snprintf(text, sizeof text, "%llu %s, %s, %s/s",
                                     static_cast<unsigned long long>(files_),
                                     files_ == 1 ? "file" : "files", done, rate);
    const std::size_t width = length > 0 ? static_cast<std::size_t>(length) : 0;
    // Blanks over what a longer earlier text left.
    std::fprintf(stderr, "\r%s%*s", text, static_cast<int>(shown_ > width ? shown_ - width : 0),
                 "");
    std::fflush(stderr);
    shown_ = width;
}

void ProgressLine::clear() {
    if (shown_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
    std::fflush(stderr);
    shown_ = 0;
}

}  // namespace kelvask::cli
