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
using scan_detail::maxOpenParts;
using scan_detail::Part;
using scan_detail::pendingLimit;
using scan_detail::PendingLine;

// What an item of a walk stands for: an entry, or a mark in the walk.
enum Role : std::uint8_t {
    entryItem,
    partBegins,  // the directory `part` begins
    partEnds,    // and ends: everything of it was produced
    notEnteredItem,
    tooLongItem,
};

const AlgorithmEntry& entryAt(const Scan& scan, std::size_t listing) {
    return listing == 0 ? *scan.request->entry : *scan.request->also[listing - 1];
}

// Taken at once, before any other call can change it.
StopCause causeOf(const Scan& scan, bool atListing, std::size_t listing = 0) {
    return StopCause{platform::calls.lastError(), atListing,
                     atListing ? entryAt(scan, listing).listingFileName : nullptr};
}

void noteFailure(Scan& scan, bool atListing, std::size_t listing = 0) {
    scan.cause = causeOf(scan, atListing, listing);
}

Part& partAt(Scan& scan, std::uint32_t number) {
    return scan.parts[number % maxOpenParts];
}

bool eachDirectory(const Scan& scan) {
    return scan.request->tree != nullptr && scan.request->eachDirectory;
}

// An item that stands for a mark in the walk, not an entry.
void mark(PipelineItem& item, Role role, const char* path = "") {
    item.digest = false;
    item.role = role;
    item.outcome = ItemOutcome::digested;
    item.entry.kind = platform::EntryKind::directory;
    item.entry.name[0] = '\0';
    const std::size_t length = std::strlen(path);
    const std::size_t kept = length < sizeof item.path ? length : sizeof item.path - 1;
    std::memcpy(item.path, path, kept);
    item.path[kept] = '\0';
    item.nameStart = kept;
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
    // A tree listing's names are paths from its top, in the item's path.
    const bool tree = scan.request->tree != nullptr && !scan.request->eachDirectory;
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

// A walk's scan: what the walk says of the directories it could not enter,
// and of those it is done with. Each stays open until its last entry is
// handed on: entries are opened in the directory their enumeration found
// them in, whatever is done to paths meanwhile.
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
        describeNotEntered(why, cause, scan.notEnteredCause, sizeof scan.notEnteredCause);
    }

    void doneWith(platform::DirectoryHandle held) override {
        Scan& scan = scan_;
        for (std::uint32_t number = scan.partsEnded; number != scan.partsBegun; ++number) {
            Part& part = partAt(scan, number);
            if (part.directory == held) {
                part.closeDirectory = true;
                return;
            }
        }
        platform::calls.closeDirectory(held);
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
    item.role = entryItem;
    item.outcome = ItemOutcome::notOpened;
    const std::size_t length = std::strlen(cause);
    const std::size_t kept = length < sizeof item.text ? length : sizeof item.text - 1;
    std::memcpy(item.text, cause, kept);
    item.text[kept] = '\0';
}

void closeListings(Scan& scan) {
    for (std::size_t l = 0; l < scan.listingCount; ++l) {
        if (scan.listing[l] != platform::invalidFile) platform::calls.closeFile(scan.listing[l]);
        scan.listing[l] = platform::invalidFile;
    }
}

// A scan of every directory: the consumer's directory stops short, as a
// scan of it alone would, and the scan goes on with the next.
void stopPart(Scan& scan, ScanStop why, const char* line) {
    closeListings(scan);
    scan.partStopped = true;
    scan.request->progress->scanStopped(why, scan.cause);
    report(scan, line);
    scan.request->progress->scanFinished();
}

// The walk's current directory begins. In a scan of every directory its
// listings are created first, so that its enumeration meets them, as a scan
// of it alone does.
void beginPart(Scan& scan, PipelineItem& item, TreeWalk& walk) {
    KELVASK_INVARIANT(scan.partsBegun - scan.partsEnded < scan.partsLimit,
                      "more directories in flight than may be held open");
    Part& part = partAt(scan, scan.partsBegun);
    part.directory = walk.current();
    part.closeDirectory = false;
    part.created = true;
    part.enumerationFailed = false;
    part.cause = StopCause{};
    part.readCause = platform::SystemError::none;
    part.startTick = platform::calls.tickCount();
    for (platform::FileHandle& listing : part.listing) listing = platform::invalidFile;
    const char* const path = walk.currentPath();
    for (std::size_t l = 0; l < scan.listingCount && eachDirectory(scan) && part.created; ++l) {
        const char* const name = entryAt(scan, l).listingFileName;
        joinPath(scan.text, path, name);
        part.listing[l] = platform::calls.createListing(part.directory, name, scan.text);
        part.created = part.listing[l] != platform::invalidFile;
        if (!part.created) part.cause = causeOf(scan, true, l);
    }
    if (!part.created) {
        for (platform::FileHandle& listing : part.listing) {
            if (listing != platform::invalidFile) platform::calls.closeFile(listing);
            listing = platform::invalidFile;
        }
    }
    mark(item, partBegins, path);
    item.part = scan.partsBegun++;
    scan.needBegin = false;
}

