#include "core/pipeline/multi_digest.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include "digest/invariant.h"

namespace kelvask {
namespace {

// A multiple of the blocks of the engines of the window's algorithms
// (CRC-32's 1, MD5's to SHA-256's 64, SHA-384's and SHA-512's 128); SHA-3's
// rates are not, so a window is cut to those of the engines in each call.
constexpr std::size_t commonBlock = 128;

// Below this many windows the engines' threads would cost more than they
// save; the input is digested on the caller's thread alone.
constexpr std::uint64_t windowsForThreads = 2;

struct Run {
    const AlgorithmEntry* const* entries;
    std::size_t count;
    DigestContext* contexts;
    DigestWords* words;
    std::uint64_t size;
};

// One window to one engine: every window but the last goes whole; finish
// takes the last 1 to blockSize bytes of the input (none of an empty one).
void digestWindow(const Run& run, std::size_t engine, const std::uint8_t* window,
                  std::size_t length, bool last) {
    const WindowedDigest& windowed = *run.entries[engine]->windowed;
    DigestContext& context = run.contexts[engine];
    if (!last) {
        windowed.feed(context, window, length);
        return;
    }
    const std::size_t fed =
        length == 0 ? 0 : (length - 1) / windowed.blockSize * windowed.blockSize;
    if (fed > 0) windowed.feed(context, window, fed);
    run.words[engine] = windowed.finish(context, window + fed, length - fed, run.size);
}

// The least length that is a whole number of every engine's blocks.
std::size_t commonBlockOf(const AlgorithmEntry* const* entries, std::size_t count) {
    std::size_t block = 1;
    for (std::size_t i = 0; i < count; ++i)
        block = std::lcm(block, entries[i]->windowed->blockSize);
    return block;
}

bool stopped(const DigestControl& control) {
    return control.stop != nullptr && control.stop->load(std::memory_order_relaxed) != 0;
}

void counted(const DigestControl& control, std::size_t length) {
    if (control.bytesDigested != nullptr)
        control.bytesDigested->fetch_add(length, std::memory_order_relaxed);
    if (control.windowDone != nullptr) control.windowDone(control.context);
}

// The engines shared out over threads: the reader fills one of two buffers
// while the engines digest the other, and refills a buffer only once every
// engine is done with it. A thread free takes the engine furthest behind
// (the first of them) for its next window, so the slower engines are never
// left waiting behind faster ones on one thread, whatever their order.
class Shared {
  public:
    Shared(const Run& run, std::uint8_t* buffers[2]) : run_(run), buffers_{buffers[0], buffers[1]} {
        KELVASK_INVARIANT(run.count <= MultiDigestWorkspace::engines,
                          "more engines than a read feeds");
    }

    static void runThread(void* context) { static_cast<Shared*>(context)->digest(); }

    // Reader: waits until every engine is done with the first `windows`.
    void waitDone(std::uint64_t windows) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finishedByAll() >= windows; });
    }
    void publish(std::size_t length, bool last) {
        {
            std::lock_guard lock(mutex_);
            length_[published_ % 2] = length;
            last_[published_ % 2] = last;
            ++published_;
            ended_ = last;
        }
        ready_.notify_all();
    }
    void abandon() {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        ready_.notify_all();
    }
    std::uint8_t* buffer(std::uint64_t window) const { return buffers_[window % 2]; }

  private:
    std::uint64_t finishedByAll() const {
        std::uint64_t least = next_[0];
        for (std::size_t e = 1; e < run_.count; ++e) least = std::min(least, next_[e]);
        return least;
    }

    // Under the lock: the engine to digest next, or run_.count for none now.
    std::size_t claimable() const {
        std::size_t chosen = run_.count;
        for (std::size_t e = 0; e < run_.count; ++e) {
            if (busy_[e] || next_[e] >= published_) continue;
            if (chosen == run_.count || next_[e] < next_[chosen]) chosen = e;
        }
        return chosen;
    }

    void digest() {
        std::unique_lock lock(mutex_);
        for (;;) {
            std::size_t engine = run_.count;
            ready_.wait(lock, [&] {
                engine = claimable();
                return engine != run_.count || abandoned_ ||
                       (ended_ && finishedByAll() == published_);
            });
            if (abandoned_ || engine == run_.count) return;
            const std::uint64_t window = next_[engine];
            busy_[engine] = true;
            const std::size_t length = length_[window % 2];
            const bool last = last_[window % 2];
            lock.unlock();
            digestWindow(run_, engine, buffers_[window % 2], length, last);
            lock.lock();
            busy_[engine] = false;
            ++next_[engine];
            ready_.notify_all();
            done_.notify_one();
        }
    }

    const Run& run_;
    std::uint8_t* const buffers_[2];
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable done_;
    std::uint64_t published_ = 0;
    std::size_t length_[2] = {};
    bool last_[2] = {};
    bool ended_ = false;  // the last window is published
    bool abandoned_ = false;
    // Each engine's next window, and whether a thread digests it now.
    std::uint64_t next_[MultiDigestWorkspace::engines] = {};
    bool busy_[MultiDigestWorkspace::engines] = {};
};

