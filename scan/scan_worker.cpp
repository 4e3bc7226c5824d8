#include "scan/scan_worker.h"

#include <cstring>

#include "platform/platform.h"
#include "scan/listing_format.h"
#include "scan/text_buffer.h"

namespace kelvask {
namespace {

constexpr char lineEnd[] = "\r\n";
constexpr std::size_t lineEndLength = 2;

// One scan at a time: its state lives here, not on the heap.
platform::FileHandle listing = platform::invalidFile;
std::uint64_t listingLength = 0;  // bytes written, to cut a broken record back
platform::FindHandle find = platform::invalidFind;
platform::FindData findData;
platform::FileHandle input = platform::invalidFile;
platform::MappedView view;
std::uint32_t startTick = 0;
char searchPattern[maxWorkingDirectoryLength + 3];

struct DigestJob {
    const AlgorithmEntry* entry;
    const std::uint8_t* data;
    std::size_t size;
    DigestText result;
};
DigestJob digestJob;

void report(const ScanRequest& request, const char* prefix, const char* name = "") {
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t nameLength = std::strlen(name);
    std::memcpy(textBuffer, prefix, prefixLength);
    std::memcpy(textBuffer + prefixLength, name, nameLength + 1);
    request.progress->addProgressLine(textBuffer);
}

// dir + separator + name into out; the lengths are bounded by the request
// (258) and the find data (259), which the text buffer holds.
void joinPath(char* out, const char* directory, const char* name) {
    const std::size_t directoryLength = std::strlen(directory);
    std::memcpy(out, directory, directoryLength);
    out[directoryLength] = platform::pathSeparator;
    std::strcpy(out + directoryLength + 1, name);
}

bool writeListing(const void* bytes, std::size_t count) {
    if (!platform::calls.writeAll(listing, bytes, count)) return false;
    listingLength += count;
    return true;
}

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// A CR or LF in a name would forge lines in the listing.
bool nameBreaksLines(const char* name) {
    return std::strpbrk(name, "\r\n") != nullptr;
}

void releaseInput() {
    if (view.data != nullptr) platform::calls.unmapView(&view);
    if (input != platform::invalidFile) platform::calls.closeFile(input);
    input = platform::invalidFile;
}

void computeDigestJob(void*) {
    digestJob.result = computeDigestText(*digestJob.entry, digestJob.data, digestJob.size);
}

enum class FileOutcome { added, failed, writeFailed };

FileOutcome addFile(const ScanRequest& request, const char* name) {
    if (nameBreaksLines(name)) return FileOutcome::failed;
    joinPath(textBuffer, request.workingDirectory, name);
    input = platform::calls.openInput(textBuffer);
    if (input == platform::invalidFile) return FileOutcome::failed;
    const bool fullPath = request.fullPathOption->load(std::memory_order_relaxed) != 0;

    // Map before the name line, so a file that cannot be read leaves no
    // half record behind.
    std::uint64_t size = 0;
    if (!platform::calls.fileSize(input, &size) || size > SIZE_MAX ||
        (size != 0 && !platform::calls.mapView(input, static_cast<std::size_t>(size), &view))) {
        releaseInput();
        return FileOutcome::failed;
    }

    const std::uint64_t recordStart = listingLength;
    const char* nameLine = fullPath ? textBuffer : name;
    if (!writeListing(nameLine, std::strlen(nameLine)) || !writeListing(lineEnd, lineEndLength)) {
        releaseInput();
        platform::calls.truncateTo(listing, recordStart);
        return FileOutcome::writeFailed;
    }

    digestJob = DigestJob{request.entry, view.data, static_cast<std::size_t>(size), {}};
    if (!platform::calls.runGuarded(computeDigestJob, nullptr)) {
        // The file shrank under the mapping: take its name line back.
        releaseInput();
        if (!platform::calls.truncateTo(listing, recordStart)) return FileOutcome::writeFailed;
        listingLength = recordStart;
        return FileOutcome::failed;
    }
    if (!writeListing(digestJob.result.text, digestJob.result.length) ||
        !writeListing(lineEnd, lineEndLength)) {
        releaseInput();
        platform::calls.truncateTo(listing, recordStart);
        return FileOutcome::writeFailed;
    }
    releaseInput();
    return FileOutcome::added;
}

// False when the listing could not be written and the scan must stop.
bool scanEntry(const ScanRequest& request) {
    const char* name = findData.name;
    if (isDotEntry(name)) return true;
    if (findData.isDirectory) {
        report(request, "skip directory...", name);
        return true;
    }
    switch (addFile(request, name)) {
        case FileOutcome::added:
            report(request, "adding...", name);
            return true;
        case FileOutcome::failed:
            report(request, "fail...", name);
            return true;
        case FileOutcome::writeFailed:
            break;
    }
    return false;
}

void finishAfterWriteFailure(const ScanRequest& request) {
    if (find != platform::invalidFind) platform::calls.findClose(find);
    find = platform::invalidFind;
    platform::calls.closeFile(listing);
    listing = platform::invalidFile;
    report(request, "ERROR : Can't write output file, aborted");
    request.progress->scanFinished();
}

}  // namespace

bool setWorkingDirectory(ScanRequest& request, const char* text) {
    const std::size_t length = std::strlen(text);
    if (length > maxWorkingDirectoryLength) return false;
    std::memcpy(request.workingDirectory, text, length + 1);
    return true;
}

void runScan(const ScanRequest& request) {
    startTick = platform::calls.tickCount();
    const char* directory = request.workingDirectory;
    const std::size_t directoryLength = strnlen(directory, sizeof request.workingDirectory);

    listing = platform::invalidFile;
    if (directoryLength <= maxWorkingDirectoryLength) {
        joinPath(textBuffer, directory, request.entry->listingFileName);
        listing = platform::calls.createListing(textBuffer);
    }
    if (listing == platform::invalidFile) {
        report(request, "ERROR : Can't create output file, aborted");
        request.progress->scanFinished();
        return;
    }
    listingLength = 0;

    const std::size_t headerLength = formatListingHeader();
    if (!writeListing(textBuffer, headerLength)) {
        finishAfterWriteFailure(request);
        return;
    }
    report(request, "********** Computing...");

    std::memcpy(searchPattern, directory, directoryLength);
    searchPattern[directoryLength] = platform::pathSeparator;
    searchPattern[directoryLength + 1] = '*';
    searchPattern[directoryLength + 2] = '\0';

    find = platform::calls.findFirst(searchPattern, &findData);
    if (find != platform::invalidFind) {
        do {
            if (!scanEntry(request)) {
                finishAfterWriteFailure(request);
                return;
            }
        } while (platform::calls.findNext(find, &findData));
        platform::calls.findClose(find);
        find = platform::invalidFind;
    }

    platform::calls.closeFile(listing);
    listing = platform::invalidFile;
    report(request, "********** Done :)");
    formatTimingLine(startTick);
    request.progress->addProgressLine(textBuffer);
    request.progress->scanFinished();
}

}  // namespace kelvask
