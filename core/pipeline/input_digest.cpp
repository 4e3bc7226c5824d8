#include "core/pipeline/input_digest.h"

#include <cstdint>

namespace kelvask {
namespace {

using DigestJob = DigestWorkspace::MappedJob;

bool stopped(const DigestJob& job) {
    const DigestControl* control = job.control;
    return control != nullptr && control->stop != nullptr &&
           control->stop->load(std::memory_order_relaxed) != 0;
}

// The input is digested up to `reached`: counted, and the owner told.
void countDigested(const DigestControl* control, std::uint64_t& counted, std::uint64_t reached) {
    if (control == nullptr) return;
    if (control->bytesDigested != nullptr && reached > counted) {
        control->bytesDigested->fetch_add(reached - counted, std::memory_order_relaxed);
    }
    counted = reached;
}

void windowDone(DigestJob& job, std::size_t offset) {
    countDigested(job.control, job.counted, job.viewStart + offset);
    if (job.control != nullptr && job.control->windowDone != nullptr) {
        job.control->windowDone(job.control->context);
    }
}

// The hardware prefetcher stops at page boundaries, so a large mapped input
// would wait on memory at the start of every page. The digest goes a page at
// a time, and the head of the next page (its translation and first lines) is
// asked for while it works on this one; the prefetcher takes it from there.
// Prefetching whole pages costs the slower engines more than it saves.
constexpr std::size_t prefetchStep = 4096;
constexpr std::size_t prefetchHead = 512;
constexpr std::size_t cacheLine = 64;

std::size_t stepOf(const WindowedDigest& windowed) {
    if (windowed.feedSize > prefetchStep) return windowed.feedSize;
    return prefetchStep / windowed.blockSize * windowed.blockSize;
}

// Feeds a view to a run begun by the caller, a step at a time, its pages
// made present a window ahead. Every byte goes but, in the input's last view,
// the final 1 to `step` bytes, left for finish; returns where they start.
// A stop asked for is seen at the next window: the job is then not read.
std::size_t feedView(DigestJob& job, const WindowedDigest& windowed,
                     const platform::MappedView& view, bool lastView) {
    std::size_t window = job.limits.window;
    const std::uint8_t* const data = view.data;
    const std::size_t size = view.size;
    const std::size_t step = stepOf(windowed);
    window = window < step ? step : window / step * step;
    const std::size_t keep = lastView ? step : step - 1;
    std::size_t offset = 0;
    while (size - offset > keep) {
        if (offset % window == 0) {
            if (offset != 0) windowDone(job, offset);
            if (stopped(job)) {
                job.read = false;
                return offset;
            }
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
        windowed.feed(job.context, data + offset, step);
        offset = next;
    }
    return offset;
}

// The input in successive views of at most viewLimit bytes (a whole number
// of steps, so that every view but the last holds whole blocks), each
// released before the next is mapped.
bool digestInViews(DigestJob& job, const WindowedDigest& windowed) {
    const std::uint64_t size = job.input.size;
    const std::size_t step = stepOf(windowed);
    const std::size_t viewLimit = job.limits.viewLimit;
    const std::size_t limit = viewLimit < step ? step : viewLimit / step * step;
    windowed.begin(job.context);
    for (std::uint64_t offset = 0;;) {
        const std::uint64_t left = size - offset;
        const std::size_t length = left < limit ? static_cast<std::size_t>(left) : limit;
        if (job.view.data != nullptr) platform::calls.unmapView(&job.view);
        if (!platform::calls.mapRange(job.input.file, offset, length, &job.view)) return false;
        job.viewStart = offset;
        const bool lastView = length == left;
        const std::size_t rest = feedView(job, windowed, job.view, lastView);
        if (!job.read) return false;
        if (lastView) {
            job.words = windowed.finish(job.context, job.view.data + rest, length - rest, size);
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
        job.read = digestInViews(job, *entry.windowed);
    } else if (view.size <= job.limits.window) {
        job.words = entry.digest(view.data, view.size);
    } else {
        const WindowedDigest& windowed = *entry.windowed;
        windowed.begin(job.context);
        const std::size_t rest = feedView(job, windowed, view, true);
        if (job.read) {
            job.words = windowed.finish(job.context, view.data + rest, view.size - rest, view.size);
        }
    }
}

}  // namespace

bool digestMappedInput(DigestWorkspace& workspace, const AlgorithmEntry& entry,
                       const platform::InputFile& input, const DigestLimits& limits,
                       DigestWords& words, const DigestControl* control) {
    DigestJob& job = workspace.job;
    job.entry = &entry;
    job.input = input;
    job.view = platform::MappedView{};
    job.inViews = false;
    job.limits = limits;
    job.control = control;
    job.viewStart = 0;
    job.counted = 0;
    job.read = true;
    const std::uint64_t size = input.size;
    const platform::MapUse use =
        size > limits.window ? platform::MapUse::inWindows : platform::MapUse::whole;
    // Whatever cannot be mapped whole, for want of address space or because
    // it is larger than any view can be, is read in bounded views.
    job.inViews = size != 0 && (size > SIZE_MAX ||
                                !platform::calls.mapView(input.file, static_cast<std::size_t>(size),
                                                         use, &job.view));
    const bool finished =
        platform::calls.runGuarded(runDigestJob, &job) == platform::Guarded::finished;
    if (job.view.data != nullptr) platform::calls.unmapView(&job.view);
    if (!finished || !job.read) return false;
    words = job.words;
    return true;
}

bool digestInput(DigestWorkspace& workspace, const AlgorithmEntry& entry,
                 const platform::InputFile& input, const DigestLimits& limits, DigestWords& words,
                 const DigestControl& control) {
    const std::uint64_t size = input.size;
    const auto readingDone = [&control] {
        if (control.readingDone != nullptr) control.readingDone(control.context);
    };
    bool read;
    const bool small = size <= limits.readLimit && size <= sizeof workspace.buffer;
    if (small) {
        const auto length = static_cast<std::size_t>(size);
        read = length == 0 || platform::calls.readInput(input, 0, workspace.buffer, length);
        readingDone();
        if (read) words = entry.digest(length == 0 ? nullptr : workspace.buffer, length);
    } else {
        read = digestMappedInput(workspace, entry, input, limits, words, &control);
        readingDone();
    }
    // What the windows did not count: all of a small input, the tail of a
    // large one.
    if (read) {
        std::uint64_t counted = small ? 0 : workspace.job.counted;
        countDigested(&control, counted, size);
    }
    // A file changed while it was read has no digest of its content: cut
    // short inside its last page, it reads as zeros without a fault.
    return read && platform::calls.unchangedSinceOpened(input);
}

}  // namespace kelvask
