/*
 * Implements the audit and compare commands, which both turn two sets of (name, digest) pairs into
 * AuditEntry vectors and print them through report(). For audit, the listing is read whole into
 * Records. TreeFiles then collects the directory's regular files: the whole tree when the listing
 * holds paths or is a tree listing, the top directory otherwise. DigestPipeline digests those
 * files in the same index order. For compare, both sides come from listings and no file is read.
 * The ListingReader, the walk's room, the TreeWalk and the pipeline are function statics, so each
 * is built once and reused by later calls.
 */
#include <algorithm>
#include <cstdint>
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
#include "app/cli/tree_report.h"
#include "core/check/listing_input.h"
#include "core/listing/listing_reader.h"
#include "core/paths/path_parts.h"
#include "core/tree/audit.h"
#include "core/tree/tree_listings.h"
#include "core/tree/tree_walk.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

enum Option { algorithmOption, jsonOption };
constexpr CommandOption options[] = {
    {algorithmOption, "algorithm", 'a', true},
    {jsonOption, "json", 0, false},
};
// Checked at compile time, so two options sharing a name or letter stop the build instead of
// shadowing each other when parsing.
static_assert(optionsDistinct(options));

void printAuditHelp() {
    std::printf(
        "Usage: %s audit [-a ALGORITHM] [--json] LISTING [DIR]\n"
        "Compare the files under DIR (the listing's directory unless given) with\n"
        "LISTING: each file is reported as NAME: OK, NAME: CHANGED (another digest),\n"
        "NAME: NEW (no record), NAME: MOVED from OLDNAME (no record, but a record\n"
        "whose file is gone had its digest) or NAME: MISSING (a record whose file\n"
        "is gone); a file that cannot be read as NAME: FAILED open or read, after\n"
        "its cause. A listing scan --tree wrote (or one whose names hold\n"
        "directories) is compared with the whole tree below DIR, directory links\n"
        "not followed;\n"
        "any other with the files directly in DIR. The listing itself is left out.\n"
        "The counts follow on standard error.\n"
        "\n"
        "  -a, --algorithm ALGORITHM  the listing's, when nothing in it tells\n"
        "      --json                 one JSON object a line: {\"name\", \"state\"} per\n"
        "                             file (ok, changed, new, moved with \"from\",\n"
        "                             missing, unreadable), then {\"summary\": counts};\n"
        "                             bytes that are no UTF-8 as \\udcXX\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Exit status: 0 when every file is as recorded, 1 on any difference or file\n"
        "that could not be read (or a damaged line of the listing), 2 on a usage\n"
        "error or a listing that cannot be read.\n",
        programName);
}

void printCompareHelp() {
    std::printf(
        "Usage: %s compare [-a ALGORITHM] [--json] LISTING LISTING\n"
        "Compare two listings of the same algorithm, the first taken as the earlier,\n"
        "without reading any file they name: each name is reported as with audit,\n"
        "NAME: OK, CHANGED, NEW, MOVED from OLDNAME or MISSING.\n"
        "\n"
        "  -a, --algorithm ALGORITHM  the listings', when nothing in them tells\n"
        "      --json                 as audit --json\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Exit status: 0 when they record the same files with the same digests, 1 on\n"
        "any difference (or a damaged line), 2 on a usage error, a listing that\n"
        "cannot be read, or listings of different algorithms.\n",
        programName);
}

// A listing's records, kept whole: an audit matches them all at once.
class Records final : public ListingVisitor {
  public:
    // The second argument is false here, while check passes its --status setting in that place, so
    // a damaged line of an audited or compared listing is always reported.
    explicit Records(const char* listing) : errors_(listing, false) {}

    // The first record fixes the algorithm, and any later record of another one sets mixed, which
    // readRecords refuses. Names and digests grow together, so index i of one always pairs with
    // index i of the other. A name with a directory part, such as "photos/a.jpg" with prefix
    // "photos/", makes audit walk the whole tree instead of the top directory alone.
    void record(const ListedDigest& record) override {
        if (entry == nullptr) entry = record.entry;
        if (record.entry != entry) mixed = true;
        names.emplace_back(record.name);
        digests.emplace_back(record.digest);
        if (!directoryPrefix(record.name).empty()) holdsPaths = true;
    }
    void formatError(std::uint64_t line, const char* message) override {
        errors_.report(line, message);
    }
    // Damaged lines do not stop the read; they only turn a clean comparison's exit status into 1.
    bool damaged() const { return errors_.count() != 0; }