// The scan's side of the pipeline: entries in, records and lines out.
class ScanClient final : public PipelineClient {
  public:
    explicit ScanClient(Scan& scan) : scan_(scan) {}

    bool produce(PipelineItem& item) override {
        if (scan_.request->tree == nullptr) return produceEntry(item);
        return produceWalkEntry(item);
    }

    // Waits with a directory's start while as many as may be are in flight.
    bool mayProduce() override {
        const Scan& scan = scan_;
        return scan.request->tree == nullptr || !scan.needBegin ||
               scan.partsBegun - scan.partsEnded < scan.partsLimit;
    }

    // The next entry of the walk, each directory's between the marks of its
    // beginning and end, the walk going down as each directory ends.
    bool produceWalkEntry(PipelineItem& item) {
        Scan& scan = scan_;
        TreeWalk& walk = *scan.request->tree;
        const bool each = scan.request->eachDirectory;
        for (;;) {
            item.role = entryItem;
            if (scan.notEntered) {
                scan.notEntered = false;
                const char* const path = scan.notEnteredPath;
                if (each) {
                    mark(item, notEnteredItem, path);
                    static_assert(sizeof item.text >= sizeof scan.notEnteredCause);
                    std::strcpy(item.text, scan.notEnteredCause);
                    return true;
                }
                item.entry.kind = platform::EntryKind::directory;
                item.entry.name[0] = '\0';
                if (std::strlen(path) <= scan.rootLength || !treePath(scan, item, path, "")) {
                    continue;
                }
                treeFailure(item, scan.notEnteredCause);
                return true;
            }
            if (scan.needBegin) {
                if (scan.walkStarted) {
                    const TreeStep step = walk.advance();
                    if (step == TreeStep::done) return false;
                    if (step == TreeStep::notEntered) continue;
                }
                scan.walkStarted = true;
                if (each && std::strlen(walk.currentPath()) > maxWorkingDirectoryLength) {
                    // Nothing of it enumerated: the walk leaves it next.
                    mark(item, tooLongItem, walk.currentPath());
                    return true;
                }
                beginPart(scan, item, walk);
                return true;
            }
            Part& part = partAt(scan, scan.partsBegun - 1);
            const platform::DirectoryHandle current = walk.current();
            const bool top = current == scan.directory;
            const platform::NextEntry next = platform::calls.nextEntry(current, &item.entry);
            if (next == platform::NextEntry::failed && top && !each) {
                noteFailure(scan, false);
                scan.enumerationFailed = true;
                return false;
            }
            if (next != platform::NextEntry::entry) {
                if (next == platform::NextEntry::failed) {
                    if (each) {
                        part.enumerationFailed = true;
                        part.readCause = platform::calls.lastError();
                    } else {
                        // Read in part: what it gave stands, and it is named.
                        notEnteredHere(walk.currentPath(), platform::calls.lastError());
                    }
                }
                mark(item, partEnds, walk.currentPath());
                item.part = scan.partsBegun - 1;
                scan.needBegin = true;
                return true;
            }
            const char* const name = item.entry.name;
            if (isDotEntry(name)) continue;
            item.part = scan.partsBegun - 1;
            if (each) {
                if (item.entry.kind == platform::EntryKind::directory) walk.enter(name);
                // Where its listing could not be created, a directory is
                // only looked through for its sub-directories.
                if (!part.created) continue;
                if (!producePlainEntry(item, part.directory, walk.currentPath())) continue;
                item.nameStart = std::strlen(walk.currentPath()) + 1;
                return true;
            }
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
            item.directory = part.directory;
            return true;
        }
    }

