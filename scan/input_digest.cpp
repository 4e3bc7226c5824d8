#include "scan/input_digest.h"

#include <cstdint>

namespace kelvask {
namespace {

// What the guarded digest reads, and the text it gives back. Static: one
// digest at a time, and nothing on the heap.
struct DigestJob {
    const AlgorithmEntry* entry;
    platform::MappedView view;
    std::size_t window;
    DigestText result;
};
DigestJob digestJob;

// The hardware prefetcher stops at page boundaries, so a large mapped input
// would wait on memory at the start of every page. The digest goes a page at
// a time, and the head of the next page (its translation and first lines) is
// asked for while it works on this one; the prefetcher takes it from there.
// Prefetching whole pages costs the slower engines more than it saves.
constexpr std::size_t prefetchStep = 4096;
constexpr std::size_t prefetchHead = 512;
constexpr std::size_t cacheLine = 64;

DigestWords digestInWindows(const WindowedDigest& windowed, const platform::MappedView& view,
                            std::size_t window) {
    const std::uint8_t* const data = view.data;
    const std::size_t size = view.size;
    const std::size_t step = prefetchStep / windowed.blockSize * windowed.blockSize;
    window = window < step ? step : window / step * step;
    windowed.begin();
    std::size_t offset = 0;
    while (size - offset > step) {
        if (offset % window == 0) {
            // The window being read and the next one are made present; the
            // ones behind may go.
            const std::size_t left = size - offset;
            platform::calls.moveWindow(view, offset,
                                       offset + (left / 2 > window ? 2 * window : left));
        }
        const std::size_t next = offset + step;
        const std::size_t ahead = size - next < prefetchHead ? size - next : prefetchHead;
        for (std::size_t line = 0; line < ahead; line += cacheLine) {
            __builtin_prefetch(data + next + line);
        }
        windowed.feed(data + offset, step);
        offset = next;
    }
    return windowed.finish(data + offset, size - offset, size);
}

void runDigestJob(void* context) {
    DigestJob& job = *static_cast<DigestJob*>(context);
    const platform::MappedView& view = job.view;
    if (view.size <= job.window) {
        job.result = computeDigestText(*job.entry, view.data, view.size);
    } else {
        job.result =
            renderDigestText(*job.entry, digestInWindows(*job.entry->windowed, view, job.window));
    }
}

}  // namespace

bool digestInput(const AlgorithmEntry& entry, const platform::InputFile& input, std::size_t window,
                 DigestText& text) {
    DigestJob& job = digestJob;
    job = DigestJob{&entry, platform::MappedView{}, window, {}};
    const std::uint64_t size = input.size;
    const platform::MapUse use =
        size > window ? platform::MapUse::inWindows : platform::MapUse::whole;
    if (size > SIZE_MAX ||
        (size != 0 &&
         !platform::calls.mapView(input.file, static_cast<std::size_t>(size), use, &job.view))) {
        return false;
    }
    const bool read = platform::calls.runGuarded(runDigestJob, &job) == platform::Guarded::finished;
    if (job.view.data != nullptr) platform::calls.unmapView(&job.view);
    // A file changed while it was read has no digest of its content: cut
    // short inside its last page, it reads as zeros without a fault.
    if (!read || !platform::calls.unchangedSinceOpened(input)) return false;
    text = job.result;
    return true;
}

}  // namespace kelvask
