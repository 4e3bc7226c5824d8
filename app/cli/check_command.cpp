#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/file_digest.h"
#include "app/cli/listing_file.h"
#include "app/cli/names.h"
#include "app/cli/progress_line.h"
#include "app/cli/system.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "check";

constexpr CommandOption options[] = {
    {"quiet", 'q', false},    {"status", 0, false},         {"new", 0, false},
    {"algorithm", 'a', true}, {"ignore-missing", 0, false},
};
enum Option { quietOption, statusOption, newOption, algorithmOption, ignoreMissingOption };

struct CheckSettings {
    const AlgorithmEntry* entry = nullptr;  // from -a; else from each listing
    bool quiet = false;
    bool status = false;
    bool reportNew = false;
    bool ignoreMissing = false;
};

void printHelp() {
    std::printf(
        "Usage: %s check [--quiet] [--status] [--new] [--ignore-missing] [-a ALGORITHM]\n"
        "                   LISTING...\n"
        "Check the files of each listing against their recorded digests.\n"
        "\n"
        "A LISTING is a kelvask listing or a checksum file of other tools: DIGEST  NAME\n"
        "lines (md5sum, sha256sum, ...), TAG (NAME) = DIGEST lines (--tag, cksum,\n"
        "rhash) or SFV; - reads standard input. The algorithm comes from -a, a line's\n"
        "tag, the listing's name (kelvask.sha256, photos.md5, SHA256SUMS) or the\n"
        "digests' length where one algorithm alone has it (32 and 40 hex digits need\n"
        "-a or a name). A bare name is looked up in the listing's directory, a path\n"
        "as written. Prints NAME: OK, NAME: FAILED or NAME: FAILED open or read for\n"
        "each record; a damaged listing is reported on standard error with its line\n"
        "numbers and fails the check. The listing is only read.\n"
        "\n"
        "  -q, --quiet                do not print the OK lines\n"
        "      --status               print nothing; the exit status tells\n"
        "      --new                  also fail for regular files in the listing's\n"
        "                             directory that have no record (NAME: NEW)\n"
        "      --ignore-missing       say nothing of listed files that do not exist;\n"
        "                             a listing of which no file was verified fails\n"
        "  -a, --algorithm ALGORITHM  %s\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Exit status: 0 when every record matched, 1 otherwise, 2 on a usage error\n"
        "or an unreadable listing.\n",
        programName, algorithmNames());
}