    std::vector<std::string> names;
    std::vector<std::string> digests;
    const AlgorithmEntry* entry = nullptr;
    bool mixed = false;
    bool holdsPaths = false;

  private:
    FormatErrors errors_;
};

// Reads a listing whole; false, said, when it cannot be.
bool readRecords(const char* listing, const AlgorithmEntry* given, Records& records) {
    // Returns false after printing the cause for each of three failures: the listing cannot be
    // opened, the reader does not complete, or the records mix algorithms. Every failure ends the
    // command with exit status 2.
    const std::string shown = listingDisplayName(listing);
    ListingInput file(listing);
    if (!file.isOpen()) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, shown.c_str(), listingProblem(file));
        return false;
    }
    // Static, so the large reader is not on the stack and compare's two reads share one instance.
    // treeListing() and problem() describe the last read, so they must be asked before the next
    // one.
    static ListingReader reader;
    ReadSettings settings;
    settings.given = given;
    // Standard input has no name, so the reader gets no file name to take an algorithm from; -a or
    // the lines themselves must tell.
    if (std::strcmp(listing, "-") != 0) settings.fileName = listing;
    if (reader.read(file, settings, records) != ReadResult::complete) {
        // Flushed first so the verdicts already printed appear before the error on standard error.
        std::fflush(stdout);
        // The reader's own explanation when it gave one, otherwise what the input itself reports.
        const char* problem = reader.problem()[0] != '\0' ? reader.problem() : listingProblem(file);
        std::fprintf(stderr, "%s: %s: %s\n", programName, shown.c_str(), problem);
        return false;
    }
    // A tree's listing names files below its directory, whatever its names.
    if (reader.treeListing()) records.holdsPaths = true;
    // One digest per name is compared, so records of different algorithms in one listing cannot be
    // matched without -a choosing one.
    if (records.mixed) {
        std::fprintf(stderr, "%s: %s: records of several algorithms; give one with -a\n",
                     programName, shown.c_str());
        return false;
    }
    return true;
}

