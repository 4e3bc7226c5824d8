/*
 * Packs each CheckEvent into a byte buffer on the check thread, under a mutex, and later lets the
 * UI thread swap out the whole buffer at once. Each event becomes a Head followed by its parts:
 * the text, or the plan or counts bytes, then the row's cause, expected and found.
 * CheckBatch::forEach reads them back in that order. post blocks only while the buffer is full,
 * and take wakes it.
 */
#include "app/check_relay.h"

#include <type_traits>

namespace kelvask {
namespace {

// The static_assert lets the struct's raw bytes travel and be copied back into a CheckEvent with
// memcpy.
template <typename Fields>
std::string_view bytesOf(const Fields& fields) {
    static_assert(std::is_trivially_copyable_v<Fields>);
    return std::string_view(reinterpret_cast<const char*>(&fields), sizeof fields);
}

}  // namespace

void CheckRelay::post(const CheckEvent& event) {
    // This part order must match what forEach reads.
    std::string_view parts[4] = {event.text};
    if (event.kind == CheckEvent::Kind::planned) parts[0] = bytesOf(event.plan);
    if (event.kind == CheckEvent::Kind::listingEnded) parts[0] = bytesOf(event.counts);
    if (event.kind == CheckEvent::Kind::row) {
        // Cut to what the head can say; digests and causes are far shorter.
        parts[1] = event.detail.cause.substr(0, 0xFFFF);
        parts[2] = event.detail.expected.substr(0, 0xFF);
        parts[3] = event.detail.found.substr(0, 0xFF);
    }
    std::size_t length = 0;
    for (const std::string_view part : parts) length += part.size();
    const Head head{event.kind,
                    event.row,
                    event.algorithm,
                    static_cast<std::uint8_t>(parts[2].size()),
                    static_cast<std::uint8_t>(parts[3].size()),
                    static_cast<std::uint16_t>(parts[1].size()),
                    static_cast<std::uint32_t>(length)};
    const std::size_t size = sizeof head + length;
    std::unique_lock lock(mutex_);
    // An event larger than the whole buffer still goes, alone.
    roomMade_.wait(lock, [&] { return pending_.empty() || pending_.size() + size <= capacity; });
    std::size_t at = pending_.size();
    pending_.resize(at + size);
    std::memcpy(pending_.data() + at, &head, sizeof head);
    at += sizeof head;
    for (const std::string_view part : parts) {
        if (part.empty()) continue;
        std::memcpy(pending_.data() + at, part.data(), part.size());
        at += part.size();
    }
    // Tells the hand-off an event is waiting, and flags the check's last event.
    handOff_.added(event.kind == CheckEvent::Kind::finished);
}

void CheckRelay::setBytes(std::uint64_t bytes) {
    bytes_.store(bytes, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    handOff_.added(false);
}

void CheckRelay::take() {
    {
        std::lock_guard lock(mutex_);
        // The swap passes the filled buffer to taken_. The old taken buffer's storage, cleared,
        // becomes pending_ again.
        taken_.swap(pending_);
        pending_.clear();
        handOff_.taken();
    }
    // Notified after unlocking, so a post waiting for room can take the mutex straight away.
    roomMade_.notify_one();
}

}  // namespace kelvask
