#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/algorithms/algorithm_table.h"
#include "core/listing/listing_reader.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

// Checking a listing, or a checksum file of another tool, against the files
// it names: every record digested through the scan's pipeline, its result
// handed on in the listing's order.
namespace kelvask {

// A listing opened for reading through the platform: a regular file, never
// waited on (a FIFO or device is refused unopened), or standard input for
// "-".
class ListingInput final : public ByteSource {
  public:
    explicit ListingInput(const char* path);
    ~ListingInput();
    ListingInput(const ListingInput&) = delete;
    ListingInput& operator=(const ListingInput&) = delete;

    bool isOpen() const { return standardInput_ || file_ != platform::invalidFile; }
    // Why it could not be opened.
    platform::OpenFailure failure() const { return failure_; }
    bool readFailed() const { return readFailed_; }

    std::ptrdiff_t read(char* buffer, std::size_t capacity) override;

  private:
    bool standardInput_;
    platform::FileHandle file_ = platform::invalidFile;
    platform::OpenFailure failure_ = platform::OpenFailure::none;
    bool readFailed_ = false;
};

enum class RecordState : std::uint8_t {
    ok,          // the digest matches
    failed,      // it does not
    missing,     // nothing at that name
    unreadable,  // there, but not a regular file that could be read whole
    unlisted,    // a regular file beside the listing with no record ("NEW")
};

struct RecordResult {
    std::string_view name;  // as the listing has it (unescaped); for unlisted, the bare name
    RecordState state;
    std::uint64_t size;           // bytes digested; 0 when none were
    std::uint64_t line;           // the record's first line; 0 for unlisted
    const AlgorithmEntry* entry;  // the record's algorithm; null for unlisted
    const char* cause;            // missing or unreadable: why, in the system's words
    // Valid during the call only: the digest as the listing records it, and,
    // for ok and failed, the file's as the algorithm renders it.
    std::string_view expected;
    std::string_view found;
};

struct CheckCounts {
    std::uint64_t ok = 0;
    std::uint64_t failed = 0;
    std::uint64_t missing = 0;
    std::uint64_t unreadable = 0;
    std::uint64_t unlisted = 0;
    std::uint64_t formatErrors = 0;
    std::uint64_t bytes = 0;  // digested, whole records only
};

// Where a check reports; every call comes on the thread that runs the check.
class CheckSink {
  public:
    // Each record in the listing's order, then each unlisted file.
    virtual void recordChecked(const RecordResult& result) = 0;
    // A line that gives no record, or the record it cost, as the listing is
    // read (which may be ahead of the results); the message shows names
    // escaped.
    virtual void formatError(std::uint64_t line, const char* message) = 0;
    // Every few milliseconds while digests run: the bytes digested so far,
    // those of files not finished included.
    virtual void working(std::uint64_t bytesDigested) { (void)bytesDigested; }

  protected:
    ~CheckSink() = default;
};

enum class CheckEnd : std::uint8_t {
    checked,               // every record read and handed on
    listingNotOpened,      // see listingFailure
    listingReadError,      // a read of the listing failed midway
    algorithmUnknown,      // records whose algorithm nothing tells (see problem)
    algorithmUnsupported,  // its name or a tag tells an algorithm we lack (see problem)
    directoryNotRead,      // the listing's directory, for unlisted files
};

struct CheckRequest {
    const char* listing = nullptr;              // a path, or "-" for standard input
    const AlgorithmEntry* algorithm = nullptr;  // given by the user; else told by the listing
    bool reportUnlisted = false;  // also report regular files beside it that have no record
    unsigned workers = 0;         // 0: one per processor
    CheckSink* sink = nullptr;
    DigestLimits limits;
};

struct CheckResult {
    CheckEnd end = CheckEnd::checked;
    platform::OpenFailure listingFailure = platform::OpenFailure::none;
    ListingFormat format = ListingFormat::undecided;
    CheckCounts counts;
    const char* problem = "";  // with algorithmUnknown and algorithmUnsupported: why
    // The algorithm of untagged records when only their digests' length told
    // it, and how many records of that algorithm matched and did not.
    const AlgorithmEntry* guessed = nullptr;
    std::uint64_t guessedOk = 0;
    std::uint64_t guessedFailed = 0;
    bool signatureNotVerified = false;  // PGP armour was skipped
};

// What a check that ran says beside its results, in the words both the
// command line and the check window use; none of it is a failure.
struct CheckNotes {
    std::size_t count = 0;
    char text[3][160];
};
CheckNotes checkNotes(const CheckResult& result);

// Checks one listing, start to end, on the calling thread and the pipeline's
// workers. Bare names are opened in the listing's directory, held from the
// start, by the scan's rules; names with a directory part as written. One
// check at a time: its state is static.
CheckResult runCheck(const CheckRequest& request);

// The algorithm a listing's file name tells: its last extension as a suffix
// ("kelvask.sha256", "photos.md5") or a checksum file's usual name
// ("SHA256SUMS", "sha256sum.txt"); null when it tells none. The second, the
// name of an algorithm we lack that it tells ("B2SUMS", "x.sha3-256").
const AlgorithmEntry* algorithmNamedBy(std::string_view path);
const char* lackingAlgorithmNamedBy(std::string_view path);

// Whether c ends a directory part of a path here ("/"; on Windows also "\\"
// and ":"), and the directory part of a path with its last separator ("" for
// a bare name), as the check finds the files a listing names.
bool isPathSeparator(char c);
std::string_view directoryPrefix(std::string_view path);

// Why a listing or a listed file could not be opened, as both the command
// line and the check window say it.
const char* openFailureText(platform::OpenFailure failure);

}  // namespace kelvask
