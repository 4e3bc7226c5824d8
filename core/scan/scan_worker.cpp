#include "core/scan/scan_worker.h"

#include <cstring>

#include "core/check/open_failure.h"
#include "core/listing/listing_format.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

using Scan = scan_detail::State;
using scan_detail::batchSize;
using scan_detail::linesSize;
using scan_detail::pendingLimit;
using scan_detail::PendingLine;

// Taken at once, before any other call can change it.
void noteFailure(Scan& scan, bool atListing) {
    scan.cause = StopCause{platform::calls.lastError(), atListing};
}

void report(Scan& scan, const char* prefix, const char* name = "") {
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t nameLength = std::strlen(name);
    std::memcpy(scan.text, prefix, prefixLength);
    std::memcpy(scan.text + prefixLength, name, nameLength + 1);
    scan.request->progress->addProgressLine(scan.text);
}

// dir + separator + name into out; the lengths are bounded by the request
// (258) and the directory entry (259), which the text buffer holds.
void joinPath(char* out, const char* directory, const char* name) {
    const std::size_t directoryLength = std::strlen(directory);
    std::memcpy(out, directory, directoryLength);
    out[directoryLength] = platform::pathSeparator;
    std::strcpy(out + directoryLength + 1, name);
}

bool writeListing(Scan& scan, const void* bytes, std::size_t count) {
    if (!platform::calls.writeAll(scan.listing, bytes, count)) {
        noteFailure(scan, true);
        // A write cut short may have left part of a record.
        platform::calls.truncateTo(scan.listing, scan.listingLength);
        return false;
    }
    scan.listingLength += count;
    return true;
}

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A CR or LF in a name would forge lines in the listing.
bool nameBreaksLines(const char* name) {
    return std::strpbrk(name, "\r\n") != nullptr;
}

void emit(Scan& scan, const PendingLine& pending) {
    ProgressSink& progress = *scan.request->progress;
    progress.entryReported(
        EntryReport{scan.lines + pending.name, pending.outcome, pending.size, pending.cause});
    progress.addProgressLine(scan.lines + pending.line);
}

void clearBatch(Scan& scan) {
    scan.batchLength = 0;
    scan.linesLength = 0;
    scan.pendingCount = 0;
}

// Writes the batch, then reports its lines. When the one write fails, the
// records go again one write each, so the listing keeps every record that
// fits and the log stops exactly where the listing does.
bool flush(Scan& scan) {
    if (scan.batchLength != 0 && !writeListing(scan, scan.batch, scan.batchLength)) {
        for (std::size_t i = 0; i < scan.pendingCount; ++i) {
            const PendingLine& pending = scan.pending[i];
            if (pending.recordEnd != pending.recordStart &&
                !writeListing(scan, scan.batch + pending.recordStart,
                              pending.recordEnd - pending.recordStart)) {
                clearBatch(scan);
                scan.writeFailed = true;
                return false;
            }
            emit(scan, pending);
        }
        clearBatch(scan);
        return true;
    }
    for (std::size_t i = 0; i < scan.pendingCount; ++i) emit(scan, scan.pending[i]);
    clearBatch(scan);
    return true;
}

void appendLine(char* to, std::size_t& length, const char* text, std::size_t textLength) {
    std::memcpy(to + length, text, textLength);
    std::memcpy(to + length + textLength, "\r\n", 2);
    length += textLength + 2;
}

// Queues an entry's line, and its record if it has one.
bool queue(Scan& scan, const char* prefix, const PipelineItem& item, EntryOutcome outcome) {
    const char* const name = item.entry.name;
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t nameLength = std::strlen(name);
    // Read as the record is made, in listing order: a change applies from
    // the next record on.
    const bool fullPath = scan.request->fullPathOption->load(std::memory_order_relaxed) != 0;
    const char* const nameLine = fullPath ? item.path : name;
    const std::size_t nameLineLength = fullPath ? std::strlen(item.path) : nameLength;
    const std::size_t recordLength =
        outcome == EntryOutcome::added ? nameLineLength + 2 + item.textLength + 2 : 0;
    if (scan.pendingCount == pendingLimit || scan.batchLength + recordLength > batchSize ||
        scan.linesLength + prefixLength + nameLength + 1 > linesSize) {
        if (!flush(scan)) return false;
    }
    PendingLine& pending = scan.pending[scan.pendingCount++];
    pending.line = scan.linesLength;
    pending.name = scan.linesLength + prefixLength;
    std::memcpy(scan.lines + scan.linesLength, prefix, prefixLength);
    std::memcpy(scan.lines + pending.name, name, nameLength + 1);
    scan.linesLength = pending.name + nameLength + 1;
    pending.outcome = outcome;
    pending.size = outcome == EntryOutcome::added ? item.size : 0;
    pending.cause = nullptr;
    if (outcome == EntryOutcome::failed) {
        if (!item.digest) {
            pending.cause = nameBreaksLines(name)
                                ? "a line break in the name would forge lines"
                                : openFailureText(platform::OpenFailure::notRegularFile);
        } else if (item.outcome == ItemOutcome::notOpened) {
            pending.cause = openFailureText(item.failure);
        } else {
            pending.cause = "changed while it was read, or could not be read whole";
        }
    }
    pending.recordStart = scan.batchLength;
    if (outcome == EntryOutcome::added) {
        appendLine(scan.batch, scan.batchLength, nameLine, nameLineLength);
        appendLine(scan.batch, scan.batchLength, item.text, item.textLength);
    }
    pending.recordEnd = scan.batchLength;
    return true;
}

