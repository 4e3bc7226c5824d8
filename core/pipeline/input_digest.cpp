#include "core/pipeline/input_digest.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvask {

// The threads a large input's parts are made on: in each round every thread
// makes the value of one part, the job's own the first, and the job's thread
// joins them in order before the next round. Started before the guarded
// digest and ended after it, so that a page lost under the job's own part
// (which leaves the digest at once) still ends and joins them.
class PartCrew {
  public:
    PartCrew(const WindowedDigest& windowed, const std::uint8_t* data)
        : windowed_(windowed), data_(data) {}

    // Starts up to wanted - 1 helpers; the threads in all.
    unsigned start(unsigned wanted) {
        for (; 1 + started_ < wanted && started_ < maxPartThreads - 1; ++started_) {
            contexts_[started_] = {this, started_ + 1};
            if (!platform::calls.startThread(runHelper, &contexts_[started_],
                                             &handles_[started_])) {
                break;
            }
        }
        return 1 + started_;
    }
    unsigned threads() const { return 1 + started_; }

    // The round of parts at `offset` of the data, begun: the helpers make
    // theirs.
    void begin(std::size_t offset) {
        {
            const std::lock_guard lock(mutex_);
            offset_ = offset;
            finished_ = 0;
            ++published_;
        }
        ready_.notify_all();
    }
    // This thread's own part of the round, under the job's guard, then the
    // helpers' awaited: false if a page under one of theirs was lost.
    bool finish() {
        make(0, offset_);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_ == started_; });
        return !lost_;
    }
    const PartValue& value(unsigned thread) const { return values_[thread]; }

    void end() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        ready_.notify_all();
        for (unsigned i = 0; i < started_; ++i) platform::calls.joinThread(handles_[i]);
    }

  private:
    struct Part {
        PartCrew* crew;
        unsigned thread;
        std::size_t offset;
    };

    static void runHelper(void* context) {
        const auto& [crew, thread] = *static_cast<std::pair<PartCrew*, unsigned>*>(context);
        crew->help(thread);
    }
    static void makeGuarded(void* context) {
        const Part& part = *static_cast<const Part*>(context);
        part.crew->make(part.thread, part.offset);
    }

    void make(unsigned thread, std::size_t offset) {
        const std::size_t at = offset + thread * windowed_.partSize;
        windowed_.partValue(data_ + at, at, values_[thread]);
    }

    void help(unsigned thread) {
        for (std::uint64_t round = 0;; ++round) {
            Part part{this, thread, 0};
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return published_ > round || ended_; });
                if (published_ <= round) return;
                part.offset = offset_;
            }
            const bool made =
                platform::calls.runGuarded(makeGuarded, &part) == platform::Guarded::finished;
            {
                const std::lock_guard lock(mutex_);
                lost_ |= !made;
                ++finished_;
            }
            done_.notify_one();
        }
    }

    const WindowedDigest& windowed_;
    const std::uint8_t* const data_;
    unsigned started_ = 0;
    std::pair<PartCrew*, unsigned> contexts_[maxPartThreads - 1];
    platform::ThreadHandle handles_[maxPartThreads - 1];
    PartValue values_[maxPartThreads];
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable done_;
    std::uint64_t published_ = 0;
    std::size_t offset_ = 0;
    unsigned finished_ = 0;
    bool lost_ = false;
    bool ended_ = false;
};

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
                     const platform::MappedView& view, bool lastView, std::size_t from = 0) {
    std::size_t window = job.limits.window;
    const std::uint8_t* const data = view.data;
    const std::size_t size = view.size;
    const std::size_t step = stepOf(windowed);
    window = window < step ? step : window / step * step;
    const std::size_t keep = lastView ? step : step - 1;
    std::size_t offset = from;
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

// A whole view's rounds of parts, on the crew's threads, as long as input
// follows them; returns where the rest starts, for feedView. A round's pages
// are made present as a window's are.
std::size_t feedInParts(DigestJob& job, const WindowedDigest& windowed,
                        const platform::MappedView& view) {
    PartCrew& crew = *job.crew;
    const std::size_t round = crew.threads() * windowed.partSize;
    std::size_t offset = 0;
    platform::calls.moveWindow(view, 0, round);
    while (view.size - offset > round) {
        if (offset != 0) windowDone(job, offset);
        if (stopped(job)) {
            job.read = false;
            return offset;
        }
        crew.begin(offset);
        // The next round's pages made present while the helpers work on
        // this one's, made present with the last.
        const std::size_t left = view.size - offset;
        platform::calls.moveWindow(view, offset, offset + (left / 2 > round ? 2 * round : left));
        if (!crew.finish()) {
            job.read = false;
            return offset;
        }
        for (unsigned thread = 0; thread < crew.threads(); ++thread) {
            windowed.joinPart(job.context, crew.value(thread));
        }
        offset += round;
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
        const std::size_t from = job.crew != nullptr ? feedInParts(job, windowed, view) : 0;
        const std::size_t rest = job.read ? feedView(job, windowed, view, true, from) : from;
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
    // Parts on several threads, where the digest has them and the input is
    // large enough to keep them busy for a few rounds.
    const WindowedDigest& windowed = *entry.windowed;
    const unsigned threads = control != nullptr ? control->threads : 1;
    std::optional<PartCrew> crew;
    job.crew = nullptr;
    if (threads > 1 && windowed.partSize != 0 && !job.inViews &&
        size >= std::uint64_t{4} * threads * windowed.partSize) {
        crew.emplace(windowed, job.view.data);
        if (crew->start(threads) > 1) job.crew = &*crew;
    }
    const bool finished =
        platform::calls.runGuarded(runDigestJob, &job) == platform::Guarded::finished;
    if (crew) crew->end();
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
