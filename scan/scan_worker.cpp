#include "scan/scan_worker.h"

#include <cstring>

#include "platform/platform.h"
#include "scan/listing_format.h"
#include "scan/text_buffer.h"

namespace kelvask {
namespace {

// What the guarded digest reads, and the text it gives back.
struct DigestJob {
    const AlgorithmEntry* entry;
    const platform::MappedView* view;
    std::size_t window;
    DigestText result;
};

// One scan at a time: everything it holds lives here, in static storage.
struct ScanState {
    const ScanRequest* request = nullptr;
    std::uint32_t startTick = 0;
    platform::FileHandle listing = platform::invalidFile;
    std::uint64_t listingLength = 0;  // bytes written, to cut a broken record back
    platform::DirectoryHandle directory = platform::invalidDirectory;
    platform::DirectoryEntry entry{};
    platform::InputFile input{platform::invalidFile, 0};
    platform::MappedView view{};
    DigestJob job{};
    ListingRecord record{};
};
ScanState scanState;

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
    if (!platform::calls.writeAll(scan.listing, bytes, count)) return false;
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

void releaseInput(ScanState& scan) {
    if (scan.view.data != nullptr) platform::calls.unmapView(&scan.view);
    if (scan.input.file != platform::invalidFile) platform::calls.closeFile(scan.input.file);
    scan.input = platform::InputFile{platform::invalidFile, 0};
}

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
    const platform::MappedView& view = *job.view;
    if (view.size <= job.window) {
        job.result = computeDigestText(*job.entry, view.data, view.size);
    } else {
        job.result =
            renderDigestText(*job.entry, digestInWindows(*job.entry->windowed, view, job.window));
    }
}

enum class FileOutcome { added, failed, writeFailed };

FileOutcome addFile(ScanState& scan) {
    const ScanRequest& request = *scan.request;
    const char* const name = scan.entry.name;
    if (nameBreaksLines(name)) return FileOutcome::failed;
    joinPath(textBuffer, request.workingDirectory, name);
    scan.input = platform::calls.openInput(scan.directory, scan.entry, textBuffer);
    if (scan.input.file == platform::invalidFile) return FileOutcome::failed;

    // Mapped before anything is written, so a file that cannot be read
    // leaves no trace in the listing.
    const std::uint64_t size = scan.input.size;
    const platform::MapUse use =
        size > request.digestWindow ? platform::MapUse::inWindows : platform::MapUse::whole;
    scan.view = platform::MappedView{};
    if (size > SIZE_MAX ||
        (size != 0 && !platform::calls.mapView(scan.input.file, static_cast<std::size_t>(size), use,
                                               &scan.view))) {
        releaseInput(scan);
        return FileOutcome::failed;
    }

    // The option is read as the file is opened; its name line waits in the
    // record until the digest is there too.
    const bool fullPath = request.fullPathOption->load(std::memory_order_relaxed) != 0;
    startRecord(scan.record, fullPath ? textBuffer : name);
    scan.job = DigestJob{request.entry, &scan.view, request.digestWindow, {}};
    if (platform::calls.runGuarded(runDigestJob, &scan.job) == platform::Guarded::pageLost) {
        // The file shrank under the mapping: nothing of it was written.
        releaseInput(scan);
        return FileOutcome::failed;
    }
    finishRecord(scan.record, scan.job.result);

    const std::uint64_t recordStart = scan.listingLength;
    const bool written = writeListing(scan, scan.record.bytes, scan.record.length);
    releaseInput(scan);
    if (!written) {
        // A write cut short may have left part of the record.
        platform::calls.truncateTo(scan.listing, recordStart);
        return FileOutcome::writeFailed;
    }
    return FileOutcome::added;
}

// False when the listing could not be written and the scan must stop.
bool scanEntry(ScanState& scan) {
    const char* name = scan.entry.name;
    if (isDotEntry(name)) return true;
    if (scan.entry.kind == platform::EntryKind::directory) {
        report(scan, "skip directory...", name);
        return true;
    }
    switch (addFile(scan)) {
        case FileOutcome::added:
            report(scan, "adding...", name);
            return true;
        case FileOutcome::failed:
            report(scan, "fail...", name);
            return true;
        case FileOutcome::writeFailed:
            break;
    }
    return false;
}

void finishAfterWriteFailure(ScanState& scan) {
    if (scan.directory != platform::invalidDirectory) {
        platform::calls.closeDirectory(scan.directory);
    }
    scan.directory = platform::invalidDirectory;
    platform::calls.closeFile(scan.listing);
    scan.listing = platform::invalidFile;
    report(scan, "ERROR : Can't write output file, aborted");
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
    scan = ScanState{};
    scan.request = &request;
    scan.startTick = platform::calls.tickCount();
    const char* directory = request.workingDirectory;

    if (strnlen(directory, sizeof request.workingDirectory) <= maxWorkingDirectoryLength) {
        joinPath(textBuffer, directory, request.entry->listingFileName);
        scan.listing = platform::calls.createListing(textBuffer);
    }
    if (scan.listing == platform::invalidFile) {
        report(scan, "ERROR : Can't create output file, aborted");
        request.progress->scanFinished();
        return;
    }

    const std::size_t headerLength = formatListingHeader();
    if (!writeListing(scan, textBuffer, headerLength)) {
        finishAfterWriteFailure(scan);
        return;
    }
    report(scan, "********** Computing...");

    scan.directory = platform::calls.openDirectory(directory, &scan.entry);
    if (scan.directory != platform::invalidDirectory) {
        do {
            if (!scanEntry(scan)) {
                finishAfterWriteFailure(scan);
                return;
            }
        } while (platform::calls.nextEntry(scan.directory, &scan.entry));
        platform::calls.closeDirectory(scan.directory);
        scan.directory = platform::invalidDirectory;
    }

    platform::calls.closeFile(scan.listing);
    scan.listing = platform::invalidFile;
    report(scan, "********** Done :)");
    formatTimingLine(scan.startTick);
    request.progress->addProgressLine(textBuffer);
    request.progress->scanFinished();
}

}  // namespace kelvask
