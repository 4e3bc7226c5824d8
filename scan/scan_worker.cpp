#include "scan/scan_worker.h"

#include <cstring>

#include "platform/platform.h"
#include "scan/input_digest.h"
#include "scan/listing_format.h"
#include "scan/text_buffer.h"

namespace kelvask {
namespace {

// One scan at a time: everything it holds lives here, in static storage.
struct ScanState {
    const ScanRequest* request = nullptr;
    std::uint32_t startTick = 0;
    platform::FileHandle listing = platform::invalidFile;
    std::uint64_t listingLength = 0;  // bytes written, to cut a broken record back
    platform::DirectoryHandle directory = platform::invalidDirectory;
    bool ownsDirectory = false;
    platform::DirectoryEntry entry{};
    platform::InputFile input{platform::invalidFile, 0};
    DigestText digest{};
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
    if (scan.input.file != platform::invalidFile) platform::calls.closeFile(scan.input.file);
    scan.input = platform::InputFile{platform::invalidFile, 0};
}

enum class FileOutcome { added, failed, writeFailed };

FileOutcome addFile(ScanState& scan) {
    const ScanRequest& request = *scan.request;
    const char* const name = scan.entry.name;
    if (nameBreaksLines(name)) return FileOutcome::failed;
    joinPath(textBuffer, request.workingDirectory, name);
    scan.input = platform::calls.openInput(scan.directory, scan.entry, textBuffer);
    if (scan.input.file == platform::invalidFile) return FileOutcome::failed;

    // The option is read as the file is opened; its name line waits in the
    // record until the digest is there too, so a file that cannot be read
    // leaves no trace in the listing.
    const bool fullPath = request.fullPathOption->load(std::memory_order_relaxed) != 0;
    startRecord(scan.record, fullPath ? textBuffer : name);
    if (!digestInput(*request.entry, scan.input, request.digestWindow, scan.digest)) {
        releaseInput(scan);
        return FileOutcome::failed;
    }
    finishRecord(scan.record, scan.digest);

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

void releaseDirectory(ScanState& scan) {
    if (scan.ownsDirectory && scan.directory != platform::invalidDirectory) {
        platform::calls.closeDirectory(scan.directory);
    }
    scan.ownsDirectory = false;
    scan.directory = platform::invalidDirectory;
}

void finishAfterWriteFailure(ScanState& scan) {
    releaseDirectory(scan);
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

    // The directory is opened once: the listing is created, and every entry
    // enumerated and opened, in it, even if its path is meanwhile renamed or
    // made to lead elsewhere.
    if (strnlen(directory, sizeof request.workingDirectory) <= maxWorkingDirectoryLength) {
        scan.ownsDirectory = request.heldDirectory == platform::invalidDirectory;
        scan.directory =
            scan.ownsDirectory ? platform::calls.openDirectory(directory) : request.heldDirectory;
    }
    if (scan.directory != platform::invalidDirectory) {
        const char* const name = request.entry->listingFileName;
        joinPath(textBuffer, directory, name);
        scan.listing = platform::calls.createListing(scan.directory, name, textBuffer);
    }
    if (scan.listing == platform::invalidFile) {
        releaseDirectory(scan);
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

    while (platform::calls.nextEntry(scan.directory, &scan.entry)) {
        if (!scanEntry(scan)) {
            finishAfterWriteFailure(scan);
            return;
        }
    }
    releaseDirectory(scan);

    platform::calls.closeFile(scan.listing);
    scan.listing = platform::invalidFile;
    report(scan, "********** Done :)");
    formatTimingLine(scan.startTick);
    request.progress->addProgressLine(textBuffer);
    request.progress->scanFinished();
}

}  // namespace kelvask
