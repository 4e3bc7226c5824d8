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
#include "app/window_handoff.h"
#include "core/check/listing_check.h"

namespace kelvask {

// What a check's listings hold, found before it starts, for the bar.
struct CheckPlan {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;  // the records' files' sizes, if known
    bool bytesKnown = false;
};

// What the check's thread tells the window, in order.
struct CheckEvent {
    enum class Kind : std::uint8_t {
        planned,         // plan
        listingStarted,  // text: the listing, as shown
        row,             // row, text
        listingEnded,    // counts: the engine's, of the listing's records
        finished,        // the last event of a check
    };
    Kind kind = Kind::row;
    RowKind row = RowKind::ok;
    std::string_view text;
    // row: the record's algorithm; listingEnded: the one its digests' length
    // told, if that alone did.
    std::uint8_t algorithm = noAlgorithm;
    RowDetail detail;  // row
    CheckPlan plan;
    CheckCounts counts;
};

// Events taken out of the relay together, oldest first. Valid only during
// the call it is handed to.
class CheckBatch {
  public:
    template <typename Visit>
    void forEach(Visit&& visit) const;

  private:
    friend class CheckRelay;
    explicit CheckBatch(const std::vector<char>& events) : events_(events) {}
    const std::vector<char>& events_;
};

// Carries a check's events from its thread to the UI thread. The check
// thread appends to one buffer and goes on, waiting only while it holds
// `capacity` bytes; the UI thread takes the whole buffer at once, as the
// hand-off paces it, so a batch of thousands of rows costs one lock and one
// wake. Each event is a head and its payload: the text and the row's detail,
// or the plan's or the counts' bytes. Bytes digested travel apart, as a
// running count the UI reads when it likes.
class CheckRelay {
  public:
    // Room for some 150,000 rows: a check started before its window keeps
    // going while the window is made.
    static constexpr std::size_t capacity = std::size_t{4} << 20;

    explicit CheckRelay(WindowWake& window) : handOff_(window) {}

    // Check thread.
    void post(const CheckEvent& event);
    void setBytes(std::uint64_t bytes);

    // UI thread, when woken or at the scheduled time: hands every event
    // posted so far to show(const CheckBatch&), unless the last batch was
    // too recent.
    template <typename Show>
    void deliver(Show&& show) {
        if (!handOff_.due()) return;
        take();
        show(CheckBatch(taken_));
        handOff_.shown();
    }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    friend class CheckBatch;
    struct Head {
        CheckEvent::Kind kind;
        RowKind row;
        std::uint8_t algorithm;
        // Of the detail's parts, after the text; a digest has at most 128
        // characters.
        std::uint8_t expectedLength;
        std::uint8_t foundLength;
        std::uint16_t causeLength;
        std::uint32_t length;  // of the whole payload
    };

    void take();

    HandOff handOff_;
    std::mutex mutex_;
    std::condition_variable roomMade_;
    std::vector<char> pending_;
    std::atomic<std::uint64_t> bytes_{0};

    // UI thread only.
    std::vector<char> taken_;
};

template <typename Visit>
void CheckBatch::forEach(Visit&& visit) const {
    std::size_t at = 0;
    while (at < events_.size()) {
        CheckRelay::Head head;
        std::memcpy(&head, events_.data() + at, sizeof head);
        const char* const payload = events_.data() + at + sizeof head;
        CheckEvent event;
        event.kind = head.kind;
        event.row = head.row;
        event.algorithm = head.algorithm;
        if (head.kind == CheckEvent::Kind::planned) {
            std::memcpy(&event.plan, payload, sizeof event.plan);
        } else if (head.kind == CheckEvent::Kind::listingEnded) {
            std::memcpy(&event.counts, payload, sizeof event.counts);
        } else {
            const std::size_t details =
                std::size_t{head.causeLength} + head.expectedLength + head.foundLength;
            const char* part = payload + (head.length - details);
            event.text = std::string_view(payload, head.length - details);
            event.detail.cause = std::string_view(part, head.causeLength);
            part += head.causeLength;
            event.detail.expected = std::string_view(part, head.expectedLength);
            part += head.expectedLength;
            event.detail.found = std::string_view(part, head.foundLength);
        }
        visit(event);
        at += sizeof head + head.length;
    }
}

}  // namespace kelvask
