/*
 * Keeps a running count of files and bytes and redraws one status line in place with a carriage
 * return. fileDone and working both feed raise, which never lets the shown bytes fall and draws at
 * most once per redrawMilliseconds. draw builds the text, pads it with blanks over any longer
 * earlier text, and remembers its width for clear. beginPart takes the bytes shown so far as the
 * base from which the next part counts.
 */
#include "app/cli/progress_line.h"

#include "app/shown_text.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

// At most ten redraws a second.
constexpr std::uint32_t redrawMilliseconds = 100;
// Before this, a rate (and so the time left) says little.
constexpr std::uint32_t estimateAfterMilliseconds = 1000;

// "m:ss", or "h:mm:ss" from an hour on.
void formatDuration(char* out, std::size_t size, double seconds) {
    // Rounded to the nearest second: 59.6 s gives 60, shown as 1:00; 3725 s gives 1:02:05.
    const auto whole = static_cast<unsigned long long>(seconds + 0.5);
    if (whole >= 3600) {
        std::snprintf(out, size, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60, whole % 60);
    } else {
        std::snprintf(out, size, "%llu:%02llu", whole / 60, whole % 60);
    }
}

}  // namespace

// Disabled when not wanted or when standard error is no terminal, whatever out is. start_ is the
// tick from which rates are counted.
ProgressLine::ProgressLine(bool wanted, std::FILE* out)
    : out_(out),
      enabled_(wanted && platform::calls.isTerminal(platform::StandardStream::error)),
      start_(platform::calls.tickCount()) {}

void ProgressLine::setTotal(std::uint64_t bytes) {
    totalKnown_ = true;
    total_ = bytes;
}

void ProgressLine::beginPart() {
    // Example: with 300 bytes shown, working(50) in the new part raises the count to 350.
    partStart_ = bytes_;
    doneInPart_ = 0;
}

void ProgressLine::fileDone(std::uint64_t bytes) {
    ++files_;
    // doneInPart_ sums whole files, while working() passes the part's running total; both count
    // from partStart_.
    doneInPart_ += bytes;
    raise(partStart_ + doneInPart_);
}

void ProgressLine::working(std::uint64_t bytesDigested) {
    raise(partStart_ + bytesDigested);
}

void ProgressLine::raise(std::uint64_t bytes) {
    // Bytes are counted even when the line is disabled. A lower figure, such as a working() total
    // behind files already done, is ignored.
    if (bytes > bytes_) bytes_ = bytes;
    if (!enabled_) return;
    const std::uint32_t now = platform::calls.tickCount();
    // The unsigned subtraction stays right across a wrap of the tick counter. The first call
    // always draws.
    if (drawnOnce_ && now - lastDrawn_ < redrawMilliseconds) return;
    drawnOnce_ = true;
    lastDrawn_ = now;
    draw(now);
}

void ProgressLine::draw(std::uint32_t now) {
    const std::uint32_t elapsed = now - start_;
    const double seconds = elapsed / 1000.0;
    // The rate is the average over the whole run, zero until a millisecond has passed.
    const double rate = seconds > 0 ? static_cast<double>(bytes_) / seconds : 0.0;
    const ByteSize done = byteSize(static_cast<double>(bytes_));
    const ByteSize speed = byteSize(rate);
    char text[160];
    int length =
        std::snprintf(text, sizeof text, "%llu %s, %s", static_cast<unsigned long long>(files_),
                      files_ == 1 ? "file" : "files", done.text);
    if (totalKnown_) {
        // A file that grew since it was measured: the total was too small.
        const std::uint64_t total = total_ > bytes_ ? total_ : bytes_;
        const ByteSize all = byteSize(static_cast<double>(total));
        // Example: 250 of 1000 bytes gives 25%; a total of zero shows 100%.
        const unsigned percent =
            total == 0 ? 100u : static_cast<unsigned>(bytes_ * 100.0 / static_cast<double>(total));
        length +=
            std::snprintf(text + length, sizeof text - length, " of %s (%u%%)", all.text, percent);
        length += std::snprintf(text + length, sizeof text - length, ", %s/s", speed.text);
        if (elapsed >= estimateAfterMilliseconds && rate > 0) {
            char left[32];
            // Time left is the bytes still to go divided by the average rate.
            formatDuration(left, sizeof left, static_cast<double>(total - bytes_) / rate);
            length += std::snprintf(text + length, sizeof text - length, ", %s left", left);
        }
    } else {
        length += std::snprintf(text + length, sizeof text - length, ", %s/s", speed.text);
    }
    // A negative snprintf result, which means an error, counts as zero width.
    const std::size_t width = length > 0 ? static_cast<std::size_t>(length) : 0;
    // Blanks over what a longer earlier text left.
    std::fprintf(out_, "\r%s%*s", text, static_cast<int>(shown_ > width ? shown_ - width : 0), "");
    std::fflush(out_);
    shown_ = width;
}

void ProgressLine::clear() {
    if (shown_ == 0) return;
    // Blanks the whole line and returns to its start, so the next output begins at column one.
    std::fprintf(out_, "\r%*s\r", static_cast<int>(shown_), "");
    std::fflush(out_);
    shown_ = 0;
}

}  // namespace kelvask::cli
