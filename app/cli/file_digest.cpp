/*
 * Turns files and standard input into rendered digest text for the command line, and failed opens
 * into outcomes with messages. A named file is opened by its path alone and digested either by one
 * algorithm through digestInput or by several in a single read through digestInputOnce. Standard
 * input is read in buffers instead, fed to each algorithm's windowed digest with a tail held back
 * for finish. Each route reports the bytes so far to an optional progress line and ends in keep,
 * which renders the words into a FileDigest. PathDigests hands a list of paths to a pipeline, one
 * item per path, and collects their outcomes.
 */
#include "app/cli/file_digest.h"

#include <algorithm>

#include <atomic>
#include <cstring>
#include <numeric>

#include "app/cli/listing_file.h"
#include "core/check/open_failure.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

// Renders the digest words into result.text, keeping the length renderDigest returns, and records
// the input's byte count alongside.
void keep(const AlgorithmEntry& entry, const DigestWords& words, std::uint64_t size,
          FileDigest& result) {
    result.length = entry.renderDigest(words, result.text);
    result.size = size;
}

// Shared by the digest and the window callback: bytes is the counter the digest advances through
// DigestControl.bytesDigested, and progress is the line it is shown on.
struct Watched {
    ProgressLine* progress;
    std::atomic<std::uint64_t> bytes{0};
};

// context is the Watched that watchedControl registered; a relaxed load is enough, as only a
// displayed count depends on it.
void windowDigested(void* context) {
    Watched& watched = *static_cast<Watched*>(context);
    watched.progress->working(watched.bytes.load(std::memory_order_relaxed));
}

}  // namespace

// An open that failed without saying why is the plain "cannot be opened".
DigestOutcome notOpened(platform::OpenFailure failure) {
    // Failures with an outcome of their own map one to one; none, noDescriptors and other fall
    // through to unopenable.
    switch (failure) {
        case platform::OpenFailure::missing:
            return DigestOutcome::missing;
        case platform::OpenFailure::notRegularFile:
            return DigestOutcome::notRegularFile;
        case platform::OpenFailure::denied:
            return DigestOutcome::denied;
        case platform::OpenFailure::inUse:
            return DigestOutcome::inUse;
        case platform::OpenFailure::none:
        case platform::OpenFailure::noDescriptors:
        case platform::OpenFailure::other:
            break;
    }
    return DigestOutcome::unopenable;
}

// Open failures reuse openFailureText, so a file's message has the same wording as a listing's for
// the same failure; unopenable borrows the text of OpenFailure::other.
const char* outcomeText(DigestOutcome outcome) {
    switch (outcome) {
        case DigestOutcome::digested:
            return "digested";
        case DigestOutcome::missing:
            return openFailureText(platform::OpenFailure::missing);
        case DigestOutcome::notRegularFile:
            return openFailureText(platform::OpenFailure::notRegularFile);
        case DigestOutcome::denied:
            return openFailureText(platform::OpenFailure::denied);
        case DigestOutcome::inUse:
            return openFailureText(platform::OpenFailure::inUse);
        case DigestOutcome::unopenable:
            return openFailureText(platform::OpenFailure::other);
        case DigestOutcome::unreadable:
            break;
    }
    // Only unreadable reaches here, since every other outcome returns inside the switch.
    return "read error, or changed while read";
}

namespace {

// A file by its path alone, its links followed as whoever named it may.
platform::InputFile openNamed(const char* path, NamedBy namedBy) {
    // The entry has no name and the directory is invalid, so the open goes by the whole path; only
    // the entry kind changes with namedBy.
    const platform::DirectoryEntry unlisted{
        namedBy == NamedBy::listing ? platform::EntryKind::named : platform::EntryKind::file, ""};
    return platform::calls.openInput(platform::invalidDirectory, unlisted, path);
}

// The digest's control, reporting its windows to the progress line if any.
DigestControl watchedControl(Watched& watched) {
    DigestControl control;
    // Without a progress line the control keeps its defaults and the digest reports nothing; with
    // one, the control points into watched, which must outlive the digest call.
    if (watched.progress != nullptr) {
        control.bytesDigested = &watched.bytes;
        control.windowDone = windowDigested;
        control.context = &watched;
    }
    return control;
}

}  // namespace