// A name as a JSON string: UTF-8 as it is, any other byte as the lone
// surrogate \udcXX (as Python's surrogateescape reads it back).
void writeJsonString(std::FILE* out, std::string_view text) {
    std::fputc('"', out);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A quote or backslash would end or break the JSON string, so it gets a backslash before
        // it.
        if (byte == '"' || byte == '\\') {
            std::fputc('\\', out);
            std::fputc(byte, out);
            ++i;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) {
            std::fprintf(out, "\\u%04x", byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            std::fputc(byte, out);
            ++i;
            continue;
        }
        // The length of a well-formed UTF-8 sequence here, or 0.
        std::size_t length = 0;
        unsigned long code = 0;
        // The lead byte fixes the sequence length and its payload bits. 0xC0, 0xC1 and 0xF5 to
        // 0xFF start no valid sequence, so they keep length 0. 0x80 to 0xBF, a continuation byte
        // met where a lead byte was expected, does the same.
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2, code = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3, code = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4, code = byte & 0x07;
        }
        // Each following byte must be 10xxxxxx. Past the end of the text, 0 is read, which fails
        // the test, so a sequence cut off at the end is rejected.
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
            if ((next & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        // Catches values encoded in more bytes than needed. For example, E0 80 80 decodes to 0,
        // below 0x800, so it is overlong. Two-byte overlongs were already excluded by the 0xC2
        // lower bound.
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
        if (length == 0 || overlong || surrogate || code > 0x10FFFF) {
            std::fprintf(out, "\\udc%02x", byte);
            ++i;
            continue;
        }
        // A valid sequence is copied as its original bytes, not re-encoded.
        std::fwrite(text.data() + i, 1, length, out);
        i += length;
    }
    std::fputc('"', out);
}

// The JSON state names. Any state not listed, which includes missing, maps to "missing".
const char* jsonState(AuditState state) {
    switch (state) {
        case AuditState::ok:
            return "ok";
        case AuditState::changed:
            return "changed";
        case AuditState::added:
            return "new";
        case AuditState::moved:
            return "moved";
        case AuditState::unreadable:
            return "unreadable";
        default:
            return "missing";
    }
}

// moved has no word here: report builds "MOVED from OLDNAME" itself and never asks for it. Every
// unlisted state reads MISSING.
const char* stateWord(AuditState state) {
    switch (state) {
        case AuditState::ok:
            return "OK";
        case AuditState::changed:
            return "CHANGED";
        case AuditState::added:
            return "NEW";
        case AuditState::unreadable:
            return "FAILED open or read";
        default:
            return "MISSING";
    }
}

// Prints an audit done: what is there now in its order, then what is gone
// in the listing's; the counts on standard error. Returns the exit status.
int report(std::vector<AuditEntry>& before, std::vector<AuditEntry>& after, bool json,
           bool damaged) {
    // auditEntries fills in each entry's state and, for a move, `from` as an index into before;
    // scratch is sized for the larger side.
    std::vector<std::uint32_t> scratch(std::max(before.size(), after.size()));
    auditEntries(before, after, scratch);
    // Verdict lines end in a newline, as check writes them without -z.
    const OutputLines lines = outputLines(false);
    std::FILE* const out = stdout;
    const auto line = [&](const AuditEntry& entry) {
        if (json) {
            std::fputs("{\"name\": ", out);
            writeJsonString(out, entry.name);
            std::fprintf(out, ", \"state\": \"%s\"", jsonState(entry.state));
            if (entry.state == AuditState::moved) {
                std::fputs(", \"from\": ", out);
                // `from` indexes before, which is why report takes both vectors and reads the old
                // name from there.
                writeJsonString(out, before[entry.from].name);
            }
            std::fputs("}\n", out);
            return;
        }
        if (entry.state != AuditState::moved) {
            writeVerdict(out, entry.name, stateWord(entry.state), lines);
            return;
        }
        // The old name as the new one is written: escaped where it must be.
        const std::string_view from = before[entry.from].name;
        // The old name is escaped when names are shown escaped, as on a terminal, or when it holds
        // a line feed. Either way the verdict stays on one line, as the new name does through
        // writeVerdict.
        const bool escape = lines.names == NameForm::shown || from.find('\n') != from.npos;
        const std::string word = "MOVED from " + (escape ? displayName(from) : std::string(from));
        writeVerdict(out, entry.name, word.c_str(), lines);
    };
    // The files there now come first, in walk or later-listing order. Only missing records come
    // from before, in listing order, so no record appears twice.
    for (const AuditEntry& entry : after) line(entry);
    for (const AuditEntry& entry : before) {
        if (entry.state == AuditState::missing) line(entry);
    }

    const AuditCounts counts = auditCounts(before, after);
    if (json) {
        std::fprintf(out,
                     "{\"summary\": {\"ok\": %llu, \"changed\": %llu, \"new\": %llu, "
                     "\"moved\": %llu, \"missing\": %llu, \"unreadable\": %llu}}\n",
                     static_cast<unsigned long long>(counts.ok),
                     static_cast<unsigned long long>(counts.changed),
                     static_cast<unsigned long long>(counts.added),
                     static_cast<unsigned long long>(counts.moved),
                     static_cast<unsigned long long>(counts.missing),
                     static_cast<unsigned long long>(counts.unreadable));
    }
    // Flushed so the counts on standard error come after every verdict.
    std::fflush(out);
    std::fprintf(stderr, "%s: %llu ok, %llu changed, %llu new, %llu moved, %llu missing",
                 programName, static_cast<unsigned long long>(counts.ok),
                 static_cast<unsigned long long>(counts.changed),
                 static_cast<unsigned long long>(counts.added),
                 static_cast<unsigned long long>(counts.moved),
                 static_cast<unsigned long long>(counts.missing));
    // The unreadable count is added only when nonzero, while the other counts are always printed.
    if (counts.unreadable != 0) {
        std::fprintf(stderr, ", %llu unreadable",
                     static_cast<unsigned long long>(counts.unreadable));
    }
    std::fputc('\n', stderr);
    // Any difference or unreadable file, a damaged line, or an unentered directory gives 1;
    // otherwise 0.
    return counts.differ() || damaged ? exitFailure : exitSuccess;
}

// Copies the parallel names and digests into entries in the same order; their states are left to
// auditEntries.
std::vector<AuditEntry> entriesOf(const Records& records) {
    std::vector<AuditEntry> entries(records.names.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = records.names[i];
        entries[i].digest = records.digests[i];
    }
    return entries;
}

// The regular files of a tree, or of its top directory alone, by their
// names from the top with '/' between directories, and their paths.
class TreeFiles final : public TreeVisitor, private DirectoryFiles {
  public:
    // root_ keeps a reference to the caller's string, so root must outlive this visitor, as the
    // local in auditCommand does.
    TreeFiles(const std::string& root, std::string_view leftOut, bool wholeTree)
        : root_(root), leftOut_(leftOut), wholeTree_(wholeTree) {}

    // Files are named relative to root with '/' between parts, as a tree listing writes them. With
    // root "data" and path "data/sub", relative_ becomes "sub/"; at the top itself it stays empty.
    void directory(TreeWalk& walk, platform::DirectoryHandle held, const char* path) override {
        path_ = path;
        relative_ = path_.size() > root_.size() ? path_.substr(root_.size() + 1) : std::string();
        // On a system whose separator is not '/', separators are translated so names match the
        // listing's.
        if (platform::pathSeparator != '/') {
            for (char& c : relative_) c = c == platform::pathSeparator ? '/' : c;
        }
        if (!relative_.empty()) relative_ += '/';
        DirectoryListings listings;
        // Passing the walk lets surveyDirectory queue subdirectories; nullptr keeps the audit to
        // the top directory, which is the rule for listings without paths.
        if (!surveyDirectory(held, wholeTree_ ? &walk : nullptr, listings, this)) {
            notEntered(path, NotEntered::notOpened, platform::calls.lastError());
        }
    }

    // A directory not entered is named on standard error, and trouble makes the exit status 1 even
    // if every file found matches.
    void notEntered(const char* path, NotEntered why, platform::SystemError cause) override {
        reportNotEntered(path, "not audited: ", why, cause);
        trouble = true;
    }

    std::vector<std::string> names;
    std::vector<std::string> paths;
    bool trouble = false;

  private:
    // The audited listing is skipped by its relative name. The name and the path are pushed
    // together, so the pipeline's results line up with names by index.
    void file(const char* name, const AlgorithmEntry*) override {
        std::string relative = relative_ + name;
        if (relative == leftOut_) return;
        names.push_back(std::move(relative));
        paths.push_back(path_ + platform::pathSeparator + name);
    }

    const std::string& root_;
    const std::string_view leftOut_;
    const bool wholeTree_;
    std::string path_;
    std::string relative_;
};

struct Parsed {
    const AlgorithmEntry* entry = nullptr;
    bool json = false;
    std::vector<const char*> operands;
};

// Returns runCommand when the command should go on, or the status to exit with. The callback
// returns false on an unknown -a, after algorithmArgument has reported it, which stops the parse.
int parse(const char* command, void (*help)(), int argc, char** argv, Parsed& parsed) {
    return parseArguments(
        command, help, argc, argv, options,
        [&](int option, const char* value) {
            switch (static_cast<Option>(option)) {
                case algorithmOption:
                    parsed.entry = algorithmArgument(command, value);
                    return parsed.entry != nullptr;
                case jsonOption:
                    parsed.json = true;
                    break;
            }
            return true;
        },
        parsed.operands);
}

}  // namespace

