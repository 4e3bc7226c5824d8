#include "core/scan/scan_worker.h"

#include <cstring>

#include "core/listing/listing_format.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/pipeline/input_digest.h"
#include "core/scan/text_buffer.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

// Records wait here until several can go in one write; their progress lines
// follow once that write has succeeded, so the log never claims a record the
// listing lacks.
constexpr std::size_t batchSize = std::size_t{64} << 10;
constexpr std::size_t linesSize = std::size_t{64} << 10;
constexpr std::size_t pendingLimit = 1024;

struct PendingLine {
    std::size_t line;         // where its text starts in lines
    std::size_t name;         // where the name starts in lines
    std::size_t recordStart;  // its record in the batch: [start, end)
    std::size_t recordEnd;
    EntryOutcome outcome;
    std::uint64_t size;
};

// One scan at a time: everything it holds lives here, in static storage.
struct ScanState {
    const ScanRequest* request = nullptr;
    std::uint32_t startTick = 0;
    platform::FileHandle listing = platform::invalidFile;
    std::uint64_t listingLength = 0;  // bytes written, to cut a broken write back
    platform::DirectoryHandle directory = platform::invalidDirectory;
    bool ownsDirectory = false;
    bool enumerationFailed = false;
    bool writeFailed = false;
    StopCause cause{};  // of the last call that failed
    std::size_t batchLength = 0;
    std::size_t linesLength = 0;
    std::size_t pendingCount = 0;
    char batch[batchSize];
    char lines[linesSize];
    PendingLine pending[pendingLimit];
    DigestPipeline pipeline;
};
ScanState scanState;

// Taken at once, before any other call can change it.
void noteFailure(ScanState& scan, bool atListing) {
    scan.cause = StopCause{platform::calls.lastError(), atListing};
}

void report(const ScanState& scan, const char* prefix, const char* name = "") {
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t nameLength = std::strlen(name);
    std::memcpy(textBuffer, prefix, prefixLength);
    std::memcpy(textBuffer + prefixLength, name, nameLength + 1);
    scan.request->progress->addProgressLine(textBuffer);
}

// dir + separator + name into out; the lengths are bounded by the request
// (258) and the directory entry (259), which the text buffer holds.
void joinPath(char* out, const char* directory, const char* name) {
    const std::size_t directoryLength = std::strlen(directory);
    std::memcpy(out, directory, directoryLength);
    out[directoryLength] = platform::pathSeparator;
    std::strcpy(out + directoryLength + 1, name);
}

bool writeListing(ScanState& scan, const void* bytes, std::size_t count) {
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

void emit(ScanState& scan, const PendingLine& pending) {
    ProgressSink& progress = *scan.request->progress;
    progress.entryReported(EntryReport{scan.lines + pending.name, pending.outcome, pending.size});
    progress.addProgressLine(scan.lines + pending.line);
}

void clearBatch(ScanState& scan) {
    scan.batchLength = 0;
    scan.linesLength = 0;
    scan.pendingCount = 0;
}

// Writes the batch, then reports its lines. When the one write fails, the
// records go again one write each, so the listing keeps every record that
// fits and the log stops exactly where the listing does.
bool flush(ScanState& scan) {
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
bool queue(ScanState& scan, const char* prefix, const PipelineItem& item, EntryOutcome outcome) {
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
    explicit ScanClient(ScanState& scan) : scan_(scan) {}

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
    ScanState& scan_;
};

void releaseDirectory(ScanState& scan) {
    if (scan.ownsDirectory && scan.directory != platform::invalidDirectory) {
        platform::calls.closeDirectory(scan.directory);
    }
    scan.ownsDirectory = false;
    scan.directory = platform::invalidDirectory;
}

void closeListing(ScanState& scan) {
    releaseDirectory(scan);
    platform::calls.closeFile(scan.listing);
    scan.listing = platform::invalidFile;
}

void stopEarly(ScanState& scan, ScanStop why, const char* line) {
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

void runScan(const ScanRequest& request) {
    ScanState& scan = scanState;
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
        joinPath(textBuffer, directory, name);
        scan.listing = platform::calls.createListing(scan.directory, name, textBuffer);
        if (scan.listing == platform::invalidFile) noteFailure(scan, true);
    }
    if (scan.listing == platform::invalidFile) {
        releaseDirectory(scan);
        request.progress->scanStopped(ScanStop::listingNotCreated, scan.cause);
        report(scan, "ERROR : Can't create output file, aborted");
        request.progress->scanFinished();
        return;
    }

    const std::size_t headerLength = formatListingHeader();
    if (!writeListing(scan, textBuffer, headerLength)) {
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
    formatTimingLine(scan.startTick);
    request.progress->addProgressLine(textBuffer);
    request.progress->scanFinished();
}

}  // namespace kelvask
