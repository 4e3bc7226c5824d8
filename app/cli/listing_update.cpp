/*
 * Brings one directory's listing of one algorithm up to date without rereading files that already
 * have a record. A ListingReader reads the old listing into Records, which keeps each record's
 * name and digest and counts format errors. FilesNow then walks the directory, or the whole tree
 * with tree set, and gathers the names of the regular files relative to it, with '/' between
 * directories. Records whose file is present go to the new bytes in their old order, files without
 * a record are digested in one pipeline run and appended, and the bytes are written to a temporary
 * file that replaces the listing. Any failure before that write returns with the old listing
 * untouched.
 */
#include "app/cli/listing_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/command_line.h"
#include "app/cli/file_digest.h"
#include "app/cli/listing_file.h"
#include "app/cli/names.h"
#include "app/cli/tree_report.h"
#include "core/check/listing_input.h"
#include "core/listing/listing_format.h"
#include "core/listing/listing_reader.h"
#include "core/tree/tree_listings.h"

namespace kelvask::cli {
namespace {

// One record of the old listing, copied into owned strings so that it outlives the reading.
struct Record {
    std::string name;
    std::string digest;
};

// The reader's visitor keeps records in listing order and only counts format errors; updateListing
// refuses the listing when any error was counted.
class Records final : public ListingVisitor {
  public:
    void record(const ListedDigest& record) override {
        records.push_back({std::string(record.name), std::string(record.digest)});
    }
    void formatError(std::uint64_t, const char*) override { ++errors; }

    std::vector<Record> records;
    std::uint64_t errors = 0;
};

// The regular files there now, by their names as a listing has them.
class FilesNow final : public TreeVisitor, private DirectoryFiles {
  public:
    // rootLength is the length of DIR's path, so a walked path with that prefix and one separator
    // cut off is the path from DIR.
    FilesNow(std::size_t rootLength, bool tree, std::string_view listing,
             std::string_view temporary)
        : rootLength_(rootLength), tree_(tree), listing_(listing), temporary_(temporary) {}

    void directory(TreeWalk& walk, platform::DirectoryHandle held, const char* path) override {
        const std::string full = path;
        // Example: DIR "/a" (length 2) and path "/a/b/c" give "b/c", then "b/c/". The top
        // directory itself gives "", so its files keep bare names.
        relative_ = full.size() > rootLength_ ? full.substr(rootLength_ + 1) : std::string();
        // Listing names use '/' whatever the platform's separator, so they compare equal to the
        // names read from the listing.
        if (platform::pathSeparator != '/') {
            for (char& c : relative_) c = c == platform::pathSeparator ? '/' : c;
        }
        if (!relative_.empty()) relative_ += '/';
        DirectoryListings listings;
        // The walk is handed on only for a tree's listing. A survey that fails is reported as not
        // opened, with the last system error.
        if (!surveyDirectory(held, tree_ ? &walk : nullptr, listings, this)) {
            notEntered(path, NotEntered::notOpened, platform::calls.lastError());
        }
    }

    void notEntered(const char* path, NotEntered why, platform::SystemError cause) override {
        reportNotEntered(path, "not updated: ", why, cause);
        // Trouble makes the update's status exitTrouble, but the listing is still written.
        trouble = true;
    }

    std::vector<std::string> names;
    bool trouble = false;

  private:
    void file(const char* name, const AlgorithmEntry*) override {
        // Only at the top are the listing and its temporary copy left out; files of the same names
        // deeper in a tree are kept.
        if (relative_.empty() && (name == listing_ || name == temporary_)) return;
        names.push_back(relative_ + name);
    }

    std::size_t rootLength_;
    bool tree_;
    std::string_view listing_;
    std::string_view temporary_;
    std::string relative_;
};

// Standard output is flushed first so that progress lines already printed come before this
// message.
void say(const std::string& path, const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(path).c_str(), what);
}

}  // namespace