    void notEnteredHere(const char* path, platform::SystemError cause) {
        TreeScan visitor(scan_);
        visitor.notEntered(path, NotEntered::notOpened, cause);
    }

    // An entry of a directory as the scan of it alone has it: false for a
    // dot entry.
    bool producePlainEntry(PipelineItem& item, platform::DirectoryHandle directory,
                           const char* path) {
        const char* const name = item.entry.name;
        if (isDotEntry(name)) return false;
        // Directories are skipped, and a name that would forge lines is
        // never opened; consume tells them apart by the entry's kind.
        item.role = entryItem;
        item.digest = item.entry.kind != platform::EntryKind::directory &&
                      item.entry.kind != platform::EntryKind::linkToDirectory &&
                      !nameBreaksLines(name);
        item.outcome = ItemOutcome::digested;
        if (!item.digest) return true;
        item.algorithm = nullptr;
        item.directory = directory;
        joinPath(item.path, path, name);
        return true;
    }

    bool produceEntry(PipelineItem& item) {
        for (;;) {
            const platform::NextEntry next =
                platform::calls.nextEntry(scan_.directory, &item.entry);
            if (next == platform::NextEntry::failed) {
                noteFailure(scan_, false);
                scan_.enumerationFailed = true;
            }
            if (next != platform::NextEntry::entry) return false;
            if (producePlainEntry(item, scan_.directory, scan_.request->workingDirectory)) {
                return true;
            }
        }
    }

    bool consume(const PipelineItem& item) override {
        Scan& scan = scan_;
        if (scan.request->tree == nullptr) return consumeEntry(item);
        ProgressSink& progress = *scan.request->progress;
        switch (static_cast<Role>(item.role)) {
            case partBegins:
                if (scan.request->eachDirectory) beginListing(item);
                return true;
            case partEnds:
                endPart(item);
                return true;
            case notEnteredItem:
                progress.directoryReported({DirectoryEvent::notEntered, item.path, item.text});
                return true;
            case tooLongItem:
                progress.directoryReported({DirectoryEvent::tooLong, item.path, nullptr});
                return true;
            case entryItem:
                break;
        }
        if (!scan.request->eachDirectory) {
            if (!item.digest && item.outcome == ItemOutcome::notOpened) {
                return queue(scan, "fail...", item, EntryOutcome::failed, item.text);
            }
            return consumeEntry(item);
        }
        if (!scan.partStopped && !consumeEntry(item)) {
            stopPart(scan, ScanStop::listingNotWritten, "ERROR : Can't write output file, aborted");
        }
        return true;
    }

    // A scan of every directory: its listings take their header, as a
    // scan of it alone begins.
    void beginListing(const PipelineItem& item) {
        Scan& scan = scan_;
        Part& part = partAt(scan, item.part);
        scan.request->progress->directoryReported({DirectoryEvent::begun, item.path, nullptr});
        scan.partStopped = false;
        scan.writeFailed = false;
        if (!part.created) {
            scan.partStopped = true;
            scan.request->progress->scanStopped(ScanStop::listingNotCreated, part.cause);
            report(scan, "ERROR : Can't create output file, aborted");
            scan.request->progress->scanFinished();
            return;
        }
        // The consumer's from here.
        for (std::size_t l = 0; l < scan.listingCount; ++l) {
            scan.listing[l] = part.listing[l];
            scan.listingLength[l] = 0;
            part.listing[l] = platform::invalidFile;
        }
        const std::size_t headerLength = formatListingHeader(scan.text, false);
        for (std::size_t l = 0; l < scan.listingCount; ++l) {
            if (!writeListing(scan, l, scan.text, headerLength)) {
                stopPart(scan, ScanStop::listingNotWritten,
                         "ERROR : Can't write output file, aborted");
                return;
            }
        }
        report(scan, "********** Computing...");
    }

