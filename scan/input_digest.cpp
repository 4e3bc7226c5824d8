#include "scan/input_digest.h"

#include <cstdint>

namespace kelvask {
namespace {

// What the guarded digest reads, and the text it gives back. Static: one
// digest at a time, and nothing on the heap. The view is whatever is mapped
// at the moment, so that it is released however the digest ends.
struct DigestJob {
    const AlgorithmEntry* entry;
    platform::InputFile input;
    platform::MappedView view;
    bool inViews;  // mapped a bounded view at a time by the digest itself
    std::size_t window;
    std::size_t viewLimit;
    bool read;  // a view could be made for every part of the input
    DigestText result;
    DigestContext context;  // a windowed digest's state between its steps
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

std::size_t stepOf(const WindowedDigest& windowed) {
    return prefetchStep / windowed.blockSize * windowed.blockSize;
}

// Feeds a view to a run begun by the caller, a step at a time, its pages
// made present a window ahead. Every byte goes but, in the input's last view,
// the final 1 to `step` bytes, left for finish; returns where they start.
std::size_t feedView(const WindowedDigest& windowed, DigestContext& context,
                     const platform::MappedView& view, std::size_t window, bool lastView) {
    const std::uint8_t* const data = view.data;
    const std::size_t size = view.size;
    const std::size_t step = stepOf(windowed);
    window = window < step ? step : window / step * step;
    const std::size_t keep = lastView ? step : step - 1;
    std::size_t offset = 0;
    while (size - offset > keep) {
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
        windowed.feed(context, data + offset, step);
        offset = next;
    }
    return offset;
}

// The input in successive views of at most viewLimit bytes (a whole number
// of steps, so that every view but the last holds whole blocks), each
// released before the next is mapped.
bool digestInViews(DigestJob& job, const WindowedDigest& windowed, DigestWords& words) {
    const std::uint64_t size = job.input.size;
    const std::size_t step = stepOf(windowed);
    const std::size_t limit = job.viewLimit < step ? step : job.viewLimit / step * step;
    windowed.begin(job.context);
    for (std::uint64_t offset = 0;;) {
        const std::uint64_t left = size - offset;
        const std::size_t length = left < limit ? static_cast<std::size_t>(left) : limit;
        if (job.view.data != nullptr) platform::calls.unmapView(&job.view);
        if (!platform::calls.mapRange(job.input.file, offset, length, &job.view)) return false;
        const bool lastView = length == left;
        const std::size_t rest = feedView(windowed, job.context, job.view, job.window, lastView);
        if (lastView) {
            words = windowed.finish(job.context, job.view.data + rest, length - rest, size);
            return true;
        }
        offset += length;
    }
}

void runDigestJob(void* context) {
    DigestJob& job = *static_cast<DigestJob*>(context);
    const AlgorithmEntry& entry = *job.entry;
    const platform::MappedView& view = job.view;
    if (job.inViews) {
        DigestWords words{};
        job.read = digestInViews(job, *entry.windowed, words);
        if (job.read) job.result = renderDigestText(entry, words);
    } else if (view.size <= job.window) {
        job.result = computeDigestText(entry, view.data, view.size);
    } else {
        const WindowedDigest& windowed = *entry.windowed;
        windowed.begin(job.context);
        const std::size_t rest = feedView(windowed, job.context, view, job.window, true);
        job.result = renderDigestText(
            entry, windowed.finish(job.context, view.data + rest, view.size - rest, view.size));
    }
}

}  // namespace

bool digestInput(const AlgorithmEntry& entry, const platform::InputFile& input, std::size_t window,
                 DigestText& text, std::size_t viewLimit) {
    DigestJob& job = digestJob;
    job = DigestJob{&entry, input, platform::MappedView{}, false, window, viewLimit, true, {}, {}};
    const std::uint64_t size = input.size;
    const platform::MapUse use =
        size > window ? platform::MapUse::inWindows : platform::MapUse::whole;
    // Whatever cannot be mapped whole, for want of address space or because
    // it is larger than any view can be, is read in bounded views.
    job.inViews = size != 0 && (size > SIZE_MAX ||
                                !platform::calls.mapView(input.file, static_cast<std::size_t>(size),
                                                         use, &job.view));
    const bool finished =
        platform::calls.runGuarded(runDigestJob, &job) == platform::Guarded::finished;
    if (job.view.data != nullptr) platform::calls.unmapView(&job.view);
    // A file changed while it was read has no digest of its content: cut
    // short inside its last page, it reads as zeros without a fault.
    if (!finished || !job.read || !platform::calls.unchangedSinceOpened(input)) return false;
    text = job.result;
    return true;
}

}  // namespace kelvask