DigestOutcome digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result,
                         ProgressLine* progress, NamedBy namedBy) {
    const platform::InputFile input = openNamed(path, namedBy);
    // A failed open returns before the workspace is touched, its failure mapped by notOpened.
    if (input.file == platform::invalidFile) return notOpened(input.failure);
    // One workspace, kept from call to call instead of built for each file.
    static DigestWorkspace workspace;
    DigestWords words{};
    // Digested here, on this thread: the line moves after each window.
    Watched watched{progress};
    DigestControl control = watchedControl(watched);
    // Alone, a digest that splits into parts may take every processor.
    control.threads = static_cast<unsigned>(std::max(platform::calls.processorCount(), 1));
    const bool digested = digestInput(workspace, entry, input, DigestLimits{}, words, control);
    // Closed before the result is checked, so the file is released on success and on failure
    // alike; input.size is still read afterward from the local input.
    platform::calls.closeInput(input);
    if (!digested) return DigestOutcome::unreadable;
    keep(entry, words, input.size, result);
    return DigestOutcome::digested;
}

bool digestStandardInput(const AlgorithmEntry& entry, FileDigest& result, ProgressLine* progress) {
    // A whole number of every algorithm's blocks.
    static std::uint8_t buffer[(64 << 10) + 128];
    static DigestContext context;
    const WindowedDigest& windowed = *entry.windowed;
    windowed.begin(context);
    std::size_t filled = 0;
    std::uint64_t total = 0;
    for (;;) {
        const std::ptrdiff_t got =
            platform::calls.readStandardInput(buffer + filled, sizeof buffer - filled);
        // A read error abandons the digest and leaves result untouched.
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        total += static_cast<std::uint64_t>(got);
        if (progress != nullptr) progress->working(total);
        // Only a full buffer is fed; a partial one keeps reading, so short reads from a pipe still
        // build whole blocks.
        if (filled == sizeof buffer) {
            // Whole blocks go on; the tail waits, so that finish has the last
            // one to 1 block.
            const std::size_t fed = (filled - 1) / windowed.blockSize * windowed.blockSize;
            windowed.feed(context, buffer, fed);
            std::memmove(buffer, buffer + fed, filled - fed);
            filled -= fed;
        }
    }
    // finish takes the unfed tail and the total length; an empty input arrives here with filled 0.
    keep(entry, windowed.finish(context, buffer, filled, total), total, result);
    return true;
}

// Opens and closes as digestFile does, but one read feeds every entry, and the control is given no
// thread count.
DigestOutcome digestFileOnce(MultiDigestWorkspace& workspace,
                             const std::vector<const AlgorithmEntry*>& entries, const char* path,
                             std::vector<FileDigest>& results, ProgressLine* progress) {
    const platform::InputFile input = openNamed(path, NamedBy::user);
    if (input.file == platform::invalidFile) return notOpened(input.failure);
    Watched watched{progress};
    const DigestControl control = watchedControl(watched);
    // One slot of words per entry, filled by digestInputOnce in the entries' order.
    std::vector<DigestWords> words(entries.size());
    const bool digested =
        digestInputOnce(workspace, entries.data(), entries.size(), input, words.data(), control);
    platform::calls.closeInput(input);
    if (!digested) return DigestOutcome::unreadable;
    // results is resized only on success, so after a failure it keeps whatever it held.
    results.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keep(*entries[i], words[i], input.size, results[i]);
    return DigestOutcome::digested;
}

