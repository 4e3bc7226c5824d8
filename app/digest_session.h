#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_handoff.h"
#include "core/algorithms/algorithm_table.h"
#include "platform/platform.h"

namespace kelvask {

// The most digests one read of a file makes: the window's eight ticked, and
// one more a digest entered needs.
inline constexpr std::size_t maxSessionDigests = 9;

// What a digest of one file has come to, as the window last took it.
struct DigestReport {
    bool opened = false;
    std::uint64_t size = 0;  // once opened
    bool ended = false;
    bool stopped = false;    // ended because it was asked to
    bool digested = false;   // ended with every digest in texts
    const char* cause = "";  // ended otherwise: why, in the words of a check
    // Uppercase hex, NUL-terminated, in the order of the session's entries.
    char texts[maxSessionDigests][129] = {};
};

// Carries a digest's progress and end from its thread to the UI thread;
// only the latest state matters, so the UI thread takes a copy of it.
class DigestRelay {
  public:
    explicit DigestRelay(WindowWake& window) : handOff_(window) {}

    // Digest thread.
    void post(const DigestReport& report);
    void setBytes(std::uint64_t bytes);

    // UI thread, when woken or at the scheduled time: hands the report to
    // show(const DigestReport&), unless the last was too recent.
    template <typename Show>
    void deliver(Show&& show) {
        if (!handOff_.due()) return;
        DigestReport report;
        {
            std::lock_guard lock(mutex_);
            report = report_;
            handOff_.taken();
        }
        show(report);
        handOff_.shown();
    }
    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  private:
    HandOff handOff_;
    std::mutex mutex_;
    DigestReport report_;
    std::atomic<std::uint64_t> bytes_{0};
};

// The digests of one file with one or several algorithms, on a thread of
// its own: one algorithm reads it as a scan reads its files, several share
// one read. Its relay lives with it; the thread is joined when the session
// goes, which stop() makes quick: the digest gives up at its next window.
class DigestSession {
  public:
    // One to maxSessionDigests entries, each once.
    DigestSession(std::string path, std::vector<const AlgorithmEntry*> entries, WindowWake& window);
    ~DigestSession();
    DigestSession(const DigestSession&) = delete;
    DigestSession& operator=(const DigestSession&) = delete;

    // Starts the thread; false if it could not be, and then nothing is posted.
    bool start();
    void stop() { stop_.store(1, std::memory_order_relaxed); }
    bool stopping() const { return stop_.load(std::memory_order_relaxed) != 0; }

    const std::vector<const AlgorithmEntry*>& entries() const { return entries_; }
    bool makes(const AlgorithmEntry& entry) const;
    DigestRelay& relay() { return relay_; }

  private:
    static void run(void* session);
    static void windowDone(void* session);
    void digest();

    const std::string path_;
    const std::vector<const AlgorithmEntry*> entries_;
    DigestRelay relay_;
    std::atomic<std::uint32_t> stop_{0};
    std::atomic<std::uint64_t> bytes_{0};  // the digest's own count
    platform::ThreadHandle thread_{};
    bool started_ = false;
};

}  // namespace kelvask
