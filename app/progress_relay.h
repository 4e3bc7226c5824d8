#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "app/window_handoff.h"
#include "core/scan/scan_worker.h"

namespace kelvask {

// Lines taken out of the relay together, oldest first. Valid only during the
// call it is handed to.
class ProgressBatch {
  public:
    std::size_t size() const { return count_; }

    template <typename Visit>
    void forEach(Visit&& visit) const {
        std::size_t at = start_;
        for (std::size_t i = 0; i < count_; ++i) {
            at = skipPadding(storage_, at);
            std::uint16_t length;
            std::memcpy(&length, storage_ + at, sizeof length);
            visit(static_cast<const char*>(storage_ + at + sizeof length));
            at += recordSize(length);
        }
    }

  private:
    friend class ProgressRelay;
    ProgressBatch(const char* storage, std::size_t start, std::size_t count)
        : storage_(storage), start_(start), count_(count) {}

    static std::size_t recordSize(std::size_t length) { return sizeof(std::uint16_t) + length + 1; }
    static std::size_t skipPadding(const char* storage, std::size_t at);

    const char* storage_;
    std::size_t start_;
    std::size_t count_;
};

// The dialog's ProgressSink. The worker copies each line into a bounded
// queue and goes on; the UI thread takes what is pending as the hand-off
// paces it and shows it in one change, so that the window repaints per batch
// rather than per line. The end of the scan travels behind the lines:
// deliver says so once the last line is shown.
class ProgressRelay final : public ProgressSink {
  public:
    static constexpr std::size_t capacity = std::size_t{1} << 20;
    // The scan's lines are at most 519 bytes; anything longer is cut here.
    static constexpr std::size_t maxLineLength = 4095;

    explicit ProgressRelay(WindowWake& window) : handOff_(window) {}

    // Worker thread. Waits while the queue is full; never drops a line.
    void addProgressLine(const char* line) override;
    void scanFinished() override;

    // UI thread, whenever the front end was asked to: hands the lines
    // pending to show(const ProgressBatch&), unless the last batch was too
    // recent. True once the scan's end has been delivered, after its last
    // line.
    template <typename Show>
    bool deliver(Show&& show) {
        if (!handOff_.due()) return false;
        const Pending pending = take();
        if (pending.count != 0) show(ProgressBatch(storage_, pending.start, pending.count));
        release(pending);
        return pending.finished;
    }

  private:
    struct Pending {
        std::size_t start;
        std::size_t end;
        std::size_t count;
        std::size_t bytes;  // padding included
        bool finished;      // every line before the end is in this batch
    };
    Pending take();
    // The lines of `pending` were shown: their room is free again.
    void release(const Pending& pending);

    HandOff handOff_;

    std::mutex mutex_;
    std::condition_variable roomMade_;
    std::size_t head_ = 0;  // first byte not yet delivered
    std::size_t tail_ = 0;  // where the next record goes
    std::size_t used_ = 0;  // bytes between them, padding included
    std::size_t lines_ = 0;

    char storage_[capacity];
};

}  // namespace kelvask
