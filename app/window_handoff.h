#pragma once

#include <atomic>
#include <cstdint>

namespace kelvask {

// The window's end of a hand-off from a worker thread; each front end binds
// it to its event loop.
class WindowWake {
  public:
    // Worker thread: have the UI thread call the dialog's deliver() soon.
    // Must return without waiting for it.
    virtual void wakeForDelivery() = 0;
    // UI thread: have it call deliver() after about this long; replaces a
    // call not yet made.
    virtual void scheduleDelivery(std::uint32_t milliseconds) = 0;

  protected:
    ~WindowWake() = default;
};

// How a worker thread's output reaches the window, for every relay. The
// worker never waits for the UI thread: while output waits there is one
// wake on its way, which later output rides on, and the worker's end has a
// wake of its own. The UI thread takes everything waiting at once, at most
// every batchIntervalMs while output keeps coming, so that the window
// repaints per batch rather than per line; the end at once, so that the last
// of it is not held back.
//
// The relay keeps the output and the lock; the calls marked so come with
// that lock held.
class HandOff {
  public:
    static constexpr std::uint32_t batchIntervalMs = 30;

    explicit HandOff(WindowWake& window) : window_(window) {}

    // Worker thread, under the lock: output was added, the worker's last if
    // `last`. Woken under the lock: once the UI thread can take the end,
    // the worker touches the window no more, and the window may go.
    void added(bool last);

    // UI thread, before taking: whether a batch is due now. If not, the
    // rest of the interval is scheduled.
    bool due();
    // UI thread, under the lock, taking everything waiting: whether the
    // worker's end was in it. Output added after this asks for a wake of
    // its own.
    bool taken();
    // UI thread, once the batch is shown.
    void shown();

  private:
    WindowWake& window_;
    bool wakeRequested_ = false;           // under the lock
    std::atomic<bool> endWaiting_{false};  // written under the lock
    // UI thread only.
    bool delivered_ = false;
    std::uint32_t lastBatchTick_ = 0;
};

}  // namespace kelvask