bool digestStandardInputOnce(const std::vector<const AlgorithmEntry*>& entries,
                             std::vector<FileDigest>& results, ProgressLine* progress) {
    // Read in windows of a whole number of every engine's blocks (64 KiB or
    // more), the last 256 bytes kept back each time, so that finish has each
    // engine's last block to come.
    std::size_t block = 1;
    // The least common multiple of all block sizes, so a window is whole blocks for every entry:
    // blocks of 64 and 136 give 1088.
    for (const AlgorithmEntry* entry : entries) block = std::lcm(block, entry->windowed->blockSize);
    // Rounds 64 KiB up to that multiple: with a 1088-byte block, 65536 rounds up to 61 blocks,
    // 66368 bytes.
    const std::size_t window = ((std::size_t{64} << 10) + block - 1) / block * block;
    constexpr std::size_t kept = 256;
    std::vector<std::uint8_t> buffer(window + kept);
    std::vector<DigestContext> contexts(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i]->windowed->begin(contexts[i]);
    std::size_t filled = 0;
    std::uint64_t total = 0;
    for (;;) {
        const std::ptrdiff_t got =
            platform::calls.readStandardInput(buffer.data() + filled, buffer.size() - filled);
        if (got < 0) return false;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        total += static_cast<std::uint64_t>(got);
        if (progress != nullptr) progress->working(total);
        // Once window plus kept bytes are in, the window goes to every entry and the last 256
        // bytes move to the front, so finish always has a tail to work with.
        if (filled == buffer.size()) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                entries[i]->windowed->feed(contexts[i], buffer.data(), window);
            std::memmove(buffer.data(), buffer.data() + window, kept);
            filled = kept;
        }
    }
    results.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WindowedDigest& windowed = *entries[i]->windowed;
        // Feeds all but a last 1 to blockSize bytes: with 300 bytes left and 64-byte blocks, 256
        // are fed and 44 go to finish; an empty input feeds nothing.
        const std::size_t fed =
            filled == 0 ? 0 : (filled - 1) / windowed.blockSize * windowed.blockSize;
        if (fed > 0) windowed.feed(contexts[i], buffer.data(), fed);
        keep(*entries[i], windowed.finish(contexts[i], buffer.data() + fed, filled - fed, total),
             total, results[i]);
    }
    return true;
}

// Holds a reference to paths, which must outlive this object; results gets room for one entry per
// path.
PathDigests::PathDigests(const std::vector<std::string>& paths) : paths_(paths) {
    results.reserve(paths.size());
}

bool PathDigests::produce(PipelineItem& item) {
    // Returns false once every path has been handed out, which ends production.
    if (next_ == paths_.size()) return false;
    const std::string& path = paths_[next_++];
    item.directory = platform::invalidDirectory;
    // Each item is opened as a named entry with no name and no directory, the same way openNamed
    // opens a listing's path.
    item.entry.kind = platform::EntryKind::named;
    item.entry.name[0] = '\0';
    item.nameStart = 0;
    item.algorithm = nullptr;
    // A path that fits with its NUL is digested; a longer one is cut to sizeof item.path - 1 bytes
    // and marked not to be digested.
    item.digest = path.size() < sizeof item.path;
    const std::size_t kept = item.digest ? path.size() : sizeof item.path - 1;
    std::memcpy(item.path, path.data(), kept);
    item.path[kept] = '\0';
    return true;
}

bool PathDigests::consume(const PipelineItem& item) {
    // An item produce marked not to digest (its path too long) counts as unopenable; results
    // follow the paths' order only if items arrive in the order they were produced.
    if (!item.digest) {
        results.push_back({DigestOutcome::unopenable, {}});
    } else if (item.outcome == ItemOutcome::digested) {
        results.push_back({DigestOutcome::digested, std::string(item.text, item.textLength)});
    } else {
        // A failed open keeps its reason through notOpened; any other item outcome counts as
        // unreadable.
        results.push_back({item.outcome == ItemOutcome::notOpened ? notOpened(item.failure)
                                                                  : DigestOutcome::unreadable,
                           {}});
    }
    // Always true, so no result stops the pipeline.
    return true;
}

}  // namespace kelvask::cli
