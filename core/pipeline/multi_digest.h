#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace kelvask {

// The most threads one input's engines are shared out over.
inline constexpr std::size_t maxDigestThreads = 8;

// Where several digests of one input are made, in memory its owner holds: two
// windows of buffer, a context for each engine, and how many threads the
// engines are shared out over at most.
struct MultiDigestArea {
    std::uint8_t* buffers[2];
    std::size_t window;  // a whole number of every engine's blocks
    DigestContext* contexts;
    std::size_t threads;
};

// Several digests of one input from one read: each window of the file is read
// once and fed to every engine. On a large input the engines are shared out
// over threads, up to one per processor, which digest one window while the
// next is read. Whoever digests holds one, used by one thread at a time:
// about 2 MB, too large for a thread's stack, so its owner keeps it in static
// storage or allocates it; nothing in it is touched before it is used.
class MultiDigestWorkspace {
  public:
    // Engines one read feeds: every algorithm once. More are fed by further
    // reads.
    static constexpr std::size_t engines = everyAlgorithmCount;

    // window: the bytes read at a time, at most defaultDigestWindow, rounded
    // down to a whole number of every engine's blocks. threads: at most this
    // many (0: one per processor).
    explicit MultiDigestWorkspace(std::size_t window = defaultDigestWindow,
                                  std::size_t threads = 0);
    MultiDigestWorkspace(const MultiDigestWorkspace&) = delete;
    MultiDigestWorkspace& operator=(const MultiDigestWorkspace&) = delete;

  private:
    friend bool digestInputOnce(MultiDigestWorkspace& workspace,
                                const AlgorithmEntry* const* entries, std::size_t count,
                                const platform::InputFile& input, DigestWords* words,
                                const DigestControl& control);

    std::size_t window_;
    std::size_t threads_;
    alignas(64) std::uint8_t buffer_[2 * defaultDigestWindow];  // two windows
    DigestContext contexts_[engines];
};

// The digests of entries[0..count) over an input held open, into words[0..count),
// equal to each engine's over the whole input. False, with no words, if the
// input could not be read to its end, changed while it was read, or control's
// stop turned non-zero. Control hears of each window. The file stays open.
bool digestInputOnce(MultiDigestWorkspace& workspace, const AlgorithmEntry* const* entries,
                     std::size_t count, const platform::InputFile& input, DigestWords* words,
                     const DigestControl& control = {});
bool digestInputOnce(const MultiDigestArea& area, const AlgorithmEntry* const* entries,
                     std::size_t count, const platform::InputFile& input, DigestWords* words,
                     const DigestControl& control = {});

// The window an area of `bytes` gives, two of them and whole blocks of every
// engine in each.
std::size_t multiDigestWindow(std::size_t bytes);

}  // namespace kelvask
