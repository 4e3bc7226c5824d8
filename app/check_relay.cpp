#include "app/check_relay.h"

#include <type_traits>

namespace kelvask {
namespace {

template <typename Fields>
std::string_view bytesOf(const Fields& fields) {
    static_assert(std::is_trivially_copyable_v<Fields>);
    return std::string_view(reinterpret_cast<const char*>(&fields), sizeof fields);
}

}  // namespace

void CheckRelay::post(const CheckEvent& event) {
    std::string_view payload = event.text;
    if (event.kind == CheckEvent::Kind::planned) payload = bytesOf(event.plan);
    if (event.kind == CheckEvent::Kind::listingEnded) payload = bytesOf(event.counts);
    const Head head{event.kind, event.row, static_cast<std::uint32_t>(payload.size())};
    const std::size_t size = sizeof head + payload.size();
    std::unique_lock lock(mutex_);
    // An event larger than the whole buffer still goes, alone.
    roomMade_.wait(lock, [&] { return pending_.empty() || pending_.size() + size <= capacity; });
    const std::size_t at = pending_.size();
    pending_.resize(at + size);
    std::memcpy(pending_.data() + at, &head, sizeof head);
    if (!payload.empty())
        std::memcpy(pending_.data() + at + sizeof head, payload.data(), payload.size());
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
