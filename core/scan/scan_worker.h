#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace kelvask {

enum class EntryOutcome : std::uint8_t {
    added,             // "adding...": its record is in the listing
    failed,            // "fail...": no record
    skippedDirectory,  // "skip directory..."
    skippedLink,       // "skip directory...": a link to a directory, never entered
};

// What became of one directory entry, as data for callers that count or
// measure; the progress line that follows says the same in words.
struct EntryReport {
    const char* name;  // the bare name
    EntryOutcome outcome;
    std::uint64_t size;  // bytes digested (added), or 0
};

enum class ScanStop : std::uint8_t {
    listingNotCreated,  // "ERROR : Can't create output file, aborted"
    listingNotWritten,  // "ERROR : Can't write output file, aborted"
    directoryNotRead,   // "ERROR : Can't read directory, aborted"
};

// What the failing call said, taken where it failed.
struct StopCause {
    platform::SystemError error;  // platform::calls.describeError gives its text
    bool atListing;               // the call was on the listing; else on the directory itself
};

// Where a scan reports. addProgressLine must have copied the line before it
// returns; scanFinished comes exactly once, as the scan's last act.
class ProgressSink {
  public:
    virtual void addProgressLine(const char* line) = 0;
    virtual void scanFinished() = 0;
    // Just before the entry's progress line.
    virtual void entryReported(const EntryReport&) {}
    // Just before the "ERROR : " line of a scan that stops early.
    virtual void scanStopped(ScanStop, const StopCause&) {}
    // Every few milliseconds while digests run: the bytes digested so far,
    // of files not finished too.
    virtual void scanWorking(std::uint64_t bytesDigested) { (void)bytesDigested; }

  protected:
    ~ProgressSink() = default;
};

inline constexpr std::size_t maxWorkingDirectoryLength = 258;

struct ScanRequest {
    // Without a trailing separator; "" stands for the root.
    char workingDirectory[maxWorkingDirectoryLength + 1];
    const AlgorithmEntry* entry;
    // Read afresh for every file: 0 writes bare names, anything else full paths.
    const std::atomic<std::uint32_t>* fullPathOption;
    ProgressSink* progress;
    // A directory the caller holds open, not yet enumerated, that
    // workingDirectory names: scanned instead of opening that path, and left
    // open for the caller.
    platform::DirectoryHandle heldDirectory = platform::invalidDirectory;
    // Digest workers; 0 for one per processor the process may run on.
    unsigned workers = 0;
    // Tests make these small to run the mapped and windowed paths on small
    // files.
    DigestLimits limits;
};

// Copies text into the request's directory; false if it is too long.
bool setWorkingDirectory(ScanRequest& request, const char* text);

// The body of the worker thread: writes the entry's listing into the working
// directory, one record per regular file, and reports through progress.
void runScan(const ScanRequest& request);

}  // namespace kelvask