int auditCommand(int argc, char** argv) {
    constexpr const char* command = "audit";
    Parsed parsed;
    const int status = parse(command, printAuditHelp, argc, argv, parsed);
    if (status != runCommand) return status;
    // One listing, and optionally the directory to audit.
    if (parsed.operands.empty() || parsed.operands.size() > 2) {
        usageError(command,
                   parsed.operands.empty() ? "no listing given" : "a listing and a directory only");
        return exitTrouble;
    }
    const char* const listing = parsed.operands[0];
    // A listing read from standard input has no directory of its own to default to.
    if (std::strcmp(listing, "-") == 0 && parsed.operands.size() == 1) {
        usageError(command, "a listing from standard input needs the directory to audit");
        return exitTrouble;
    }
    Records records(listing);
    if (!readRecords(listing, parsed.entry, records)) return exitTrouble;
    // The algorithm comes from the records first, then from -a, then from the listing's name.
    // listingAlgorithm reports the case where none of them tells, and that ends with exit status
    // 2.
    const AlgorithmEntry* entry = records.entry != nullptr ? records.entry : parsed.entry;
    if (entry == nullptr) entry = listingAlgorithm(listing, nullptr);
    if (entry == nullptr) return exitTrouble;

    // The listing's own directory unless given: where its names are found.
    const std::string_view prefix = directoryPrefix(listing);
    // For example, "sums/kelvask.sha256" gives the prefix "sums/" and the root "sums" once the
    // trailing separator is dropped; a bare "kelvask.sha256" gives ".".
    const std::string listingDirectory = prefix.empty() ? "." : std::string(prefix);
    std::string root = parsed.operands.size() == 2 ? parsed.operands[1] : listingDirectory;
    // A root of one character is kept, so "/" is not emptied.
    if (root.size() > 1 && isPathSeparator(root.back())) root.pop_back();
    const platform::DirectoryHandle top = platform::calls.openDirectory(root.c_str());
    if (top == platform::invalidDirectory) {
        char cause[256] = "cannot be opened";
        platform::calls.describeError(platform::calls.lastError(), cause, sizeof cause);
        std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(root).c_str(), cause);
        return exitTrouble;
    }
    // The listing audited is no file of its own directory's tree.
    std::string_view leftOut;
    // The directories are compared as opened, not by spelling, so "./sums" and "sums" match.
    // leftOut is the listing's bare name, which matches only a file directly in root.
    if (platform::calls.sameDirectory(top, listingDirectory.c_str())) {
        leftOut = std::string_view(listing).substr(prefix.size());
    }
    // 8 MiB (8 << 20 bytes) of room for the walk's pending names, kept static so that amount is
    // not on the stack.
    static TreeRoom<std::size_t{8} << 20> room;
    static TreeWalk walk(room.room());
    TreeFiles files(root, leftOut, records.holdsPaths);
    walk.walk(top, root.c_str(), files);
    platform::calls.closeDirectory(top);
    static DigestPipeline pipeline;
    PipelineSettings settings;
    settings.entry = entry;
    // The results come back in files.paths order, which is also the order of files.names.
    PathDigests digests(files.paths);
    pipeline.run(digests, settings);
    // A file the pipeline could not digest is named here with its cause. It still takes its place
    // in after, with whatever text its result holds.
    for (std::size_t i = 0; i < digests.results.size(); ++i) {
        if (digests.results[i].outcome == DigestOutcome::digested) continue;
        std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(files.paths[i]).c_str(),
                     outcomeText(digests.results[i].outcome));
    }

    // Binary output, so the bytes of names are written exactly and no line-ending translation
    // happens.
    platform::calls.setBinaryOutput(platform::StandardStream::output);
    std::vector<AuditEntry> before = entriesOf(records);
    std::vector<AuditEntry> after(files.names.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        after[i].name = files.names[i];
        after[i].digest = digests.results[i].text;
    }
    // The listing's damage and the walk's trouble both fail the command, even when every file
    // matches.
    return report(before, after, parsed.json, records.damaged() || files.trouble);
}

