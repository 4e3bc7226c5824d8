#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/listing_update.h"
#include "app/cli/names.h"
#include "app/cli/progress_line.h"
#include "core/listing/escaping.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/scan/scan_worker.h"
#include "core/tree/tree_walk.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "scan";

enum Option {
    algorithmOption,
    fullPathOption,
    recursiveOption,
    treeOption,
    updateOption,
    quietOption,
    jobsOption
};
constexpr CommandOption options[] = {
    {algorithmOption, "algorithm", 'a', true},
    {fullPathOption, "full-path", 0, false},
    {recursiveOption, "recursive", 'r', false},
    {treeOption, "tree", 0, false},
    {updateOption, "update", 0, false},
    {quietOption, "quiet", 'q', false},
    {jobsOption, "jobs", 'j', true},
};
static_assert(optionsDistinct(options));

void printHelp() {
    std::printf(
        "Usage: %s scan [-a ALGORITHM[,ALGORITHM]...] [--full-path] [-r | --tree]\n"
        "                  [--update] [-q] [-j N] DIR\n"
        "Write DIR%ckelvask.<suffix>: a record of name and digest for every regular\n"
        "file directly in DIR, byte for byte what the window writes.\n"
        "\n"
        "  -a, --algorithm ALGORITHM  %s,\n"
        "                             or as commonly spelt (SHA-256, sha2-256,\n"
        "                             RMD160); crc32 unless given. Several, by\n"
        "                             commas (md5,sha256): one listing each, every\n"
        "                             file read once for all of them\n"
        "      --full-path            name lines carry DIR%cNAME, not the bare name\n"
        "  -r, --recursive            also scan every sub-directory, depth first, each\n"
        "                             into its own listing; directory links are not\n"
        "                             followed, and a sub-directory that cannot be\n"
        "                             scanned is named on standard error\n"
        "      --tree                 one listing in DIR for every regular file of the\n"
        "                             tree below it, named by paths from DIR with /\n"
        "                             between directories, each directory's entries\n"
        "                             as met, then its sub-directories, depth first;\n"
        "                             directory links are not followed, and a\n"
        "                             sub-directory that cannot be read gets fail...\n"
        "      --update               bring DIR's listing (a tree's with --tree) up to\n"
        "                             date: add files without a record, drop the\n"
        "                             records of files gone (said on standard error),\n"
        "                             keep the others unread; the new listing replaces\n"
        "                             the old in one rename; without a listing, the\n"
        "                             scan writes one\n"
        "  -q, --quiet                print no progress lines\n"
        "  -j, --jobs N               digest N files at a time (1 to %u); one per\n"
        "                             processor unless given\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Progress lines go to standard output, names with control characters in\n"
        "them escaped (\\x1B); what went wrong, with the system's cause, to standard\n"
        "error. On a terminal, standard error also shows files and bytes done and\n"
        "the rate, moving while large files are digested.\n"
        "A DIR that does not exist or is no directory is named on standard error\n"
        "with the cause alone, and nothing is written.\n"
        "Exit status: 0 when every listing is complete and every file was added, 1\n"
        "when a file could not be read, 2 when DIR is no directory, a listing could\n"
        "not be written, or on a usage error.\n",
        programName, platform::pathSeparator, algorithmNames(), platform::pathSeparator,
        maxDigestWorkers);
}

// "kelvask-cli: PATH: [what: ]CAUSE" on standard error.
void reportCause(const std::string& path, const char* what, platform::SystemError error) {
    char cause[256] = "cause unknown";
    if (error != platform::SystemError::none) {
        platform::calls.describeError(error, cause, sizeof cause);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s%s\n", programName, displayName(path).c_str(), what, cause);
}

// A path as the user reads it: "" is the root.
std::string shownPath(const std::string& directory) {
    return directory.empty() ? std::string(1, platform::pathSeparator) : directory;
}

void reportTooLong(const std::string& directory) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: directory name longer than %u bytes\n", programName,
                 displayName(directory).c_str(), static_cast<unsigned>(maxWorkingDirectoryLength));
}

// Prints the scan's lines as they come and keeps what the exit status
// needs; with -r, each directory's under its path.
class PrintingSink final : public ProgressSink {
  public:
    PrintingSink(const std::vector<const AlgorithmEntry*>& entries, bool quiet,
                 ProgressLine& progress)
        : entries_(entries), quiet_(quiet), progress_(progress) {}

    void begin(const std::string& directory, bool recursive) {
        if (recursive && !quiet_) {
            progress_.clear();
            std::printf("%s%s:\n", first_ ? "" : "\n", displayName(shownPath(directory)).c_str());
        }
        first_ = false;
        recursive_ = recursive;
        directory_ = directory;
        fileFailed_ = false;
        stopped_ = false;
        finished_ = false;
        progress_.beginPart();
    }

