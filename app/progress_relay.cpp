/*
 * Keeps progress lines in a fixed byte ring, each record a two-byte length, the text and a NUL.
 * The worker appends under the mutex and waits on roomMade_ while the ring lacks room. The UI
 * thread takes the pending span with take, shows it, then frees it with release. A record that
 * would cross the ring's end leaves that end as padding and starts again at offset 0.
 */
#include "app/progress_relay.h"

#include <cstring>

namespace kelvask {
namespace {

// Marks the unused end of the ring when a record did not fit there.
constexpr std::uint16_t wrapMarker = 0xFFFF;
static_assert(ProgressRelay::maxLineLength < wrapMarker);

}  // namespace

std::size_t ProgressBatch::skipPadding(const char* storage, std::size_t at) {
    // Under two bytes left at the end can hold neither a length nor the marker, so the record
    // there begins at offset 0.
    if (ProgressRelay::capacity - at < sizeof(std::uint16_t)) return 0;
    std::uint16_t length;
    std::memcpy(&length, storage + at, sizeof length);
    return length == wrapMarker ? 0 : at;
}

void ProgressRelay::addProgressLine(const char* line) {
    const std::size_t length = strnlen(line, maxLineLength);
    const std::size_t size = ProgressBatch::recordSize(length);
    std::unique_lock lock(mutex_);
    // A record never wraps: the end of the ring is left as padding.
    const std::size_t toEnd = capacity - tail_;
    const std::size_t padding = toEnd < size ? toEnd : 0;
    // Example: with tail_ at capacity-10 and a 20-byte record, the last 10 bytes become padding;
    // they count in used_, so release frees them with the batch.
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
    handOff_.added(false);
}

void ProgressRelay::scanFinished() {
    std::lock_guard lock(mutex_);
    handOff_.added(true);
}

ProgressRelay::Pending ProgressRelay::take() {
    std::lock_guard lock(mutex_);
    return {head_, tail_, lines_, used_, handOff_.taken()};
}

void ProgressRelay::release(const Pending& pending) {
    {
        std::lock_guard lock(mutex_);
        head_ = pending.end;
        used_ -= pending.bytes;
        lines_ -= pending.count;
    }
    if (pending.bytes != 0) roomMade_.notify_one();
    handOff_.shown();
}

}  // namespace kelvask