bool sameHex(std::string_view computed, std::string_view recorded) {
    if (computed.size() != recorded.size()) return false;
    for (std::size_t i = 0; i < computed.size(); ++i) {
        char c = recorded[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        if (c != computed[i]) return false;
    }
    return true;
}

bool isBareName(std::string_view name) {
    return directoryPrefix(name).empty();
}

// The regular files of the listing's directory, to find those without a
// record. Memory follows the directory, never the listing.
class UnlistedFiles {
  public:
    bool load(const std::string& directory, const std::string& listingName) {
        directory_ = directory;
        const bool listed = forEachRegularFile(directory.c_str(), [&](const char* name) {
            if (!sameFileName(name, listingName.c_str())) names_.emplace_back(name);
        });
        seen_.assign(names_.size(), false);
        sorted_.resize(names_.size());
        for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = i;
        std::sort(sorted_.begin(), sorted_.end(),
                  [&](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
        return listed;
    }

    void markRecord(std::string_view name) {
        const std::string_view prefix = directoryPrefix(name);
        if (!prefix.empty()) {
            // A full path: only one into this directory covers a file here.
            if (prefix != lastPrefix_) {
                lastPrefix_.assign(prefix);
                lastPrefixHere_ = sameDirectory(lastPrefix_.c_str(), directory_.c_str());
            }
            if (!lastPrefixHere_) return;
            name.remove_prefix(prefix.size());
        }
        const auto found = std::lower_bound(
            sorted_.begin(), sorted_.end(), name,
            [&](std::size_t index, std::string_view key) { return names_[index] < key; });
        if (found != sorted_.end() && names_[*found] == name) seen_[*found] = true;
    }

    template <typename Report>
    void forEachUnlisted(Report report) const {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (!seen_[i]) report(names_[i]);
        }
    }

  private:
    std::string directory_;
    std::vector<std::string> names_;  // enumeration order
    std::vector<bool> seen_;
    std::vector<std::size_t> sorted_;
    std::string lastPrefix_;
    bool lastPrefixHere_ = false;
};

class ListingCheck final : public ListingVisitor {
  public:
    ListingCheck(const char* listing, const CheckSettings& settings, ProgressLine& progress)
        : listing_(listing),
          shownListing_(listingDisplayName(listing)),
          standardInput_(std::strcmp(listing, "-") == 0),
          settings_(settings),
          progress_(progress),
          prefix_(standardInput_ ? std::string_view() : directoryPrefix(listing)),
          formatErrors_(listing, settings.status, &progress) {}

    int run() {
        ListingFile file(listing_);
        if (!file.isOpen()) return unreadable(file.problem());
        if (settings_.reportNew) {
            const std::string directory = prefix_.empty() ? std::string(".") : prefix_;
            const std::string listingName = standardInput_ ? "" : listing_ + prefix_.size();
            if (!unlisted_.load(directory, listingName)) {
                progress_.clear();
                std::fprintf(stderr, "%s: %s: cannot read the directory for --new\n", programName,
                             displayName(directory).c_str());
                return exitTrouble;
            }
        }
        static ListingReader reader;
        const AlgorithmEntry* named = standardInput_ ? nullptr : algorithmOfListing(listing_);
        switch (reader.read(file, settings_.entry, named, *this)) {
            case ReadResult::complete:
                break;
            case ReadResult::readError:
                return unreadable(file.problem());
            case ReadResult::algorithmUnknown:
                return unreadable(reader.problem());
        }

        unsigned long long newFiles = 0;
        if (settings_.reportNew) {
            unlisted_.forEachUnlisted([&](const std::string& name) {
                ++newFiles;
                verdict(name, "NEW");
            });
        }
        if (!settings_.status) {
            progress_.clear();
            std::fflush(stdout);
            warn(mismatched_, "computed checksum did NOT match",
                 "computed checksums did NOT match");
            warn(unreadable_, "listed file could not be read", "listed files could not be read");
            warn(formatErrors_.count(), "line is improperly formatted",
                 "lines are improperly formatted");
            warn(newFiles, "file has no record", "files have no record");
        }
        // As coreutils: with missing files left out, a listing of which
        // nothing was checked proves nothing.
        const bool noneVerified = settings_.ignoreMissing && verified_ == 0;
        if (noneVerified && !settings_.status) {
            std::fprintf(stderr, "%s: %s: no file was verified\n", programName,
                         shownListing_.c_str());
        }
        const bool allGood = mismatched_ == 0 && unreadable_ == 0 && formatErrors_.count() == 0 &&
                             newFiles == 0 && !noneVerified;
        return allGood ? exitSuccess : exitFailure;
    }

    void record(const ListedDigest& record) override {
        if (isBareName(record.name)) {
            path_.assign(prefix_);
            path_.append(record.name);
        } else {
            path_.assign(record.name);
        }
        FileDigest digest{};
        const DigestOutcome outcome = digestFile(*record.entry, path_.c_str(), digest);
        if (outcome == DigestOutcome::missing && settings_.ignoreMissing) return;
        if (outcome != DigestOutcome::digested) {
            ++unreadable_;
            verdict(record.name, "FAILED open or read");
        } else if (sameHex(std::string_view(digest.text, digest.length), record.digest)) {
            if (!settings_.quiet) verdict(record.name, "OK");
        } else {
            ++mismatched_;
            verdict(record.name, "FAILED");
        }
        if (outcome == DigestOutcome::digested) ++verified_;
        progress_.fileDone(digest.size);
        if (settings_.reportNew) unlisted_.markRecord(record.name);
    }

    void formatError(std::uint64_t line, const char* message) override {
        formatErrors_.report(line, message);
    }

  private:
    int unreadable(const char* problem) {
        progress_.clear();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: %s\n", programName, shownListing_.c_str(), problem);
        return exitTrouble;
    }

    void verdict(std::string_view name, const char* text) {
        if (settings_.status) return;
        progress_.clear();
        writeDisplayName(stdout, name);
        std::fprintf(stdout, ": %s\n", text);
    }

    void warn(unsigned long long count, const char* one, const char* many) {
        if (count == 0) return;
        std::fprintf(stderr, "%s: %s: WARNING: %llu %s\n", programName, shownListing_.c_str(),
                     count, count == 1 ? one : many);
    }

    const char* listing_;
    const std::string shownListing_;
    const bool standardInput_;
    const CheckSettings& settings_;
    ProgressLine& progress_;
    const std::string prefix_;
    std::string path_;
    UnlistedFiles unlisted_;
    unsigned long long mismatched_ = 0;
    unsigned long long unreadable_ = 0;
    unsigned long long verified_ = 0;
    FormatErrors formatErrors_;
};

}  // namespace

int checkCommand(int argc, char** argv) {
    CheckSettings settings;
    std::vector<const char*> listings;
    const int parsed = parseArguments(
        command, printHelp, argc, argv, options,
        [&](std::size_t option, const char* value) {
            switch (option) {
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
            }
            return true;
        },
        listings);
    if (parsed != runCommand) return parsed;
    if (listings.empty()) {
        usageError(command, "no listing given");
        return exitTrouble;
    }

    ProgressLine progress(!settings.status);
    int status = exitSuccess;
    for (const char* listing : listings) {
        progress.clear();
        ListingCheck check(listing, settings, progress);
        status = std::max(status, check.run());
    }
    return status;
}

}  // namespace kelvask::cli
