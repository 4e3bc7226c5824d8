#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/names.h"
#include "app/cli/progress_line.h"
#include "app/cli/system.h"
#include "scan/digest_pipeline.h"
#include "scan/scan_worker.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "scan";

constexpr CommandOption options[] = {
    {"algorithm", 'a', true}, {"full-path", 0, false}, {"recursive", 'r', false},
    {"quiet", 'q', false},    {"jobs", 'j', true},
};
enum Option { algorithmOption, fullPathOption, recursiveOption, quietOption, jobsOption };

void printHelp() {
    std::printf(
        "Usage: %s scan [-a ALGORITHM] [--full-path] [-r] [-q] [-j N] DIR\n"
        "Write DIR%ckelvask.<suffix>: a record of name and digest for every regular\n"
        "file directly in DIR, byte for byte what the window writes.\n"
        "\n"
        "  -a, --algorithm ALGORITHM  %s;\n"
        "                             crc32 unless given\n"
        "      --full-path            name lines carry DIR%cNAME, not the bare name\n"
        "  -r, --recursive            also scan every sub-directory, depth first, each\n"
        "                             into its own listing; directory links are not\n"
        "                             followed\n"
        "  -q, --quiet                print no progress lines\n"
        "  -j, --jobs N               digest N files at a time (1 to %u); one per\n"
        "                             processor unless given\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Progress lines go to standard output, names with control characters in\n"
        "them escaped (\\x1B); on a terminal, standard error also shows files and\n"
        "bytes done and the rate.\n"
        "Exit status: 0 when every listing is complete and every file was added, 1\n"
        "when a file could not be read, 2 when a listing could not be written or on\n"
        "a usage error.\n",
        programName, platform::pathSeparator, algorithmNames(), platform::pathSeparator,
        maxDigestWorkers);
}

// Prints the scan's lines as they come and keeps what the exit status needs.
class PrintingSink final : public ProgressSink {
  public:
    PrintingSink(const AlgorithmEntry& entry, bool quiet, ProgressLine& progress)
        : entry_(entry), quiet_(quiet), progress_(progress) {}

    void begin() {
        fileFailed_ = false;
        listingFailed_ = false;
        finished_ = false;
    }

    void entryReported(const EntryReport& report) override {
        // The listing meets itself in the enumeration: that one is expected.
        if (report.outcome == EntryOutcome::failed &&
            !sameFileName(report.name, entry_.listingFileName)) {
            fileFailed_ = true;
        }
        if (report.outcome == EntryOutcome::added) progress_.fileDone(report.size);
    }

    void scanStopped(ScanStop, const StopCause&) override { listingFailed_ = true; }

    void addProgressLine(const char* line) override {
        if (quiet_) return;
        progress_.clear();
        writeDisplayName(stdout, line);
        std::fputc('\n', stdout);
    }

    void scanFinished() override { finished_ = true; }

    int status() const {
        if (listingFailed_ || !finished_) return exitTrouble;
        return fileFailed_ ? exitFailure : exitSuccess;
    }

  private:
    const AlgorithmEntry& entry_;
    const bool quiet_;
    ProgressLine& progress_;
    bool fileFailed_ = false;
    bool listingFailed_ = false;
    bool finished_ = false;
};

struct ScanSettings {
    const AlgorithmEntry* entry = &algorithmTable[0];
    std::atomic<std::uint32_t> fullPath{0};
    bool recursive = false;
    bool quiet = false;
    unsigned workers = 0;  // one per processor
};

ScanRequest request;

// Scans `directory`, held open as `held`, then, with -r, every sub-directory
// found in it, each opened through the held parent and never through a link:
// a sub-directory swapped for a link meanwhile is not followed out of the
// tree. With no handle (the directory could not be opened) the scan opens the
// path itself and reports why it cannot.
int scanTree(platform::DirectoryHandle held, const std::string& directory, ScanSettings& settings,
             PrintingSink& sink, bool first) {
    if (settings.recursive && !settings.quiet) {
        std::printf("%s%s:\n", first ? "" : "\n",
                    directory.empty() ? std::string(1, platform::pathSeparator).c_str()
                                      : displayName(directory).c_str());
    }
    if (!setWorkingDirectory(request, directory.c_str())) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: directory name longer than %u bytes\n", programName,
                     displayName(directory).c_str(),
                     static_cast<unsigned>(maxWorkingDirectoryLength));
        return exitTrouble;
    }
    request.entry = settings.entry;
    request.fullPathOption = &settings.fullPath;
    request.progress = &sink;
    request.heldDirectory = held;
    request.workers = settings.workers;
    sink.begin();
    runScan(request);
    int status = sink.status();
    if (!settings.recursive || held == platform::invalidDirectory) return status;

    std::vector<std::string> subdirectories;
    forEachSubdirectory(directory.c_str(),
                        [&](const char* name) { subdirectories.emplace_back(name); });
    for (const std::string& name : subdirectories) {
        const std::string path = directory + platform::pathSeparator + name;
        const platform::DirectoryHandle child =
            platform::calls.openSubdirectory(held, name.c_str(), path.c_str());
        if (child == platform::invalidDirectory) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: no longer a directory, not scanned\n", programName,
                         displayName(path).c_str());
            status = std::max(status, exitTrouble);
            continue;
        }
        status = std::max(status, scanTree(child, path, settings, sink, false));
        platform::calls.closeDirectory(child);
    }
    return status;
}

}  // namespace

int scanCommand(int argc, char** argv) {
    ScanSettings settings;
    std::vector<const char*> operands;
    const int parsed = parseArguments(
        command, printHelp, argc, argv, options,
        [&](std::size_t option, const char* value) {
            switch (option) {
                case algorithmOption:
                    settings.entry = algorithmArgument(command, value);
                    if (settings.entry == nullptr) return false;
                    break;
                case fullPathOption:
                    settings.fullPath = 1;
                    break;
                case recursiveOption:
                    settings.recursive = true;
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

    ProgressLine progress(true);
    PrintingSink sink(*settings.entry, settings.quiet, progress);
    const platform::DirectoryHandle top = platform::calls.openDirectory(directory.c_str());
    const int status = scanTree(top, directory, settings, sink, true);
    if (top != platform::invalidDirectory) platform::calls.closeDirectory(top);
    return status;
}

}  // namespace kelvask::cli