    void directoryReported(const DirectoryReport& report) override {
        switch (report.event) {
            case DirectoryEvent::begun:
                begin(report.path, true);
                break;
            case DirectoryEvent::notEntered:
                notScanned(report, "not scanned: ");
                break;
            case DirectoryEvent::notRead:
                notScanned(report, "sub-directories not scanned: ");
                break;
            case DirectoryEvent::tooLong:
                begin(report.path, true);
                reportTooLong(report.path);
                worst_ = std::max(worst_, exitTrouble);
                break;
        }
    }

    void entryReported(const EntryReport& report) override {
        switch (report.outcome) {
            case EntryOutcome::added:
                progress_.fileDone(report.size);
                break;
            case EntryOutcome::failed:
                // The listings meet themselves in the enumeration: those are
                // expected. Any other is named with its cause, as a check
                // names a file it could not read, before its line.
                if (!ownListing(report.name)) {
                    fileFailed_ = true;
                    progress_.clear();
                    std::fflush(stdout);
                    const std::string path = directory_ + platform::pathSeparator + report.name;
                    std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(path).c_str(),
                                 report.cause != nullptr ? report.cause : "cannot be read");
                }
                break;
            case EntryOutcome::skippedDirectory:
            case EntryOutcome::skippedLink:
                break;
        }
    }

    void scanStopped(ScanStop why, const StopCause& cause) override {
        stopped_ = true;
        stop_ = why;
        cause_ = cause;
    }

    void scanWorking(std::uint64_t bytesDigested) override { progress_.working(bytesDigested); }

    void addProgressLine(const char* line) override {
        if (quiet_) return;
        progress_.clear();
        // A line is not one name, and its wording already tells it apart:
        // only a control character calls for escaping it, so a backslash in
        // a name leaves the window's line as it is.
        if (holdsControlCharacter(line)) {
            writeDisplayName(stdout, line);
        } else {
            std::fputs(line, stdout);
        }
        std::fputc('\n', stdout);
    }

    void scanFinished() override {
        finished_ = true;
        // Each directory's cause after its own last line.
        if (recursive_) {
            reportStop(directory_);
            worst_ = std::max(worst_, status());
        }
    }

    // After the scan: why it stopped early, named after its own line.
    void reportStop(const std::string& directory) const {
        if (!stopped_) return;
        progress_.clear();
        std::string path = shownPath(directory);
        if (cause_.atListing && cause_.listingName != nullptr)
            path = directory + platform::pathSeparator + cause_.listingName;
        reportCause(path, "", cause_.error);
    }

    bool stopped() const { return stopped_; }

    // Of the one directory scanned, or the last of -r.
    int status() const {
        if (stopped_ || !finished_) return exitTrouble;
        return fileFailed_ ? exitFailure : exitSuccess;
    }
    // Of every directory of -r.
    int worst() const { return worst_; }

  private:
    // "kelvask-cli: PATH: WHAT CAUSE": a directory of -r, or what is below
    // it, left out.
    void notScanned(const DirectoryReport& report, const char* what) {
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s%s\n", programName,
                     displayName(shownPath(report.path)).c_str(), what, report.cause);
        worst_ = std::max(worst_, exitTrouble);
    }

    bool ownListing(const char* name) const {
        for (const AlgorithmEntry* entry : entries_) {
            if (platform::calls.sameEntryName(name, entry->listingFileName)) return true;
        }
        return false;
    }

    std::string directory_;
    bool first_ = true;
    bool recursive_ = false;
    int worst_ = exitSuccess;
    const std::vector<const AlgorithmEntry*>& entries_;
    const bool quiet_;
    ProgressLine& progress_;
    bool fileFailed_ = false;
    bool stopped_ = false;
    ScanStop stop_ = ScanStop::listingNotCreated;
    StopCause cause_{};
    bool finished_ = false;
};

struct ScanSettings {
    // A listing each, from one read of every file.
    std::vector<const AlgorithmEntry*> entries{&algorithmTable[0]};
    std::atomic<std::uint32_t> fullPath{0};
    bool recursive = false;
    TreeWalk* tree = nullptr;  // --tree: the walk of one listing for the tree
    bool quiet = false;
    unsigned workers = 0;  // one per processor
};

