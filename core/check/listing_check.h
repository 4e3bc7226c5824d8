#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/algorithms/algorithm_table.h"
#include "core/check/unlisted_names.h"
#include "core/listing/listing_reader.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

// Checking a listing, or a checksum file of another tool, against the files
// it names: every record digested through a digest pipeline, as the scan's
// files are, its result handed on in the listing's order.
namespace kelvask {

class ListingInput;

enum class RecordState : std::uint8_t {
    ok,          // the digest matches
    failed,      // it does not
    missing,     // nothing at that name
    unreadable,  // there, but not a regular file that could be read whole
    unlisted,    // a regular file beside the listing with no record ("NEW")
};

struct RecordResult {
    std::string_view name;  // as the listing has it (unescaped); for unlisted, the bare name
    // The name is a path from the listing's directory (a bare name, or any
    // of a tree's listing), not from the working directory.
    bool fromListing;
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
    notChecksumFile,       // no line of any form (see problem)
    directoryNotRead,      // the listing's directory, for unlisted files
};

struct CheckRequest {
    const char* listing = nullptr;              // a path, or "-" for standard input
    const AlgorithmEntry* algorithm = nullptr;  // given by the user; else told by the listing
    bool reportUnlisted = false;  // also report regular files beside it that have no record
    char lineEnd = '\n';          // '\0': records end in NUL bytes (see ListingReader::start)
    unsigned workers = 0;         // 0: one per processor
    CheckSink* sink = nullptr;
    DigestLimits limits;
};

struct CheckResult {
    CheckEnd end = CheckEnd::checked;
    platform::OpenFailure listingFailure = platform::OpenFailure::none;  // see openFailureText
    ListingFormat format = ListingFormat::undecided;
    CheckCounts counts;
    // With algorithmUnknown, algorithmUnsupported and notChecksumFile: why.
    // The text lies in the check's state, until its next check.
    const char* problem = "";
    // The algorithm of untagged records when only their digests' length told
    // it, and how many records of that algorithm matched and did not.
    const AlgorithmEntry* guessed = nullptr;
    std::uint64_t guessedOk = 0;
    std::uint64_t guessedFailed = 0;
    bool signatureNotVerified = false;  // PGP armour was skipped
    // The file a digest that named none was checked as (see ListingReader).
    std::string_view nameFromFileName;
    // Names another system wrote that were found here another way: with /
    // for the \ between their folders, or by their last part beside the
    // listing (a Windows path not on this machine); the first of the latter
    // as the listing has it, shown escaped, in the check's state.
    std::uint64_t separatorsMapped = 0;
    std::uint64_t foundBesideListing = 0;
    const char* firstBeside = "";
};

// What a check that ran says beside its results, in the words both the
// command line and the check window use; none of it is a failure.
struct CheckNotes {
    std::size_t count = 0;
    char text[6][512];
};
CheckNotes checkNotes(const CheckResult& result);

namespace check_detail {

// What consume needs of a record in flight.
struct Expected {
    std::uint64_t line;
    std::size_t length;
    char digest[digestTextSize];
};

// What a check holds while it runs; only listing_check.cpp touches it.
struct State {
    explicit State(const UnlistedNames::Room& room) : unlisted(room) {}

    const CheckRequest* request;
    CheckResult result;
    ListingReader reader;
    ListingInput* source;
    platform::DirectoryHandle directory;
    std::string_view listingName;  // the listing's own name in its directory
    std::string_view prefix;       // its directory part, as given
    bool marking;                  // names recorded are marked in the table
    // The directory part last met in a full path, and whether it is ours.
    char lastPart[itemPathSize];
    bool lastPartOurs;
    char refusal[64];  // a listing refused by its name
    char firstBeside[displayCapacity(96)];
    char lookAside[itemPathSize];  // a name tried another way
    // The records in flight, in order: at most the lookahead are.
    Expected expected[pipelineLookahead];
    std::size_t expectedFirst;
    std::size_t expectedCount;
    UnlistedNames unlisted;
    DigestPipeline pipeline;
};

}  // namespace check_detail

// Everything a check holds while it runs: the listing's reader, the records
// in flight, the names beside the listing and the digest pipeline; about 18
// MB and the room for unlisted names, most of it touched only as a check
// needs it. Its owner makes a CheckStateWithRoom, keeps it in static storage
// (a test may allocate it) and hands it to runCheck, one check at a time;
// nothing in it is the owner's to read.
class CheckState {
  public:
    CheckState(const CheckState&) = delete;
    CheckState& operator=(const CheckState&) = delete;

    // Between checks: keep the digest workers for the next (see
    // DigestPipeline::keepWorkers), for many listings checked in a row.
    void keepWorkers(bool keep) { state_.pipeline.keepWorkers(keep); }

  protected:
    explicit CheckState(const UnlistedNames::Room& room);  // touches none of the buffers
    ~CheckState() = default;

  private:
    friend CheckResult runCheck(CheckState& state, const CheckRequest& request);
    check_detail::State state_;
};

// A check's state with room for rounds of `roundNames` unlisted names of
// `roundBytes` bytes in all: by default 131,072 names of 8 MiB, in one round
// (about 9 MB); a directory with more takes further rounds, each reading the
// listing again.
template <std::size_t roundNames = std::size_t{1} << 17,
          std::size_t roundBytes = std::size_t{8} << 20>
class CheckStateWithRoom final : private UnlistedRoom<roundNames, roundBytes>, public CheckState {
  public:
    CheckStateWithRoom() : CheckState(this->room()) {}
};

// Checks one listing, start to end, on the calling thread and the pipeline's
// workers. Bare names are opened in the listing's directory, held from the
// start, by the scan's rules; names with a directory part as written. The
// request and its sink must outlast the call; the state is this check's
// alone until it returns.
CheckResult runCheck(CheckState& state, const CheckRequest& request);

}  // namespace kelvask
