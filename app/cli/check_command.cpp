/*
 * Implements the check command, which verifies files against listings and follows sha256sum -c's
 * outputs. Options are gathered into CheckSettings, and with no operand, standard input is read.
 * An operand is either a listing, a directory standing for its own kelvask listings, or, with -r,
 * a tree walked by TreeChecker. Each listing is checked by a CheckPrinter, which hands a
 * CheckRequest to runCheck over one static CheckState and prints each record's verdict as its
 * callback arrives. The command's exit status is the largest any listing or directory gave, so 2
 * outranks 1 and 1 outranks 0.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/check_tree.h"
#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/listing_file.h"
#include "app/cli/names.h"
#include "app/cli/progress_line.h"
#include "app/cli/tree_report.h"
#include "app/listing_survey.h"
#include "app/shown_text.h"
#include "core/check/listing_check.h"
#include "core/check/listing_input.h"
#include "core/check/open_failure.h"
#include "core/paths/path_parts.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/tree/tree_listings.h"
#include "core/tree/tree_walk.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "check";

enum Option {
    quietOption,
    statusOption,
    newOption,
    algorithmOption,
    ignoreMissingOption,
    jobsOption,
    zeroOption,
    binaryOption,
    textOption,
    checkOption,
    warnOption,
    strictOption,
    recursiveOption
};
// The fourth field is true only for -a and -j, the options that take a value.
constexpr CommandOption options[] = {
    {quietOption, "quiet", 'q', false},
    {statusOption, "status", 0, false},
    {newOption, "new", 0, false},
    {algorithmOption, "algorithm", 'a', true},
    {ignoreMissingOption, "ignore-missing", 0, false},
    {jobsOption, "jobs", 'j', true},
    {zeroOption, "zero", 'z', false},
    // sha256sum's modes of reading, which tell nothing on any system it
    // runs on now: a file is its bytes.
    {binaryOption, "binary", 'b', false},
    {textOption, "text", 't', false},
    // sha256sum -c's, so that its scripts run unchanged: checking is what
    // this command does, and a badly formatted line is always named and
    // always fails the check.
    {checkOption, "check", 'c', false},
    {warnOption, "warn", 'w', false},
    {strictOption, "strict", 0, false},
    {recursiveOption, "recursive", 'r', false},
};
static_assert(optionsDistinct(options));

// Passed by reference to every CheckPrinter and TreeChecker, so it must outlive them; checkCommand
// keeps it for the whole run.
struct CheckSettings {
    const AlgorithmEntry* entry = nullptr;  // from -a; else from each listing
    bool quiet = false;
    bool status = false;
    bool reportNew = false;
    bool ignoreMissing = false;
    unsigned workers = 0;  // one per processor
    bool zeroEnded = false;
    bool recursive = false;
    OutputLines lines{};  // of the verdicts
};

void printHelp() {
    std::printf(
        "Usage: %s check [--quiet] [--status] [--new] [--ignore-missing] [-a ALGORITHM]\n"
        "                   [-j N] [-z] [-r] [LISTING|DIR]...\n"
        "Check the files of each listing against their recorded digests.\n"
        "\n"
        "A LISTING is a kelvask listing or a checksum file of other tools, read line\n"
        "by line: DIGEST  NAME lines (md5sum, sha256sum, ...), TAG (NAME) = DIGEST\n"
        "lines (--tag, cksum, rhash), OpenSSL's, SFV lines, and what PowerShell's\n"
        "Get-FileHash, certutil -hashfile and gpg --print-md print; a digest alone is\n"
        "for the file the LISTING is named after (file.iso.sha256). Blank, # and ;\n"
        "comment lines, PGP signing (not verified) and a byte-order mark are skipped,\n"
        "UTF-16 is read; - or none is standard input. A file of none of these lines\n"
        "is refused as no checksum file. A DIR stands for its kelvask.* listings, each\n"
        "checked in turn (-r: every kelvask listing in the tree below it, as the\n"
        "check window takes a directory). The algorithm comes from -a,\n"
        "a line's tag, the listing's name (kelvask.sha256, photos.md5, SHA256SUMS) or\n"
        "the digests' length where one algorithm alone has it, which is said (32 and\n"
        "40 hex digits need -a or a name). A file of an algorithm kelvask lacks\n"
        "(B2SUMS, BLAKE2b or SHA3-256 tags, ...) is refused. A bare name is looked up\n"
        "in the listing's directory, a path as written. Prints NAME: OK, NAME: FAILED\n"
        "or NAME: FAILED open or read for each record, the last after its cause on\n"
        "standard error. Into a file or a pipe the names are written as sha256sum -c\n"
        "writes them: a name with an LF is escaped (\\\\, \\n, \\r, and a backslash\n"
        "first on the line), any other kept byte for byte. On a terminal, a name with\n"
        "a backslash or a control character is shown escaped (\\x1B). An improperly\n"
        "formatted line is always named on standard error with its line number and\n"
        "fails the check, as sha256sum -c does with --warn --strict. The listing is\n"
        "only read.\n"
        "\n"
        "  -q, --quiet                do not print the OK lines\n"
        "      --status               print nothing; the exit status tells (it wins\n"
        "                             over --quiet and --warn)\n"
        "      --new                  also fail for regular files in the listing's\n"
        "                             directory that have no record (NAME: NEW); with\n"
        "                             -r, for those of every directory below DIR\n"
        "      --ignore-missing       say nothing of listed files that do not exist;\n"
        "                             a listing of which no file was verified fails\n"
        "  -a, --algorithm ALGORITHM  %s,\n"
        "                             or as commonly spelt (SHA-256, sha2-256, RMD160)\n"
        "  -j, --jobs N               digest N files at a time (1 to %u); one per\n"
        "                             processor unless given\n"
        "  -r, --recursive            a DIR stands for every kelvask listing in its\n"
        "                             tree, names shown from DIR; directory links are\n"
        "                             not followed, and a directory that cannot be\n"
        "                             read is named with its cause and fails the check\n"
        "  -z, --zero                 records end in NUL, as sha256sum -z writes them,\n"
        "                             names unescaped (a DIR's kelvask listings are\n"
        "                             read as ever); each line printed ends in NUL,\n"
        "                             its name as it is (on a terminal, shown escaped)\n"
        "  -b, --binary, -t, --text   accepted and ignored: a file is read as the bytes\n"
        "                             it holds either way\n"
        "  -c, --check, -w, --warn, --strict\n"
        "                             accepted for sha256sum -c's scripts; they ask\n"
        "                             for what check always does\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Exit status: 0 when every record matched, 1 otherwise (improperly formatted\n"
        "lines and directories of a tree that could not be read too), 2 on a usage\n"
        "error, an unreadable listing, one whose algorithm is not told or not\n"
        "supported, or a DIR (a tree, with -r) without a kelvask listing.\n",
        programName, algorithmNames(), maxDigestWorkers);
}

// Prints a check's results as they come, and keeps what the exit status and
// the warnings need.
class CheckPrinter final : public CheckSink {
  public:
    // With namePrefix, each bare name is shown after it (a tree's names, from
    // the directory the tree was named by).
    CheckPrinter(const char* listing, char lineEnd, const CheckSettings& settings,
                 ProgressLine& progress, std::string namePrefix = {})
        : listing_(listing),
          namePrefix_(std::move(namePrefix)),
          lineEnd_(lineEnd),
          shownListing_(listingDisplayName(listing)),
          settings_(settings),
          progress_(progress),
          formatErrors_(listing, settings.status, &progress) {}

    // Returns 0, 1 or 2. Listings that cannot be opened, read, typed or recognised give 2 after
    // one message. A checked listing gives 1 on any failed, unreadable, missing, badly formatted
    // or unlisted count.
    int run(CheckState& state, bool reportNew) {
        CheckRequest request;
        request.listing = listing_;
        request.algorithm = settings_.entry;
        request.reportUnlisted = reportNew;
        request.lineEnd = lineEnd_;
        request.workers = settings_.workers;
        request.sink = this;
        const CheckResult result = runCheck(state, request);
        switch (result.end) {
            case CheckEnd::checked:
                break;
            case CheckEnd::listingNotOpened:
                return unreadable(openFailureText(result.listingFailure));
            case CheckEnd::listingReadError:
                return unreadable("read error");
            case CheckEnd::algorithmUnknown:
            case CheckEnd::algorithmUnsupported:
            case CheckEnd::notChecksumFile:
                return unreadable(result.problem);
            // --new needed the listing's directory and could not read it. A listing read from
            // standard input has no prefix, so "." is named.
            case CheckEnd::directoryNotRead: {
                progress_.clear();
                std::fflush(stdout);
                const std::string_view prefix =
                    std::strcmp(listing_, "-") == 0 ? "" : directoryPrefix(listing_);
                std::fprintf(stderr, "%s: %s: cannot read the directory for --new\n", programName,
                             displayName(prefix.empty() ? "." : prefix).c_str());
                return exitTrouble;
            }
        }

        const CheckCounts& counts = result.counts;
        // Missing files count as unreadable unless --ignore-missing. For example, 2 unreadable and
        // 3 missing give 5 without the option, and 2 with it.
        const std::uint64_t unreadableCount =
            counts.unreadable + (settings_.ignoreMissing ? 0 : counts.missing);
        // --status suppresses every warning and note; the counts still decide the exit status
        // below.
        if (!settings_.status) {
            progress_.clear();
            std::fflush(stdout);
            warn(counts.failed, "computed checksum did NOT match",
                 "computed checksums did NOT match");
            warn(unreadableCount, "listed file could not be read",
                 "listed files could not be read");
            warn(counts.formatErrors, "line is improperly formatted",
                 "lines are improperly formatted");
            warn(counts.unlisted, "file has no record", "files have no record");
            const CheckNotes notes = checkNotes(result);
            for (std::size_t i = 0; i < notes.count; ++i) {
                std::fprintf(stderr, "%s: %s: %s\n", programName, shownListing_.c_str(),
                             notes.text[i]);
            }
        }
        // As coreutils: with missing files left out, a listing of which
        // nothing was checked proves nothing.
        const bool noneVerified = settings_.ignoreMissing && counts.ok + counts.failed == 0;
        // noneVerified fails the listing even under --status; only the message is held back.
        if (noneVerified && !settings_.status) {
            std::fprintf(stderr, "%s: %s: no file was verified\n", programName,
                         shownListing_.c_str());
        }
        const bool allGood = counts.failed == 0 && unreadableCount == 0 &&
                             counts.formatErrors == 0 && counts.unlisted == 0 && !noneVerified;
        return allGood ? exitSuccess : exitFailure;
    }

    // A verdict is printed as each record completes. Missing files are silent with
    // --ignore-missing; missing and unreadable ones get their cause on standard error before the
    // verdict. OK lines are dropped with --quiet.
    void recordChecked(const RecordResult& result) override {
        const char* const word = stateWords(result.state).commandLine;
        switch (result.state) {
            case RecordState::ok:
                if (!settings_.quiet) verdict(result.name, result.fromListing, word);
                break;
            case RecordState::missing:
                if (settings_.ignoreMissing) break;
                [[fallthrough]];
            case RecordState::unreadable:
                cause(result);
                verdict(result.name, result.fromListing, word);
                break;
            case RecordState::failed:
            case RecordState::unlisted:
                verdict(result.name, result.fromListing, word);
                break;
        }
        // Unlisted files are not records of the listing, so only records advance the progress
        // line.
        if (result.state != RecordState::unlisted) progress_.fileDone(result.size);
    }

    void formatError(std::uint64_t line, const char* message) override {
        formatErrors_.report(line, message);
    }

    void working(std::uint64_t bytesDigested) override { progress_.working(bytesDigested); }

  private:
    // The progress line is cleared and standard output flushed, so the message is not mixed into a
    // half-drawn line.
    int unreadable(const char* problem) {
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", programName, shownListing_.c_str(), problem);
        return exitTrouble;
    }

    // As coreutils: why a file could not be opened or read, on standard
    // error, before its verdict.
    void cause(const RecordResult& result) {
        // Nothing with --status, and nothing when the engine gave no cause.
        if (settings_.status || result.cause == nullptr) return;
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", programName,
                     displayName(shownName(result.name, result.fromListing)).c_str(), result.cause);
    }

    void verdict(std::string_view name, bool fromListing, const char* text) {
        if (settings_.status) return;
        progress_.clear();
        writeVerdict(stdout, shownName(name, fromListing), text, settings_.lines);
    }

    // The view returned may point into prefixed_, so it is valid only until the next call. Names
    // not from the listing are shown unchanged.
    std::string_view shownName(std::string_view name, bool fromListing) {
        if (namePrefix_.empty() || !fromListing) return name;
        prefixed_.assign(namePrefix_).append(name);
        return prefixed_;
    }

    // Nothing for a zero count; otherwise one or many decides the wording.
    void warn(std::uint64_t count, const char* one, const char* many) {
        if (count == 0) return;
        std::fprintf(stderr, "%s: %s: WARNING: %llu %s\n", programName, shownListing_.c_str(),
                     static_cast<unsigned long long>(count), count == 1 ? one : many);
    }

    const char* listing_;
    const std::string namePrefix_;
    std::string prefixed_;
    const char lineEnd_;
    const std::string shownListing_;
    const CheckSettings& settings_;
    ProgressLine& progress_;
    FormatErrors formatErrors_;
};

// Checks every listing of a tree through the check engine, each directory's
// in the algorithms' order, its names shown from the directory the tree was
// named by; with --new, a directory without a listing has every regular file
// reported.
class TreeChecker final : public TreeVisitor, private DirectoryFiles {
  public:
    // state, settings and progress are held by reference and must outlive the walk, as
    // checkCommand's statics and locals do.
    TreeChecker(CheckStateWithRoom<>& state, const CheckSettings& settings, ProgressLine& progress)
        : state_(state), settings_(settings), progress_(progress) {}

    // prefix_ is this directory as names are shown from the tree's top.
    void directory(TreeWalk& walk, platform::DirectoryHandle held, const char* path) override {
        DirectoryListings listings;
        prefix_ = namePrefix(path);
        // The trees' listings above this directory that still cover it.
        while (!trees_.empty() &&
               prefix_.compare(0, trees_.back().top.size(), trees_.back().top) != 0) {
            // trees_ holds the tops of tree listings, innermost last. A tree whose top is not a
            // prefix of this directory is popped, so with top "a/" and prefix_ "b/" the tree is
            // dropped.
            trees_.pop_back();
        }
        const bool reportFiles = settings_.reportNew;
        files_.clear();
        // Regular files are gathered only with --new, through this object as the survey's file
        // sink; a directory that cannot be surveyed is reported and skipped.
        if (!surveyDirectory(held, &walk, listings, reportFiles ? this : nullptr)) {
            notEntered(path, NotEntered::notOpened, platform::calls.lastError());
            return;
        }
        // The total decides whether the tree held any listing at all, which gives 2 when it did
        // not.
        listings_ += listings.count;
        bool first = true;
        // Listings are checked in the algorithm table's order.
        for (std::size_t i = 0; i < everyAlgorithmCount; ++i) {
            if (!listings.present[i]) continue;
            const std::string listing = prefix_ + algorithmAt(i).listingFileName;
            progress_.clear();
            progress_.beginPart();
            CheckPrinter check(listing.c_str(), '\n', settings_, progress_, prefix_);
            // One listing's unlisted files are the directory's: the others
            // would name the same ones again.
            status_ = std::max(status_, check.run(state_, settings_.reportNew && first));
            // Only the first listing of a directory reports its unlisted files; later ones run
            // without --new.
            first = false;
            // A tree listing here covers the directories below that have no listing of their own.
            if (settings_.reportNew) noteTree(listing);
        }
        // A directory with listings had its unlisted files reported by the check itself, so only
        // directories without any are handled here, and only when --new gathered files.
        if (listings.count != 0 || files_.empty()) return;
        std::size_t unlisted = 0;
        for (const std::string& name : files_) {
            if (recordedByTree(name)) continue;
            ++unlisted;
            if (settings_.status) continue;
            progress_.clear();
            writeVerdict(stdout, prefix_ + name, stateWords(RecordState::unlisted).commandLine,
                         settings_.lines);
        }
        if (unlisted == 0) return;
        if (!settings_.status) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: WARNING: %zu %s\n", programName,
                         displayName(path).c_str(), unlisted,
                         unlisted == 1 ? "file has no record" : "files have no record");
        }
        // One unlisted file is enough to fail, but it never lowers a 2 already set.
        status_ = std::max(status_, exitFailure);
    }

    // A directory not entered is named unless --status, and it fails the check with 1.
    void notEntered(const char* path, NotEntered why, platform::SystemError cause) override {
        progress_.clear();
        if (!settings_.status) reportNotEntered(path, "not checked: ", why, cause);
        status_ = std::max(status_, exitFailure);
    }

    std::size_t listings() const { return listings_; }
    int status() const { return status_; }

  private:
    // A tree's listing, whose names cover the directories below it.
    struct TreeNames : ListingVisitor {
        // Only names are kept. The check of the same listing already reported its damaged lines,
        // so they are ignored here.
        void record(const ListedDigest& record) override { names.emplace(record.name); }
        void formatError(std::uint64_t, const char*) override {}

        std::string top;  // its directory, as a prefix
        // std::less<> lets the set be searched without building a key of another type.
        std::set<std::string, std::less<>> names;
    };

    // With --new: a tree's listing here keeps its names for the directories
    // below, which have none of their own.
    void noteTree(const std::string& listing) {
        // A listing that cannot be opened again is skipped; its check has already reported it.
        ListingInput input(listing.c_str());
        if (!input.isOpen()) return;
        TreeNames tree;
        tree.top = prefix_;
        ReadSettings settings;
        settings.fileName = listing;
        settings.given = settings_.entry;
        // The read's outcome is not tested: the names are kept only when the reader marks the
        // listing as a tree's.
        reader_->read(input, settings, tree);
        if (reader_->treeListing()) trees_.push_back(std::move(tree));
    }

    // The name is made relative to each tree's top. For example, top "a/", prefix_ "a/b/" and name
    // "x" give "b/x". The popping loop in directory keeps each top a prefix of prefix_, which the
    // substr relies on.
    bool recordedByTree(const std::string& name) const {
        for (const TreeNames& tree : trees_) {
            std::string relative = prefix_.substr(tree.top.size()) + name;
            if (platform::pathSeparator != '/') {
                for (char& c : relative) c = c == platform::pathSeparator ? '/' : c;
            }
            if (tree.names.count(relative) != 0) return true;
        }
        return false;
    }

    // Listing files themselves are passed with their algorithm and are not counted as unlisted
    // files.
    void file(const char* name, const AlgorithmEntry* listing) override {
        if (listing == nullptr) files_.emplace_back(name);
    }

    CheckStateWithRoom<>& state_;
    const CheckSettings& settings_;
    ProgressLine& progress_;
    std::string prefix_;
    std::vector<std::string> files_;
    std::vector<TreeNames> trees_;
    // About 170 KB: kept off the stack.
    std::unique_ptr<ListingReader> reader_ = std::make_unique<ListingReader>();
    // Counted across every directory of the walk.
    std::size_t listings_ = 0;
    int status_ = exitSuccess;
};

// After a directory's own listings: those below it that were not checked.
void noteListingsBelow(TreeWalk& walk, const char* operand, ProgressLine& progress) {
    // Directories that cannot be read count for nothing here. Listings in the operand's own
    // directory were just checked, so only deeper ones are counted.
    std::vector<TreeEntry> found;
    findTreeListings(walk, operand, found);
    // What cannot be read is passed over, as nothing is checked here.
    const std::size_t count = static_cast<std::size_t>(std::count_if(
        found.begin(), found.end(),
        [](const TreeEntry& entry) { return !entry.inRoot && entry.problem.empty(); }));
    if (count == 0) return;
    progress.clear();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %zu %s below it not checked (check -r checks them)\n",
                 programName, displayName(operand).c_str(), count,
                 count == 1 ? "listing" : "listings");
}

}  // namespace

int checkCommand(int argc, char** argv) {
    CheckSettings settings;
    std::vector<const char*> listings;
    // Each option sets its field; a rejected -a or -j value is reported by its helper and stops
    // the command.
    const int parsed = parseArguments(
        command, printHelp, argc, argv, options,
        [&](int option, const char* value) {
            switch (static_cast<Option>(option)) {
                case quietOption:
                    settings.quiet = true;
                    break;
                case statusOption:
                    settings.status = true;
                    break;
                case newOption:
                    settings.reportNew = true;
                    break;
                case algorithmOption:
                    settings.entry = algorithmArgument(command, value);
                    if (settings.entry == nullptr) return false;
                    break;
                case ignoreMissingOption:
                    settings.ignoreMissing = true;
                    break;
                case jobsOption:
                    // jobsArgument stores the number of workers and returns false after reporting
                    // a bad value.
                    return jobsArgument(command, value, settings.workers);
                case zeroOption:
                    settings.zeroEnded = true;
                    break;
                // Accepted so sha256sum -c command lines run; they change nothing.
                case binaryOption:
                case textOption:
                case checkOption:
                case warnOption:
                case strictOption:
                    break;
                case recursiveOption:
                    settings.recursive = true;
                    break;
            }
            return true;
        },
        listings);
    if (parsed != runCommand) return parsed;
    // As sha256sum -c: no listing, standard input.
    if (listings.empty()) listings.push_back("-");
    // With -z, each verdict ends in NUL instead of a newline.
    settings.lines = outputLines(settings.zeroEnded);
    // A name's bytes as they are, LF and all.
    if (settings.zeroEnded) platform::calls.setBinaryOutput(platform::StandardStream::output);

    // Large, and one check at a time: each listing's in turn.
    static CheckStateWithRoom<> state;
    // The names a tree's walk has still to enter.
    static TreeRoom<std::size_t{8} << 20> treeRoom;
    // Reused by every tree and by noteListingsBelow; its pending names live in the 8 MiB treeRoom.
    static TreeWalk walk(treeRoom.room());
    // The progress line is drawn only when output is not suppressed by --status.
    ProgressLine progress(!settings.status);
    int status = exitSuccess;
    std::vector<std::string> found;
    for (const char* operand : listings) {
        found.clear();
        // When a tree's top cannot be opened, the operand falls through to the plain handling
        // below, which reports it as a listing or directory.
        if (settings.recursive && std::strcmp(operand, "-") != 0) {
            const std::string root = treeRoot(operand);
            const platform::DirectoryHandle top = platform::calls.openDirectory(root.c_str());
            if (top != platform::invalidDirectory) {
                TreeChecker checker(state, settings, progress);
                // The digest workers are kept alive across the tree's many listings and released
                // after the walk.
                state.keepWorkers(true);
                walk.walk(top, root.c_str(), checker);
                state.keepWorkers(false);
                platform::calls.closeDirectory(top);
                status = std::max(status, checker.status());
                // A tree without a listing gives 2 whatever its directories gave.
                if (checker.listings() == 0) {
                    progress.clear();
                    std::fflush(stdout);
                    std::fprintf(stderr, "%s: %s: no kelvask listing in this tree\n", programName,
                                 displayName(operand).c_str());
                    status = exitTrouble;
                }
                continue;
            }
        }
        // True when the operand is a directory, with its own kelvask listings added to found.
        // Standard input is never a directory.
        const bool directory =
            std::strcmp(operand, "-") != 0 && findDirectoryListings(operand, found);
        // Not a directory: the operand itself is the listing.
        if (!directory) {
            found.push_back(operand);
        } else if (found.empty()) {
            progress.clear();
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: no kelvask listing in this directory\n", programName,
                         displayName(operand).c_str());
            status = exitTrouble;
            continue;
        }
        // -z is for the files named: a directory's own listings are read as
        // kelvask writes them.
        const char lineEnd = settings.zeroEnded && !directory ? '\0' : '\n';
        // Each listing gets its own printer, so warnings and counts are per listing, while state
        // and progress are shared.
        for (const std::string& listing : found) {
            progress.clear();
            progress.beginPart();
            CheckPrinter check(listing.c_str(), lineEnd, settings, progress);
            status = std::max(status, check.run(state, settings.reportNew));
        }
        // Reached only without -r, or when -r could not open the tree. Listings deeper in the tree
        // are mentioned, not checked.
        if (directory && !settings.status) noteListingsBelow(walk, operand, progress);
    }
    return status;
}

}  // namespace kelvask::cli