    // Every entry of the directory handed on: in a scan of every directory
    // its listings are done; the directory closes if the walk is done with it.
    void endPart(const PipelineItem& item) {
        Scan& scan = scan_;
        Part& part = partAt(scan, item.part);
        KELVASK_INVARIANT(item.part == scan.partsEnded, "directories end in the order begun");
        if (scan.request->eachDirectory && !scan.partStopped) {
            if (!flush(scan)) {
                stopPart(scan, ScanStop::listingNotWritten,
                         "ERROR : Can't write output file, aborted");
            } else if (part.enumerationFailed) {
                scan.cause = StopCause{part.readCause, false};
                stopPart(scan, ScanStop::directoryNotRead, "ERROR : Can't read directory, aborted");
            } else {
                closeListings(scan);
                scan.partStopped = true;
                report(scan, "********** Done :)");
                formatTimingLine(scan.text, part.startTick);
                scan.request->progress->addProgressLine(scan.text);
                scan.request->progress->scanFinished();
            }
        }
        if (scan.request->eachDirectory && !part.created && part.enumerationFailed) {
            std::strcpy(scan.text, "cause unknown");
            if (part.readCause != platform::SystemError::none) {
                platform::calls.describeError(part.readCause, scan.text, sizeof scan.text);
            }
            scan.request->progress->directoryReported(
                {DirectoryEvent::notRead, item.path, scan.text});
        }
        if (part.closeDirectory) platform::calls.closeDirectory(part.directory);
        part.directory = platform::invalidDirectory;
        ++scan.partsEnded;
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
        Scan& scan = scan_;
        const bool writing = !eachDirectory(scan) || !scan.partStopped;
        if (writing && !flush(scan)) {
            if (!eachDirectory(scan)) return false;
            stopPart(scan, ScanStop::listingNotWritten, "ERROR : Can't write output file, aborted");
        }
        scan.request->progress->scanWorking(scan.pipeline.bytesDigested());
        return true;
    }

  private:
    Scan& scan_;
};

// What a walk stopped short left in flight: listings not handed on, and
// directories the walk is done with.
void endParts(Scan& scan) {
    for (; scan.partsEnded != scan.partsBegun; ++scan.partsEnded) {
        Part& part = partAt(scan, scan.partsEnded);
        for (platform::FileHandle& listing : part.listing) {
            if (listing != platform::invalidFile) platform::calls.closeFile(listing);
            listing = platform::invalidFile;
        }
        if (part.closeDirectory) platform::calls.closeDirectory(part.directory);
    }
}

void releaseDirectory(Scan& scan) {
    if (scan.ownsDirectory && scan.directory != platform::invalidDirectory) {
        platform::calls.closeDirectory(scan.directory);
    }
    scan.ownsDirectory = false;
    scan.directory = platform::invalidDirectory;
}

void closeListing(Scan& scan) {
    releaseDirectory(scan);
    closeListings(scan);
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
    // A scan of every directory creates each directory's listings as it
    // comes to it.
    const bool each = request.tree != nullptr && request.eachDirectory;
    bool created = scan.directory != platform::invalidDirectory;
    for (std::size_t l = 0; l < scan.listingCount && created && !each; ++l) {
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
        if (each) request.progress->directoryReported({DirectoryEvent::begun, directory, nullptr});
        request.progress->scanStopped(ScanStop::listingNotCreated, scan.cause);
        report(scan, "ERROR : Can't create output file, aborted");
        request.progress->scanFinished();
        return;
    }

    const std::size_t headerLength = formatListingHeader(scan.text, request.tree != nullptr);
    for (std::size_t l = 0; l < scan.listingCount && !each; ++l) {
        if (!writeListing(scan, l, scan.text, headerLength)) {
            stopEarly(scan, ScanStop::listingNotWritten,
                      "ERROR : Can't write output file, aborted");
            return;
        }
    }
    if (!each) report(scan, "********** Computing...");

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
        scan.partsBegun = 0;
        scan.partsEnded = 0;
        scan.needBegin = true;
        scan.walkStarted = false;
        scan.partStopped = true;
        // Each directory in flight holds a descriptor, and its listings: no
        // more of them than leaves the inputs most of what the process has.
        const std::size_t perPart = 1 + (each ? scan.listingCount : 0);
        const std::size_t room = platform::calls.inputDescriptors().inputs / (2 * perPart);
        scan.partsLimit =
            static_cast<std::uint32_t>(room < 1 ? 1 : (room < maxOpenParts ? room : maxOpenParts));
        settings.clientDescriptors = scan.partsLimit * perPart;
        request.tree->start(scan.directory, directory, tree);
    }
    const bool ran = scan.pipeline.run(client, settings);
    if (request.tree != nullptr) {
        request.tree->stop();
        endParts(scan);
    }
    if (each) {
        if (!ran && !scan.partStopped) {
            stopPart(scan, ScanStop::listingNotWritten, "ERROR : Can't write output file, aborted");
        }
        closeListings(scan);
        releaseDirectory(scan);
        return;
    }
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
