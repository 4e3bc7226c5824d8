/*
 * Implements the hand-off's wake and pacing rules: added() posts a wake only when none is pending
 * or for the worker's end, taken() clears the pending flag, and due() spaces batches by tick
 * count.
 */
#include "app/window_handoff.h"

#include "platform/platform.h"

namespace kelvask {

void HandOff::added(bool last) {
    if (last) endWaiting_.store(true, std::memory_order_release);
    if (!wakeRequested_ || last) window_.wakeForDelivery();
    wakeRequested_ = true;
}

bool HandOff::due() {
    const std::uint32_t now = platform::calls.tickCount();
    const bool ending = endWaiting_.load(std::memory_order_acquire);
    // Unsigned subtraction stays right across a tick-count wrap.
    if (ending || !delivered_ || now - lastBatchTick_ >= batchIntervalMs) return true;
    window_.scheduleDelivery(batchIntervalMs - (now - lastBatchTick_));
    return false;
}

bool HandOff::taken() {
    wakeRequested_ = false;
    return endWaiting_.exchange(false, std::memory_order_relaxed);
}

void HandOff::shown() {
    delivered_ = true;
    lastBatchTick_ = platform::calls.tickCount();
}

}  // namespace kelvask
