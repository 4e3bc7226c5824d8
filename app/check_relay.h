#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/check_rows.h"

namespace kelvask {

class CheckControls;

// What the check's thread tells the window, in order.
struct CheckEvent {
    enum class Kind : std::uint8_t {
        planned,         // count: records of every listing; bytes: their sizes, if known
        listingStarted,  // text: the listing, as shown
        row,             // row, text; bytes: digested for it
        listingEnded,    // bytes: digested for the listing's records
        finished,        // the last event of a check
    };
    Kind kind = Kind::row;
    RowKind row = RowKind::ok;
    bool bytesKnown = false;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::string_view text;
};

// Carries a check's events from its thread to the UI thread. The check
// thread appends to one buffer and goes on, waiting only while it holds
// `capacity` bytes; the UI thread takes the whole buffer at once, so a batch
// of thousands of rows costs one lock and one wake. Bytes digested travel
// apart, as a running count the UI reads when it likes.
class CheckRelay {
  public:
    // Room for some 90,000 rows: a check started before its window keeps going
    // while the window is made.
    static constexpr std::size_t capacity = std::size_t{4} << 20;

    explicit CheckRelay(CheckControls& controls) : controls_(controls) {}

    // Check thread.
    void post(const CheckEvent& event);
    void setBytes(std::uint64_t bytes);

    // UI thread: every event posted so far, oldest first, to visit.
    template <typename Visit>
    void take(Visit&& visit) {
        {
            std::lock_guard lock(mutex_);
            taken_.swap(pending_);
            pending_.clear();
            wakeRequested_ = false;
        }
        roomMade_.notify_one();
        std::size_t at = 0;
        while (at < taken_.size()) at = decode(at, visit);
    }
    // Whether the last event is waiting: the UI takes it without delay.
    bool finishPosted() const { return finishPosted_.load(std::memory_order_acquire); }
    void clearFinish() { finishPosted_.store(false, std::memory_order_relaxed); }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    struct Head {
        CheckEvent::Kind kind;
        RowKind row;
        bool bytesKnown;
        std::uint32_t length;
        std::uint64_t count;
        std::uint64_t bytes;
    };

    template <typename Visit>
    std::size_t decode(std::size_t at, Visit& visit) const {
        Head head;
        std::memcpy(&head, taken_.data() + at, sizeof head);
        CheckEvent event;
        event.kind = head.kind;
        event.row = head.row;
        event.bytesKnown = head.bytesKnown;
        event.count = head.count;
        event.bytes = head.bytes;
        event.text = std::string_view(taken_.data() + at + sizeof head, head.length);
        visit(event);
        return at + sizeof head + head.length;
    }

    void wake();

    CheckControls& controls_;
    std::mutex mutex_;
    std::condition_variable roomMade_;
    std::vector<char> pending_;
    bool wakeRequested_ = false;
    std::atomic<bool> finishPosted_{false};
    std::atomic<std::uint64_t> bytes_{0};

    // UI thread only.
    std::vector<char> taken_;
};

}  // namespace kelvask