// The scan's side of the pipeline: entries in, records and lines out.
class ScanClient final : public PipelineClient {
  public:
    explicit ScanClient(Scan& scan) : scan_(scan) {}

    bool produce(PipelineItem& item) override {
        const ScanRequest& request = *scan_.request;
        for (;;) {
            const platform::NextEntry next =
                platform::calls.nextEntry(scan_.directory, &item.entry);
            if (next == platform::NextEntry::failed) {
                noteFailure(scan_, false);
                scan_.enumerationFailed = true;
            }
            if (next != platform::NextEntry::entry) return false;
            const char* const name = item.entry.name;
            if (isDotEntry(name)) continue;
            // Directories are skipped, and a name that would forge lines is
            // never opened; consume tells them apart by the entry's kind.
            item.digest = item.entry.kind != platform::EntryKind::directory &&
                          item.entry.kind != platform::EntryKind::linkToDirectory &&
                          !nameBreaksLines(name);
            if (!item.digest) return true;
            item.algorithm = nullptr;
            item.directory = scan_.directory;
            joinPath(item.path, request.workingDirectory, name);
            return true;
        }
    }

    bool consume(const PipelineItem& item) override {
        if (!item.digest) {
            switch (item.entry.kind) {
                case platform::EntryKind::directory:
                    return queue(scan_, "skip directory...", item, EntryOutcome::skippedDirectory);
                case platform::EntryKind::linkToDirectory:
                    return queue(scan_, "skip directory...", item, EntryOutcome::skippedLink);
                default:
                    return queue(scan_, "fail...", item, EntryOutcome::failed);
            }
        }
        if (item.outcome == ItemOutcome::digested) {
            return queue(scan_, "adding...", item, EntryOutcome::added);
        }
        return queue(scan_, "fail...", item, EntryOutcome::failed);
    }

    bool pause() override {
        if (!flush(scan_)) return false;
        scan_.request->progress->scanWorking(scan_.pipeline.bytesDigested());
        return true;
    }

  private:
    Scan& scan_;
};

void releaseDirectory(Scan& scan) {
    if (scan.ownsDirectory && scan.directory != platform::invalidDirectory) {
        platform::calls.closeDirectory(scan.directory);
    }
    scan.ownsDirectory = false;
    scan.directory = platform::invalidDirectory;
}

void closeListing(Scan& scan) {
    releaseDirectory(scan);
    platform::calls.closeFile(scan.listing);
    scan.listing = platform::invalidFile;
}

void stopEarly(Scan& scan, ScanStop why, const char* line) {
    closeListing(scan);
    scan.request->progress->scanStopped(why, scan.cause);
    report(scan, line);
    scan.request->progress->scanFinished();
}

}  // namespace

bool setWorkingDirectory(ScanRequest& request, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > maxWorkingDirectoryLength) return false;
    std::memcpy(request.workingDirectory, text, length + 1);
    return true;
}

ScanState::ScanState() = default;

void runScan(ScanState& state, const ScanRequest& request) {
    Scan& scan = state.state_;
    scan.request = &request;
    scan.startTick = platform::calls.tickCount();
    scan.listing = platform::invalidFile;
    scan.listingLength = 0;
    scan.directory = platform::invalidDirectory;
    scan.ownsDirectory = false;
    scan.enumerationFailed = false;
    scan.writeFailed = false;
    scan.cause = StopCause{};
    clearBatch(scan);
    const char* directory = request.workingDirectory;

    // The directory is opened once: the listing is created, and every entry
    // enumerated and opened, in it, even if its path is meanwhile renamed or
    // made to lead elsewhere.
    if (strnlen(directory, sizeof request.workingDirectory) <= maxWorkingDirectoryLength) {
        scan.ownsDirectory = request.heldDirectory == platform::invalidDirectory;
        scan.directory =
            scan.ownsDirectory ? platform::calls.openDirectory(directory) : request.heldDirectory;
        if (scan.directory == platform::invalidDirectory) noteFailure(scan, false);
    }
    if (scan.directory != platform::invalidDirectory) {
        const char* const name = request.entry->listingFileName;
        joinPath(scan.text, directory, name);
        scan.listing = platform::calls.createListing(scan.directory, name, scan.text);
        if (scan.listing == platform::invalidFile) noteFailure(scan, true);
    }
    if (scan.listing == platform::invalidFile) {
        releaseDirectory(scan);
        request.progress->scanStopped(ScanStop::listingNotCreated, scan.cause);
        report(scan, "ERROR : Can't create output file, aborted");
        request.progress->scanFinished();
        return;
    }

    const std::size_t headerLength = formatListingHeader(scan.text);
    if (!writeListing(scan, scan.text, headerLength)) {
        stopEarly(scan, ScanStop::listingNotWritten, "ERROR : Can't write output file, aborted");
        return;
    }
    report(scan, "********** Computing...");

    PipelineSettings settings;
    settings.entry = request.entry;
    settings.workers = request.workers;
    settings.readOneAtATime = platform::calls.readOneAtATime(scan.directory);
    settings.limits = request.limits;
    ScanClient client(scan);
    const bool whole = scan.pipeline.run(client, settings) && flush(scan);
    if (!whole || scan.writeFailed) {
        stopEarly(scan, ScanStop::listingNotWritten, "ERROR : Can't write output file, aborted");
        return;
    }
    if (scan.enumerationFailed) {
        stopEarly(scan, ScanStop::directoryNotRead, "ERROR : Can't read directory, aborted");
        return;
    }

    closeListing(scan);
    report(scan, "********** Done :)");
    formatTimingLine(scan.text, scan.startTick);
    request.progress->addProgressLine(scan.text);
    request.progress->scanFinished();
}

}  // namespace kelvask
