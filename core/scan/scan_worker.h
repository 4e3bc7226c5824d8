#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/pipeline/input_digest.h"
#include "core/tree/tree_walk.h"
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
    // Failed: why, in the words of a check's cause ("Permission denied", "in
    // use by another program"...); null otherwise.
    const char* cause = nullptr;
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
    // Which listing, when atListing: its file name (listingFileName).
    const char* listingName = nullptr;
};

// What a scan of every directory of a tree says of a directory, in the
// walk's order.
enum class DirectoryEvent : std::uint8_t {
    begun,       // its lines follow, as a scan of it alone has them
    notEntered,  // not opened: nothing of it or below it scanned
    tooLong,     // its path is longer than a scan's directory: neither it nor
                 // anything below it scanned
    notRead,     // after its listing was not created: its sub-directories
                 // could not all be read from it, and those are not scanned
};

struct DirectoryReport {
    DirectoryEvent event;
    const char* path;   // as the walk names it, from the scan's directory
    const char* cause;  // notEntered, notRead: why, in words; null otherwise
};

// Where a scan reports; every call comes on the thread that runs the scan.
// addProgressLine must have copied the line before it returns; scanFinished
// comes exactly once, as the scan's last act, and in a scan of every
// directory once as each directory's.
class ProgressSink {
  public:
    virtual void addProgressLine(const char* line) = 0;
    virtual void scanFinished() = 0;
    // A scan of every directory: before each directory's lines, or for one
    // not scanned.
    virtual void directoryReported(const DirectoryReport&) {}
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
    // Further algorithms, each its own listing from the same reads of the
    // files, byte for byte what a scan of that algorithm alone writes (the
    // scan's listings all meet themselves in the enumeration: "fail...").
    // At most maxItemDigests - 1; the progress lines are those of one.
    const AlgorithmEntry* const* also = nullptr;
    std::size_t alsoCount = 0;
    // Read afresh for every file: 0 writes bare names, anything else full paths.
    const std::atomic<std::uint32_t>* fullPathOption;
    ProgressSink* progress;
    // A directory the caller holds open, not yet enumerated, that
    // workingDirectory names: scanned instead of opening that path, and left
    // open for the caller.
    platform::DirectoryHandle heldDirectory = platform::invalidDirectory;
    // Digest workers; 0 for one per processor the process may run on.
    unsigned workers = 0;
    // With a walk: one listing for the whole tree below the directory, its
    // name lines paths from it with '/' between directories, each
    // directory's entries in the order met, then its sub-directories, depth
    // first (directory links never entered), and the full-path option left
    // aside. Its header says so (treeListingLine). Progress lines carry
    // those paths; a sub-directory entered gets none, one that cannot be
    // entered or read gets "fail...". The walk is the caller's, which the
    // scan uses from start to end.
    TreeWalk* tree = nullptr;
    // With a walk: a listing in every directory of the tree instead, each
    // one what a scan of that directory alone writes, its lines too, as one
    // scan; subdirectories follow their parent, depth first. Directories are
    // told apart through directoryReported.
    bool eachDirectory = false;
    // Tests make these small to run the mapped and windowed paths on small
    // files.
    DigestLimits limits;
};

// Copies text into the request's directory; false if it is too long.
bool setWorkingDirectory(ScanRequest& request, const char* text);

namespace scan_detail {

// Records wait here until several can go in one write; their progress lines
// follow once that write has succeeded, so the log never claims a record the
// listing lacks.
inline constexpr std::size_t batchSize = std::size_t{64} << 10;
inline constexpr std::size_t linesSize = std::size_t{64} << 10;
inline constexpr std::size_t pendingLimit = 1024;

// The scan's one text buffer: listing path, header, progress lines and the
// timing line take turns in it. 520 bytes hold a 258-byte directory, a
// separator, a 259-byte name and the NUL.
inline constexpr std::size_t textSize = 520;

// The most directories of a walk whose entries are in flight at once: each
// is held open until its entries are handed on, and in a scan of every
// directory its listings with it.
inline constexpr std::size_t maxOpenParts = 16;

// A directory of a walk, from its first entry produced to its last handed on.
struct Part {
    platform::DirectoryHandle directory;
    bool closeDirectory;  // the walk is done with it: closed once handed on
    // A scan of every directory: its listings, or why they are not there,
    // and why its enumeration stopped short.
    bool created;
    bool enumerationFailed;
    StopCause cause;                  // of the listings not created
    platform::SystemError readCause;  // of the enumeration
    std::uint32_t startTick;
    platform::FileHandle listing[maxItemDigests];
};

struct PendingLine {
    std::size_t line;  // where its text starts in lines
    std::size_t name;  // where the name starts in lines
    // Its record in each listing's batch: [start, end).
    std::size_t recordStart[maxItemDigests];
    std::size_t recordEnd[maxItemDigests];
    EntryOutcome outcome;
    std::uint64_t size;
    const char* cause;  // of a failure
};

// What a scan holds while it runs; only scan_worker.cpp touches it.
struct State {
    const ScanRequest* request = nullptr;
    std::uint32_t startTick = 0;
    std::size_t listingCount = 0;  // the request's entry and its further ones
    platform::FileHandle listing[maxItemDigests] = {};
    // Bytes written, to cut a broken write back.
    std::uint64_t listingLength[maxItemDigests] = {};
    platform::DirectoryHandle directory = platform::invalidDirectory;
    bool ownsDirectory = false;
    bool enumerationFailed = false;
    bool writeFailed = false;
    StopCause cause{};  // of the last call that failed
    std::size_t batchLength[maxItemDigests] = {};
    std::size_t linesLength = 0;
    std::size_t pendingCount = 0;
    char batch[maxItemDigests][batchSize];
    char lines[linesSize];
    PendingLine pending[pendingLimit];
    char text[textSize];
    // A tree's scan: where the names below the working directory start in
    // the items' paths, and a directory the walk's last step left out.
    std::size_t rootLength = 0;  // of the working directory, in the items' paths
    bool notEntered = false;     // the walk's last step left one out
    char notEnteredPath[TreeWalk::pathCapacity];
    char notEnteredCause[128];
    // The walk's directories in flight, by number modulo maxOpenParts: the
    // producer begins them, the consumer ends them.
    Part parts[maxOpenParts];
    std::uint32_t partsBegun = 0;
    std::uint32_t partsEnded = 0;
    bool needBegin = false;    // the producer's next step is a directory's start
    bool walkStarted = false;  // the walk's top directory has been begun
    bool partStopped = false;  // the consumer is between directories, or its one stopped early
    std::uint32_t partsLimit = maxOpenParts;  // as the process's descriptors allow
    DigestPipeline pipeline;
};

}  // namespace scan_detail

// Everything a scan holds while it runs: the records and lines waiting for a
// write, its text buffer and its digest pipeline; about 18 MB, most of it
// touched only as a scan needs it. Its owner keeps it in static storage (a
// test may allocate it) and hands it to runScan, one scan at a time; nothing
// in it is the owner's to read, and nothing in it outlives the scan.
class ScanState {
  public:
    ScanState();  // touches none of the buffers
    ScanState(const ScanState&) = delete;
    ScanState& operator=(const ScanState&) = delete;

  private:
    friend void runScan(ScanState& state, const ScanRequest& request);
    scan_detail::State state_;
};

// The body of the scan's thread: writes the entry's listing into the working
// directory, one record per regular file, and reports through progress, all
// on the calling thread and the pipeline's workers. The request and the sink
// must outlast the call; the state is this scan's alone until it returns.
void runScan(ScanState& state, const ScanRequest& request);

}  // namespace kelvask