bool digestOnThisThread(const Run& run, std::uint8_t* buffer, std::size_t window,
                        const platform::InputFile& input, const DigestControl& control) {
    std::uint64_t offset = 0;
    for (;;) {
        if (stopped(control)) return false;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(run.size - offset, window));
        if (length > 0 && !platform::calls.readInput(input, offset, buffer, length)) return false;
        offset += length;
        const bool last = offset == run.size;
        for (std::size_t engine = 0; engine < run.count; ++engine)
            digestWindow(run, engine, buffer, length, last);
        counted(control, length);
        if (last) return true;
    }
}

bool digestOnThreads(const Run& run, std::uint8_t* buffers[2], std::size_t window,
                     std::size_t threads, const platform::InputFile& input,
                     const DigestControl& control) {
    Shared shared(run, buffers);
    platform::ThreadHandle handles[maxDigestThreads];
    std::size_t started = 0;
    for (; started < threads; ++started) {
        if (!platform::calls.startThread(Shared::runThread, &shared, &handles[started])) break;
    }
    bool read = started == threads;
    const std::uint64_t windows = (run.size + window - 1) / window;
    std::uint64_t reported = 0;
    const auto report = [&](std::uint64_t done) {
        for (; reported < done; ++reported)
            counted(control, static_cast<std::size_t>(
                                 std::min<std::uint64_t>(run.size - reported * window, window)));
    };
    for (std::uint64_t next = 0; read && next < windows; ++next) {
        // The buffer to fill was window next - 2's.
        if (next >= 2) {
            shared.waitDone(next - 1);
            report(next - 1);
        }
        const std::uint64_t offset = next * window;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(run.size - offset, window));
        read = !stopped(control) &&
               platform::calls.readInput(input, offset, shared.buffer(next), length);
        if (read) shared.publish(length, next + 1 == windows);
    }
    if (read) {
        shared.waitDone(windows);
        report(windows);
    } else {
        shared.abandon();
    }
    for (std::size_t t = 0; t < started; ++t) platform::calls.joinThread(handles[t]);
    return read;
}

}  // namespace

MultiDigestWorkspace::MultiDigestWorkspace(std::size_t window, std::size_t threads)
    : window_(std::max(std::min(window, defaultDigestWindow) / commonBlock, std::size_t{1}) *
              commonBlock),
      threads_(std::min(
          threads != 0 ? threads
                       : static_cast<std::size_t>(std::max(platform::calls.processorCount(), 1)),
          maxDigestThreads)) {}

bool digestInputOnce(const MultiDigestArea& area, const AlgorithmEntry* const* entries,
                     std::size_t count, const platform::InputFile& input, DigestWords* words,
                     const DigestControl& control) {
    const std::size_t block = commonBlockOf(entries, count);
    const std::size_t window = area.window / block * block;
    KELVASK_INVARIANT(window != 0, "a window smaller than the engines' common block");
    if (window == 0) return false;
    for (std::size_t i = 0; i < count; ++i) entries[i]->windowed->begin(area.contexts[i]);
    const Run run{entries, count, area.contexts, words, input.size};
    const std::size_t threads = std::min({area.threads, count, maxDigestThreads});
    std::uint8_t* buffers[2] = {area.buffers[0], area.buffers[1]};
    // An empty input is one window, of nothing.
    const bool read = threads > 1 && input.size > windowsForThreads * window
                          ? digestOnThreads(run, buffers, window, threads, input, control)
                          : digestOnThisThread(run, buffers[0], window, input, control);
    return read && platform::calls.unchangedSinceOpened(input);
}

bool digestInputOnce(MultiDigestWorkspace& workspace, const AlgorithmEntry* const* entries,
                     std::size_t count, const platform::InputFile& input, DigestWords* words,
                     const DigestControl& control) {
    const std::size_t window = workspace.window_;
    const MultiDigestArea area{{workspace.buffer_, workspace.buffer_ + window},
                               window,
                               workspace.contexts_,
                               workspace.threads_};
    // An algorithm asked for more than once takes a context each: the rest
    // in further reads.
    std::size_t done = 0;
    do {
        const std::size_t part = std::min(count - done, MultiDigestWorkspace::engines);
        if (!digestInputOnce(area, entries + done, part, input, words + done, control)) {
            return false;
        }
        done += part;
    } while (done < count);
    return true;
}

std::size_t multiDigestWindow(std::size_t bytes) {
    return std::max(bytes / 2 / commonBlock, std::size_t{1}) * commonBlock;
}

}  // namespace kelvask