int compareCommand(int argc, char** argv) {
    constexpr const char* command = "compare";
    Parsed parsed;
    const int status = parse(command, printCompareHelp, argc, argv, parsed);
    if (status != runCommand) return status;
    // Exactly two operands, the earlier listing first, since direction decides NEW from MISSING.
    if (parsed.operands.size() != 2) {
        usageError(command, "two listings, the earlier first");
        return exitTrouble;
    }
    Records earlier(parsed.operands[0]);
    Records later(parsed.operands[1]);
    // The second listing is not read when the first fails.
    if (!readRecords(parsed.operands[0], parsed.entry, earlier) ||
        !readRecords(parsed.operands[1], parsed.entry, later)) {
        return exitTrouble;
    }
    // Different algorithms are refused only when both listings name one. A listing that gives
    // none, such as one without records, is compared as it is.
    if (earlier.entry != nullptr && later.entry != nullptr && earlier.entry != later.entry) {
        std::fprintf(stderr, "%s: %s and %s: digests of different algorithms (%s, %s)\n",
                     programName, listingDisplayName(parsed.operands[0]).c_str(),
                     listingDisplayName(parsed.operands[1]).c_str(), earlier.entry->displayName,
                     later.entry->displayName);
        return exitTrouble;
    }
    platform::calls.setBinaryOutput(platform::StandardStream::output);
    std::vector<AuditEntry> before = entriesOf(earlier);
    std::vector<AuditEntry> after = entriesOf(later);
    return report(before, after, parsed.json, earlier.damaged() || later.damaged());
}

}  // namespace kelvask::cli