// Returns -1 only when the listing is missing, so the caller falls back to a full scan. Every
// other failure before the write returns exitTrouble.
int updateListing(platform::DirectoryHandle top, const std::string& directory,
                  const AlgorithmEntry& entry, bool tree, bool quiet, TreeWalk& walk) {
    const std::string base = directory + platform::pathSeparator;
    const std::string listingPath = base + entry.listingFileName;
    ListingInput input(listingPath.c_str());
    if (!input.isOpen()) {
        if (input.failure() == platform::OpenFailure::missing) return -1;
        say(listingPath, listingProblem(input));
        return exitTrouble;
    }
    Records old;
    const auto reader = std::make_unique<ListingReader>();
    ReadSettings settings;
    settings.given = &entry;
    settings.fileName = listingPath;
    // The update copies records as they were read, so it accepts only a complete kelvask listing
    // with no format error; anything else asks for a new scan.
    if (reader->read(input, settings, old) != ReadResult::complete ||
        reader->format() != ListingFormat::kelvask || old.errors != 0) {
        say(listingPath, "not updated: damaged, or no kelvask listing; scan anew");
        return exitTrouble;
    }
    // A tree's listing names paths from DIR and a flat one bare names; mixing them would compare
    // names of the wrong form.
    if (reader->treeListing() != tree) {
        say(listingPath, tree ? "not updated: not a tree's listing; update without --tree"
                              : "not updated: a tree's listing; update with --tree");
        return exitTrouble;
    }

    // Example: a listing named kelvask.sha256 gets the temporary .kelvask.sha256.new in DIR, which
    // FilesNow skips at the top.
    const std::string temporary = std::string(".") + entry.listingFileName + ".new";
    FilesNow now(directory.size(), tree, entry.listingFileName, temporary);
    walk.walk(top, directory.c_str(), now);
    int status = now.trouble ? exitTrouble : exitSuccess;

    // Views into now.names, which outlives both sets; recorded likewise views the strings of
    // old.records.
    const std::set<std::string_view> present(now.names.begin(), now.names.end());
    std::set<std::string_view> recorded;
    std::string bytes(std::size_t{512}, '\0');
    // The header is formatted into a 512-byte buffer, and the string is cut to the length
    // returned; records are appended after it.
    bytes.resize(formatListingHeader(bytes, tree));
    for (const Record& record : old.records) {
        recorded.insert(record.name);
        if (present.count(record.name) == 0) {
            // Not in a part of the tree that could not be read: that one is
            // gone for all we know.
            say(base + record.name, "gone; its record dropped");
            continue;
        }
        // Each record is two CRLF-ended lines, name then digest, copied as read and not checked
        // against the file.
        bytes.append(record.name).append("\r\n").append(record.digest).append("\r\n");
    }
    // The files without a record, through the scan's pipeline; a name that
    // would forge lines is not even opened.
    const auto breaksLines = [](const std::string& name) {
        return name.find_first_of("\r\n") != std::string::npos;
    };
    std::vector<std::string> freshPaths;
    for (const std::string& name : now.names) {
        // freshPaths follows the order of now.names, so the pipeline's results line up with the
        // next loop.
        if (recorded.count(name) == 0 && !breaksLines(name)) freshPaths.push_back(base + name);
    }
    // Static, so one pipeline lasts for the life of the program.
    static DigestPipeline pipeline;
    PipelineSettings pipelineSettings;
    pipelineSettings.entry = &entry;
    PathDigests digests(freshPaths);
    pipeline.run(digests, pipelineSettings);
    std::size_t next = 0;
    for (const std::string& name : now.names) {
        if (recorded.count(name) != 0) continue;
        const PathDigests::Result* const digest =
            breaksLines(name) ? nullptr : &digests.results[next++];
        if (digest == nullptr || digest->outcome != DigestOutcome::digested) {
            if (!quiet) std::printf("fail...%s\n", displayName(name).c_str());
            say(base + name, digest == nullptr ? "a line break in the name would forge lines"
                                               : outcomeText(digest->outcome));
            // The file is left out of the listing. The status rises to at least exitFailure, and a
            // trouble already set is kept.
            status = std::max(status, exitFailure);
            continue;
        }
        // New records come after all kept ones, in the order the walk met the files.
        bytes.append(name).append("\r\n").append(digest->text).append("\r\n");
        if (!quiet) std::printf("adding...%s\n", displayName(name).c_str());
    }

    // Whole, under another name, then in its place at once: the listing is
    // the old one or the new one, never part of either.
    const std::string temporaryPath = base + temporary;
    const platform::FileHandle file =
        platform::calls.createListing(top, temporary.c_str(), temporaryPath.c_str());
    if (file == platform::invalidFile) {
        char cause[256] = "cannot be created";
        platform::calls.describeError(platform::calls.lastError(), cause, sizeof cause);
        say(temporaryPath, cause);
        return exitTrouble;
    }
    const bool written = platform::calls.writeAll(file, bytes.data(), bytes.size());
    char cause[256] = "cannot be written";
    // The cause is taken before closeFile, whose own calls could change the last error.
    if (!written) platform::calls.describeError(platform::calls.lastError(), cause, sizeof cause);
    platform::calls.closeFile(file);
    if (written && platform::calls.replaceListing(top, temporary.c_str(), entry.listingFileName,
                                                  temporaryPath.c_str(), listingPath.c_str())) {
        return status;
    }
    // Here the write succeeded and the replace failed, so the cause is the replace's error and is
    // named against the listing.
    if (written) platform::calls.describeError(platform::calls.lastError(), cause, sizeof cause);
    say(written ? listingPath : temporaryPath, cause);
    // The old listing stands; its copy would be met as a file by the next scan.
    platform::calls.removeListing(top, temporary.c_str(), temporaryPath.c_str());
    return exitTrouble;
}

}  // namespace kelvask::cli