// Scans one directory, held open as `held`; with no handle the scan opens
// the path itself and reports why it cannot. With -r and a handle, every
// directory below it too, each into its own listing, in one scan: the sink
// begins each directory's part.
int scanDirectory(ScanState& state, platform::DirectoryHandle held, const std::string& directory,
                  ScanSettings& settings, PrintingSink& sink, TreeWalk& walk) {
    const bool each = settings.recursive && held != platform::invalidDirectory;
    ScanRequest request{};
    if (!setWorkingDirectory(request, directory.c_str())) {
        sink.begin(directory, settings.recursive);
        reportTooLong(directory);
        return exitTrouble;
    }
    if (!each) sink.begin(directory, settings.recursive);
    request.entry = settings.entries[0];
    request.also = settings.entries.data() + 1;
    request.alsoCount = settings.entries.size() - 1;
    request.fullPathOption = &settings.fullPath;
    request.progress = &sink;
    request.heldDirectory = held;
    request.workers = settings.workers;
    request.tree = each ? &walk : settings.tree;
    request.eachDirectory = each;
    runScan(state, request);
    if (each) return sink.worst();
    sink.reportStop(directory);
    return sink.status();
}

}  // namespace

int scanCommand(int argc, char** argv) {
    ScanSettings settings;
    bool tree = false;
    bool update = false;
    std::vector<const char*> operands;
    const int parsed = parseArguments(
        command, printHelp, argc, argv, options,
        [&](int option, const char* value) {
            switch (static_cast<Option>(option)) {
                case algorithmOption:
                    settings.entries = algorithmList(command, value);
                    if (settings.entries.empty()) return false;
                    break;
                case fullPathOption:
                    settings.fullPath = 1;
                    break;
                case recursiveOption:
                    settings.recursive = true;
                    break;
                case treeOption:
                    tree = true;
                    break;
                case updateOption:
                    update = true;
                    break;
                case quietOption:
                    settings.quiet = true;
                    break;
                case jobsOption:
                    return jobsArgument(command, value, settings.workers);
            }
            return true;
        },
        operands);
    if (parsed != runCommand) return parsed;
    if (update && (settings.recursive || settings.fullPath != 0)) {
        usageError(command, "--update keeps a listing's names: not with %s",
                   settings.recursive ? "-r" : "--full-path");
        return exitTrouble;
    }
    if (tree && (settings.recursive || settings.fullPath != 0)) {
        usageError(command, "--tree writes one listing of paths from DIR: not with %s",
                   settings.recursive ? "-r" : "--full-path");
        return exitTrouble;
    }
    const std::vector<const AlgorithmEntry*>& entries = settings.entries;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (std::find(entries.begin(), entry, *entry) != entry) {
            usageError(command, "%s named twice: one listing each", (*entry)->displayName);
            return exitTrouble;
        }
    }
    if (entries.size() > maxItemDigests) {
        usageError(command, "at most %u algorithms at once", static_cast<unsigned>(maxItemDigests));
        return exitTrouble;
    }
    if (update && entries.size() > 1) {
        usageError(command, "--update brings one listing up to date: one algorithm");
        return exitTrouble;
    }
    if (operands.size() != 1) {
        usageError(command, operands.empty() ? "no directory given" : "one directory only");
        return exitTrouble;
    }
    std::string directory = operands[0];
    if (directory.empty()) {
        usageError(command, "empty directory name");
        return exitTrouble;
    }
    // As the window hands a directory over: one trailing separator dropped.
    if (directory.back() == platform::pathSeparator) directory.pop_back();

    // Large, and one scan at a time.
    static ScanState state;
    ProgressLine progress(true);
    PrintingSink sink(settings.entries, settings.quiet, progress);
    static TreeRoom<std::size_t{8} << 20> room;
    static TreeWalk walk(room.room());
    // With --tree, one scan, which walks the tree itself.
    if (tree) settings.tree = &walk;
    const platform::DirectoryHandle top = platform::calls.openDirectory(directory.c_str());
    if (top != platform::invalidDirectory && update) {
        const int status =
            updateListing(top, directory, *settings.entries[0], tree, settings.quiet, walk);
        if (status >= 0) {
            platform::calls.closeDirectory(top);
            return status;
        }
    }
    if (top != platform::invalidDirectory) {
        const int status = scanDirectory(state, top, directory, settings, sink, walk);
        platform::calls.closeDirectory(top);
        return status;
    }
    const platform::SystemError cause = platform::calls.lastError();
    // Nothing there, or no directory: that alone is said, and nothing is
    // written; the scan's own line is for a directory it could not write or
    // read.
    const platform::PathKind kind = platform::calls.pathKind(directory.c_str());
    if (kind == platform::PathKind::missing || kind == platform::PathKind::notDirectory) {
        reportCause(shownPath(directory), "", platform::calls.lastError());
        return exitTrouble;
    }
    // The scan tries the path again, to report in its own words. Should it
    // find the directory after all, there is no handle to descend from.
    int status = scanDirectory(state, platform::invalidDirectory, directory, settings, sink, walk);
    if (settings.recursive && !sink.stopped()) {
        reportCause(shownPath(directory), "sub-directories not scanned: ", cause);
        status = exitTrouble;
    }
    return status;
}

}  // namespace kelvask::cli
