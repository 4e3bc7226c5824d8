#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/main_dialog.h"

namespace kelvask::test {

// Stands in for a scan behind the dialog's Start: a thread of its own sends
// numbered lines of varying length through the dialog's request's sink, then
// the end.
// Put floodStartThread into platform::calls.startThread and floodJoinThread
// into joinThread; the dialog joins the thread, or the test once Start is
// back.
struct LineFlood {
    int lines = 0;
    std::chrono::microseconds pause{0};
    // The lines from this one on wait until `released` (-1: none wait).
    int holdFrom = -1;
    std::atomic<bool> released{false};
    std::thread thread;

    static std::string line(int i) {
        return "line " + std::to_string(i) + " " +
               std::string(static_cast<std::size_t>(i % 200), 'x');
    }
    // What the first count lines take, NULs left out.
    static std::size_t bytes(int count) {
        std::size_t total = 0;
        for (int i = 0; i < count; ++i) total += line(i).size();
        return total;
    }
};

inline LineFlood flood;

// What a stand-in start gives the dialog to join: the flood's thread, if any.
inline constexpr platform::ThreadHandle floodHandle{~std::uintptr_t{0}};

inline void floodJoinThread(platform::ThreadHandle thread) {
    if (thread != floodHandle) {
        platform::nativeCalls.joinThread(thread);
    } else if (flood.thread.joinable()) {
        flood.thread.join();
    }
}

inline bool floodStartThread(void (*)(void*), void* context, platform::ThreadHandle* joinable) {
    if (joinable != nullptr) *joinable = floodHandle;
    ProgressSink* sink = static_cast<const MainDialog*>(context)->lastRequest().progress;
    flood.thread = std::thread([sink] {
        for (int i = 0; i < flood.lines; ++i) {
            while (i == flood.holdFrom && !flood.released) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Gone as soon as the call returns: the relay must have copied it.
            const std::string text = LineFlood::line(i);
            sink->addProgressLine(text.c_str());
            if (flood.pause.count() != 0) std::this_thread::sleep_for(flood.pause);
        }
        sink->scanFinished();
    });
    return true;
}

}  // namespace kelvask::test
