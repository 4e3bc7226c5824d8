#include "app/check_relay.h"

#include "app/check_dialog.h"

namespace kelvask {

void CheckRelay::post(const CheckEvent& event) {
    const Head head{event.kind,       event.row,
                    event.bytesKnown, static_cast<std::uint32_t>(event.text.size()),
                    event.count,      event.bytes};
    const std::size_t size = sizeof head + event.text.size();
    std::unique_lock lock(mutex_);
    // An event larger than the whole buffer still goes, alone.
    roomMade_.wait(lock, [&] { return pending_.empty() || pending_.size() + size <= capacity; });
    const std::size_t at = pending_.size();
    pending_.resize(at + size);
    std::memcpy(pending_.data() + at, &head, sizeof head);
    if (!event.text.empty())
        std::memcpy(pending_.data() + at + sizeof head, event.text.data(), event.text.size());
    const bool last = event.kind == CheckEvent::Kind::finished;
    if (last) finishPosted_.store(true, std::memory_order_release);
    // Woken under the lock: once the UI thread can take the end, this thread
    // touches the window no more, and the window may go. The end always has
    // a wake of its own, to be taken at once whatever the interval.
    if (!wakeRequested_ || last) wake();
    wakeRequested_ = true;
}

void CheckRelay::setBytes(std::uint64_t bytes) {
    bytes_.store(bytes, std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    if (!wakeRequested_) wake();
    wakeRequested_ = true;
}

void CheckRelay::wake() {
    controls_.wakeForResults();
}

}  // namespace kelvask
