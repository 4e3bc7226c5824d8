#include "app/check_relay.h"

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
        taken_.swap(pending_);
        pending_.clear();
        handOff_.taken();
    }
    roomMade_.notify_one();
}

}  // namespace kelvask
