#include "app/progress_relay.h"

#include "app/main_dialog.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

// Marks the unused end of the ring when a record did not fit there.
constexpr std::uint16_t wrapMarker = 0xFFFF;
static_assert(ProgressRelay::maxLineLength < wrapMarker);

}  // namespace

std::size_t ProgressBatch::skipPadding(const char* storage, std::size_t at) {
    if (ProgressRelay::capacity - at < sizeof(std::uint16_t)) return 0;
    std::uint16_t length;
    std::memcpy(&length, storage + at, sizeof length);
    return length == wrapMarker ? 0 : at;
}

void ProgressRelay::addProgressLine(const char* line) {
    const std::size_t length = strnlen(line, maxLineLength);
    const std::size_t size = ProgressBatch::recordSize(length);
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        // A record never wraps: the end of the ring is left as padding.
        const std::size_t toEnd = capacity - tail_;
        const std::size_t padding = toEnd < size ? toEnd : 0;
        roomMade_.wait(lock, [&] { return capacity - used_ >= padding + size; });
        if (padding != 0) {
            if (padding >= sizeof wrapMarker)
                std::memcpy(storage_ + tail_, &wrapMarker, sizeof wrapMarker);
            tail_ = 0;
            used_ += padding;
        }
        const auto prefix = static_cast<std::uint16_t>(length);
        std::memcpy(storage_ + tail_, &prefix, sizeof prefix);
        std::memcpy(storage_ + tail_ + sizeof prefix, line, length);
        storage_[tail_ + sizeof prefix + length] = '\0';
        tail_ = (tail_ + size) % capacity;
        used_ += size;
        ++lines_;
        wake = !wakeRequested_;
        wakeRequested_ = true;
    }
    if (wake) controls_.wakeForProgress();
}

void ProgressRelay::scanFinished() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        wakeRequested_ = true;
    }
    // Always a wake of its own: no more lines are coming, so the last batch
    // need not wait out the interval.
    controls_.wakeForProgress();
}

bool ProgressRelay::deliver() {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t count = 0;
    std::size_t taken = 0;  // bytes of those lines, padding included
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        start = head_;
        end = tail_;
        count = lines_;
        taken = used_;
        // Taken with the count: every line before the end is in this batch.
        finished = finished_;
    }
    const std::uint32_t now = platform::calls.tickCount();
    if (!finished && delivered_ && now - lastBatchTick_ < batchIntervalMs) {
        controls_.scheduleProgress(batchIntervalMs - (now - lastBatchTick_));
        return false;
    }

    if (count != 0) controls_.addProgressLines(ProgressBatch(storage_, start, count));

    // The records just shown, padding included, become room again.
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        head_ = end;
        used_ -= taken;
        lines_ -= count;
        if (finished) finished_ = false;
        more = lines_ != 0 || finished_;
        if (!more) wakeRequested_ = false;
    }
    if (taken != 0) roomMade_.notify_one();

    delivered_ = true;
    lastBatchTick_ = platform::calls.tickCount();
    if (more) controls_.scheduleProgress(batchIntervalMs);
    return finished;
}

}  // namespace kelvask
