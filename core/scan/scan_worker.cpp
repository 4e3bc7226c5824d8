#include "core/scan/scan_worker.h"

#include <cstring>

#include "core/check/open_failure.h"
#include "core/listing/listing_format.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/pipeline/input_digest.h"
#include "digest/invariant.h"
#include "platform/platform.h"

namespace kelvask {
namespace {

using Scan = scan_detail::State;
using scan_detail::batchSize;
using scan_detail::linesSize;
using scan_detail::pendingLimit;
using scan_detail::PendingLine;

const AlgorithmEntry& entryAt(const Scan& scan, std::size_t listing) {
    return listing == 0 ? *scan.request->entry : *scan.request->also[listing - 1];
}

// Taken at once, before any other call can change it.
void noteFailure(Scan& scan, bool atListing, std::size_t listing = 0) {
    scan.cause = StopCause{platform::calls.lastError(), atListing,
                           atListing ? entryAt(scan, listing).listingFileName : nullptr};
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

bool writeListing(Scan& scan, std::size_t listing, const void* bytes, std::size_t count) {
    if (!platform::calls.writeAll(scan.listing[listing], bytes, count)) {
        noteFailure(scan, true, listing);
        // A write cut short may have left part of a record.
        platform::calls.truncateTo(scan.listing[listing], scan.listingLength[listing]);
        return false;
    }
    scan.listingLength[listing] += count;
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
    for (std::size_t& length : scan.batchLength) length = 0;
    scan.linesLength = 0;
    scan.pendingCount = 0;
}

// Writes the batch, one write per listing, then reports its lines. When a
// listing's one write fails, its records go again one write each, so it
// keeps every record that fits and the log stops exactly where the shortest
// listing does.
bool flush(Scan& scan) {
    bool failed[maxItemDigests] = {};
    bool anyFailed = false;
    for (std::size_t l = 0; l < scan.listingCount; ++l) {
        failed[l] =
            scan.batchLength[l] != 0 && !writeListing(scan, l, scan.batch[l], scan.batchLength[l]);
        anyFailed = anyFailed || failed[l];
    }
    if (anyFailed) {
        for (std::size_t i = 0; i < scan.pendingCount; ++i) {
            const PendingLine& pending = scan.pending[i];
            for (std::size_t l = 0; l < scan.listingCount; ++l) {
                if (!failed[l] || pending.recordEnd[l] == pending.recordStart[l]) continue;
                if (!writeListing(scan, l, scan.batch[l] + pending.recordStart[l],
                                  pending.recordEnd[l] - pending.recordStart[l])) {
                    clearBatch(scan);
                    scan.writeFailed = true;
                    return false;
                }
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

// Queues an entry's line, and its record if it has one; a tree's failure
// carries its own cause.
bool queue(Scan& scan, const char* prefix, const PipelineItem& item, EntryOutcome outcome,
           const char* treeCause = nullptr) {
    const bool tree = scan.request->tree != nullptr;
    // A tree's names are paths from its top, in the item's path.
    const char* const name = tree ? item.path + item.nameStart : item.entry.name;
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t nameLength = std::strlen(name);
    const std::size_t causeLength = treeCause != nullptr ? std::strlen(treeCause) + 1 : 0;
    // Read as the record is made, in listing order: a change applies from
    // the next record on.
    const bool fullPath =
        !tree && scan.request->fullPathOption->load(std::memory_order_relaxed) != 0;
    const char* const nameLine = fullPath ? item.path : name;
    const std::size_t nameLineLength = fullPath ? std::strlen(item.path) : nameLength;
    const auto textOf = [&item](std::size_t listing) {
        return listing == 0 ? item.text : item.alsoText[listing - 1];
    };
    const auto textLengthOf = [&item](std::size_t listing) {
        return listing == 0 ? item.textLength : item.alsoLength[listing - 1];
    };
    bool full = scan.pendingCount == pendingLimit ||
                scan.linesLength + prefixLength + nameLength + 1 + causeLength > linesSize;
    for (std::size_t l = 0; l < scan.listingCount && outcome == EntryOutcome::added; ++l) {
        full = full || scan.batchLength[l] + nameLineLength + 2 + textLengthOf(l) + 2 > batchSize;
    }
    if (full && !flush(scan)) return false;
    PendingLine& pending = scan.pending[scan.pendingCount++];
    pending.line = scan.linesLength;
    pending.name = scan.linesLength + prefixLength;
    std::memcpy(scan.lines + scan.linesLength, prefix, prefixLength);
    std::memcpy(scan.lines + pending.name, name, nameLength + 1);
    scan.linesLength = pending.name + nameLength + 1;
    pending.outcome = outcome;
    pending.size = outcome == EntryOutcome::added ? item.size : 0;
    pending.cause = nullptr;
    if (treeCause != nullptr) {
        std::memcpy(scan.lines + scan.linesLength, treeCause, causeLength);
        pending.cause = scan.lines + scan.linesLength;
        scan.linesLength += causeLength;
    } else if (outcome == EntryOutcome::failed) {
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
    for (std::size_t l = 0; l < scan.listingCount; ++l) {
        pending.recordStart[l] = scan.batchLength[l];
        if (outcome == EntryOutcome::added) {
            appendLine(scan.batch[l], scan.batchLength[l], nameLine, nameLineLength);
            appendLine(scan.batch[l], scan.batchLength[l], textOf(l), textLengthOf(l));
        }
        pending.recordEnd[l] = scan.batchLength[l];
    }
    return true;
}

// A tree's scan: what the walk says of the directories it could not enter.
// The walk closes each sub-directory once it is done with it: the files of
// one are opened by their paths, held to the same rules for links, so that
// no directory stays open for files still in flight.
class TreeScan final : public TreeVisitor {
  public:
    explicit TreeScan(Scan& scan) : scan_(scan) {}

    void directory(TreeWalk&, platform::DirectoryHandle, const char*) override {}

    void notEntered(const char* path, NotEntered why, platform::SystemError cause) override {
        Scan& scan = scan_;
        scan.notEntered = true;
        const std::size_t length = std::strlen(path);
        const std::size_t kept =
            length < sizeof scan.notEnteredPath ? length : sizeof scan.notEnteredPath - 1;
        std::memcpy(scan.notEnteredPath, path, kept);
        scan.notEnteredPath[kept] = '\0';
        char* const text = scan.notEnteredCause;
        switch (why) {
            case NotEntered::notOpened:
                std::strcpy(text, "cause unknown");
                if (cause != platform::SystemError::none) {
                    platform::calls.describeError(cause, text, sizeof scan.notEnteredCause);
                }
                break;
            case NotEntered::pathTooLong:
                std::strcpy(text, "path too long");
                break;
            case NotEntered::tooDeep:
                std::strcpy(text, "too deep");
                break;
            case NotEntered::noRoom:
                std::strcpy(text, "too many sub-directories waiting to be entered");
                break;
        }
    }

  private:
    Scan& scan_;
};

// A tree's path for an item: from the working directory with the walk's
// separators, the part below it with '/'. False if it does not fit.
bool treePath(Scan& scan, PipelineItem& item, const char* directory, const char* name) {
    const std::size_t directoryLength = std::strlen(directory);
    const std::size_t nameLength = name[0] != '\0' ? std::strlen(name) + 1 : 0;
    if (directoryLength + nameLength >= TreeWalk::pathCapacity) return false;
    std::memcpy(item.path, directory, directoryLength);
    if (nameLength != 0) {
        item.path[directoryLength] = platform::pathSeparator;
        std::memcpy(item.path + directoryLength + 1, name, nameLength);
    } else {
        item.path[directoryLength] = '\0';
    }
    for (char* c = item.path + scan.rootLength + 1; *c != '\0'; ++c) {
        if (*c == platform::pathSeparator) *c = '/';
    }
    item.nameStart = scan.rootLength + 1;
    return true;
}

// A tree's entry that gets "fail..." with its own cause, nothing opened.
void treeFailure(PipelineItem& item, const char* cause) {
    item.digest = false;
    item.outcome = ItemOutcome::notOpened;
    const std::size_t length = std::strlen(cause);
    const std::size_t kept = length < sizeof item.text ? length : sizeof item.text - 1;
    std::memcpy(item.text, cause, kept);
    item.text[kept] = '\0';
}

// The scan's side of the pipeline: entries in, records and lines out.
class ScanClient final : public PipelineClient {
  public:
    explicit ScanClient(Scan& scan) : scan_(scan) {}

    bool produce(PipelineItem& item) override {
        if (scan_.request->tree == nullptr) return produceEntry(item);
        return produceTreeEntry(item);
    }

    // The next entry of the tree, the walk going down as each directory ends.
    bool produceTreeEntry(PipelineItem& item) {
        Scan& scan = scan_;
        TreeWalk& walk = *scan.request->tree;
        for (;;) {
            if (scan.notEntered) {
                scan.notEntered = false;
                const char* const path = scan.notEnteredPath;
                item.entry.kind = platform::EntryKind::directory;
                item.entry.name[0] = '\0';
                if (std::strlen(path) <= scan.rootLength || !treePath(scan, item, path, "")) {
                    continue;
                }
                treeFailure(item, scan.notEnteredCause);
                return true;
            }
            const platform::DirectoryHandle current = walk.current();
            const bool top = current == scan.directory;
            const platform::NextEntry next = platform::calls.nextEntry(current, &item.entry);
            if (next == platform::NextEntry::failed && top) {
                noteFailure(scan, false);
                scan.enumerationFailed = true;
                return false;
            }
            if (next != platform::NextEntry::entry) {
                if (next == platform::NextEntry::failed) {
                    // Read in part: what it gave stands, and it is named.
                    notEnteredHere(walk.currentPath(), platform::calls.lastError());
                }
                if (walk.advance() == TreeStep::done) return false;
                continue;
            }
            const char* const name = item.entry.name;
            if (isDotEntry(name)) continue;
            if (item.entry.kind == platform::EntryKind::directory) {
                if (nameBreaksLines(name)) {
                    if (!treePath(scan, item, walk.currentPath(), name)) continue;
                    treeFailure(item, "a line break in the name would forge lines");
                    return true;
                }
                // Entered once this directory is done; a name the walk has
                // no room for is named by it.
                walk.enter(name);
                continue;
            }
            item.digest =
                item.entry.kind != platform::EntryKind::linkToDirectory && !nameBreaksLines(name);
            item.outcome = ItemOutcome::digested;
            if (!treePath(scan, item, walk.currentPath(), name)) {
                // Named by its directory: its own path has no room.
                item.entry.kind = platform::EntryKind::directory;
                if (!treePath(scan, item, walk.currentPath(), "") ||
                    std::strlen(item.path) <= scan.rootLength) {
                    continue;
                }
                treeFailure(item, "a path below it is too long");
                return true;
            }
            if (!item.digest) return true;
            item.algorithm = nullptr;
            if (top) {
                item.directory = current;
            } else {
                // By its path, one name at a time, each link on the way held
                // to the rule for links.
                item.directory = platform::invalidDirectory;
                item.entry.kind = platform::EntryKind::named;
            }
            return true;
        }
    }

    void notEnteredHere(const char* path, platform::SystemError cause) {
        TreeScan visitor(scan_);
        visitor.notEntered(path, NotEntered::notOpened, cause);
    }

    bool produceEntry(PipelineItem& item) {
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
        if (scan_.request->tree == nullptr) return consumeEntry(item);
        if (!item.digest && item.outcome == ItemOutcome::notOpened) {
            return queue(scan_, "fail...", item, EntryOutcome::failed, item.text);
        }
        return consumeEntry(item);
    }

    bool consumeEntry(const PipelineItem& item) {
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
    for (std::size_t l = 0; l < scan.listingCount; ++l) {
        platform::calls.closeFile(scan.listing[l]);
        scan.listing[l] = platform::invalidFile;
    }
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
    KELVASK_INVARIANT(request.alsoCount < maxItemDigests, "more listings than a scan holds");
    scan.listingCount = 1 + request.alsoCount;
    for (std::size_t l = 0; l < maxItemDigests; ++l) {
        scan.listing[l] = platform::invalidFile;
        scan.listingLength[l] = 0;
    }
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
    bool created = scan.directory != platform::invalidDirectory;
    for (std::size_t l = 0; l < scan.listingCount && created; ++l) {
        const char* const name = entryAt(scan, l).listingFileName;
        joinPath(scan.text, directory, name);
        scan.listing[l] = platform::calls.createListing(scan.directory, name, scan.text);
        created = scan.listing[l] != platform::invalidFile;
        if (!created) noteFailure(scan, true, l);
    }
    if (!created) {
        for (std::size_t l = 0; l < scan.listingCount; ++l) {
            if (scan.listing[l] != platform::invalidFile)
                platform::calls.closeFile(scan.listing[l]);
            scan.listing[l] = platform::invalidFile;
        }
        releaseDirectory(scan);
        request.progress->scanStopped(ScanStop::listingNotCreated, scan.cause);
        report(scan, "ERROR : Can't create output file, aborted");
        request.progress->scanFinished();
        return;
    }

    const std::size_t headerLength = formatListingHeader(scan.text, request.tree != nullptr);
    for (std::size_t l = 0; l < scan.listingCount; ++l) {
        if (!writeListing(scan, l, scan.text, headerLength)) {
            stopEarly(scan, ScanStop::listingNotWritten,
                      "ERROR : Can't write output file, aborted");
            return;
        }
    }
    report(scan, "********** Computing...");

    PipelineSettings settings;
    settings.entry = request.entry;
    settings.also = request.also;
    settings.alsoCount = request.alsoCount;
    settings.workers = request.workers;
    settings.readOneAtATime = platform::calls.readOneAtATime(scan.directory);
    settings.limits = request.limits;
    ScanClient client(scan);
    TreeScan tree(scan);
    if (request.tree != nullptr) {
        scan.notEntered = false;
        scan.rootLength = std::strlen(directory);
        request.tree->start(scan.directory, directory, tree);
    }
    const bool ran = scan.pipeline.run(client, settings);
    if (request.tree != nullptr) request.tree->stop();
    const bool whole = ran && flush(scan);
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
