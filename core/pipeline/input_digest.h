#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "platform/platform.h"

namespace kelvask {

// Inputs larger than this are read in windows of this size: pages ahead of
// the digest are made present a window at a time, pages behind it dropped.
inline constexpr std::size_t defaultDigestWindow = std::size_t{1} << 20;

// An input that cannot be mapped whole (a 32-bit program has no room for a
// view of a few GiB) is read through successive views of at most this size,
// each released before the next is made.
inline constexpr std::size_t defaultViewLimit = std::size_t{64} << 20;

// Inputs up to this size are read into the worker's own buffer in one call
// rather than mapped: making, populating and dropping a mapping cost more
// than copying the bytes at every size up to the window (measured: mapping
// took 1.77x the time of reading at 16 KiB, 1.06x at 1 MiB, for CRC-32).
inline constexpr std::size_t defaultReadLimit = defaultDigestWindow;

// The most digests one input gets from one read, its first algorithm's and
// the others'.
inline constexpr std::size_t maxItemDigests = 8;

struct DigestLimits {
    std::size_t window = defaultDigestWindow;
    std::size_t viewLimit = defaultViewLimit;
    std::size_t readLimit = defaultReadLimit;  // at most defaultReadLimit
};

// How a worker's digest is steered from outside; everything optional.
struct DigestControl {
    // Non-zero: give up at the next window.
    const std::atomic<std::uint32_t>* stop = nullptr;
    // Called once when the input is no longer read from the file: after a
    // small one is read, or when a mapped one is digested or given up.
    void (*readingDone)(void* context) = nullptr;
    // Called after each window of a large input.
    void (*windowDone)(void* context) = nullptr;
    void* context = nullptr;
    // Bytes digested are added here as they go, a window at a time.
    std::atomic<std::uint64_t>* bytesDigested = nullptr;
    // Threads a large input may take, this one and the rest started for it,
    // where its digest splits into parts made apart (BLAKE3's subtrees).
    unsigned threads = 1;
};

// The most threads one input's parts are made on.
inline constexpr unsigned maxPartThreads = 8;

class PartCrew;

// What one digest worker holds: the state of the guarded digest of a mapped
// input, the buffer a small input is read into (1 MiB), and the lanes. Each worker has
// its own, in its pipeline; whoever digests outside one keeps its own in
// static storage. Used by one thread at a time.
struct DigestWorkspace {
    struct MappedJob {
        const AlgorithmEntry* entry;
        platform::InputFile input;
        platform::MappedView view;
        bool inViews;  // mapped a bounded view at a time by the digest itself
        DigestLimits limits;
        const DigestControl* control;
        std::uint64_t viewStart;  // where the view now mapped starts in the input
        std::uint64_t counted;    // bytes told to control as digested
        bool read;                // every part of the input could be mapped and was fed
        DigestWords words;
        DigestContext context;  // the windowed digest's state between its steps
        PartCrew* crew;         // the threads its parts are made on, if any
    } job;
    alignas(64) std::uint8_t buffer[defaultReadLimit];
    // Larger inputs digested side by side, each read a window at a time
    // into its own part of the buffer.
    LaneStreams streams;
    // Each engine's state while one input is digested by several, the
    // buffer their windows'.
    DigestContext several[maxItemDigests];
};

// Digests an input that is held open, mapped read-only (whole, or in windows
// when larger than the window; through bounded views when it cannot be mapped
// whole) under the guard against lost pages, then unmapped. False, with no
// words, if the input could not be mapped or read to its end, or if *stop
// turned non-zero meanwhile. The file stays open and is not checked for
// changes: its owner does both.
bool digestMappedInput(DigestWorkspace& workspace, const AlgorithmEntry& entry,
                       const platform::InputFile& input, const DigestLimits& limits,
                       DigestWords& words, const DigestControl* control = nullptr);

// The whole digest of an input held open, as a scan makes it: read into the
// workspace's buffer when small, mapped otherwise, and refused if it changed
// while it was read (its status after the digest differs from when it was
// opened). The file stays open.
bool digestInput(DigestWorkspace& workspace, const AlgorithmEntry& entry,
                 const platform::InputFile& input, const DigestLimits& limits, DigestWords& words,
                 const DigestControl& control = {});

}  // namespace kelvask
