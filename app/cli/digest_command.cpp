/*
 * Runs the digest command: after parsing, each algorithm is resolved (and resized by -l), and the
 * files are walked in the order named. Runs of two or more consecutive files the pipeline can take
 * go through one shared DigestPipeline. In those runs, DigestClient hands out paths in produce and
 * writes the lines in consume. Every other file is digested on its own: standard input, an
 * over-long path, a lone file, or every file when there are more algorithms than an item holds.
 * Both paths write through writeLines, report unread files through reportUnread, and clear the
 * ProgressLine before writing their lines.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/file_digest.h"
#include "app/cli/names.h"
#include "app/cli/progress_line.h"
#include "core/algorithms/algorithm_names.h"
#include "core/pipeline/digest_pipeline.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "digest";

// The enumerators are the ids in options; they come back through onOption, where the switch casts
// them back.
enum Option {
    algorithmOption,
    lengthOption,
    tagOption,
    binaryOption,
    textOption,
    zeroOption,
    checkOption
};
constexpr CommandOption options[] = {
    {algorithmOption, "algorithm", 'a', true},
    {lengthOption, "length", 'l', true},
    {tagOption, "tag", 0, false},
    {binaryOption, "binary", 'b', false},
    {textOption, "text", 't', false},
    {zeroOption, "zero", 'z', false},
    // sha256sum -c by habit: pointed to the command that checks.
    {checkOption, "check", 'c', false},
};
static_assert(optionsDistinct(options));

// What people compare a download against nowadays; and sha256sum can check
// the lines.
const AlgorithmEntry* defaultAlgorithm() {
    // Used only as the starting list, since -a replaces it entirely.
    return findAlgorithm("sha256");
}

void printHelp() {
    std::printf(
        "Usage: %s digest [-a ALGORITHM[,ALGORITHM]...] [-l BITS] [--tag] [-b|-t] [-z]\n"
        "       [FILE]...\n"
        "Print the digest of each FILE, or of standard input for - or no FILE, in\n"
        "the lines of coreutils' checkers: DIGEST  NAME, the digest in lower case; a\n"
        "name with a backslash, LF or CR is escaped as coreutils does (\\\\, \\n, \\r,\n"
        "and a backslash first on the line), its other bytes kept. Files are read as\n"
        "a scan reads them.\n"
        "\n"
        "  -a, --algorithm ALGORITHM  %s,\n"
        "                             or as commonly spelt (SHA-256, sha2-256,\n"
        "                             RMD160); sha256 unless given. Several, by\n"
        "                             commas (md5,sha256): each file is read once\n"
        "                             and gets a line for each, in that order\n"
        "  -l, --length BITS          the digest's length, as b2sum -l: 8 to 512 in\n"
        "                             steps of 8 for blake2b and blake3, 8 to 256\n"
        "                             for blake2s (b3sum -l counts bytes: its -l 16\n"
        "                             is -l 128)\n"
        "      --tag                  TAG (NAME) = DIGEST lines, as sha256sum --tag\n"
        "                             writes them (not for ripemd128)\n"
        "  -b, --binary               DIGEST *NAME lines, as sha256sum -b writes them\n"
        "  -t, --text                 DIGEST  NAME lines, the default; the last of -b\n"
        "                             and -t given counts, and neither changes --tag\n"
        "  -z, --zero                 end each line with NUL, not LF, and escape no\n"
        "                             name, as sha256sum -z\n"
        "  -h, --help                 show this help\n"
        "\n"
        "When standard output is a terminal, names are shown for people instead, as\n"
        "check shows them, also with -z: a name with a backslash or a control\n"
        "character is begun by a backslash, with \\\\, \\n, \\r and \\xHH (\\x1B).\n"
        "Into a file or a pipe the lines are as above, for sha256sum -c.\n"
        "Exit status: 0 when every file was digested, 1 when one could not be read\n"
        "(it is named on standard error; the others are still printed), 2 on a\n"
        "usage error.\n"
        "On a terminal, standard error shows the bytes done, the rate and, for\n"
        "files, the share done and the time left.\n",
        programName, algorithmNames());
}

// The bytes of every file named, so that the line shows the share done and
// the time left; not known if standard input is among them.
void measure(const std::vector<const char*>& files, ProgressLine& progress) {
    // A "-" anywhere returns before setTotal, so the total stays unknown for the whole run. A file
    // whose size cannot be read adds 0 rather than stopping the sum.
    std::uint64_t total = 0;
    for (const char* file : files) {
        if (std::strcmp(file, "-") == 0) return;
        std::uint64_t size = 0;
        if (platform::calls.fileSize(file, &size)) total += size;
    }
    progress.setTotal(total);
}

// How a file's lines are written.
struct LineForm {
    // Entry i's line uses digests[i] in writeLines. The vector is held by reference, so a LineForm
    // must not outlive the vector it was built from.
    const std::vector<const AlgorithmEntry*>& entries;
    bool tagged;
    bool binary;
    OutputLines lines;
};

// Writes one line per algorithm, in the order given with -a; a tag is passed only with --tag.
void writeLines(const LineForm& form, const char* file, const std::string_view* digests) {
    for (std::size_t i = 0; i < form.entries.size(); ++i)
        writeSumsLine(
            stdout,
            {form.tagged ? form.entries[i]->bsdTag : nullptr, form.binary, file, digests[i]},
            form.lines);
}

// stdout is flushed first, so lines already written appear before the message when both streams go
// to the same terminal or file.
void reportUnread(const char* file, const char* problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(file).c_str(), problem);
}

// Files named one after the other through the scan's pipeline: each worker
// opens and reads several, small ones digested together in the lanes, each
// file read once for all its algorithms; the lines come in the order named.
class DigestClient final : public PipelineClient {
  public:
    // files points at count paths inside digestCommand's vector, all of which passed
    // throughPipeline.
    DigestClient(const DigestPipeline& pipeline, const LineForm& form, const char* const* files,
                 std::size_t count, ProgressLine& progress)
        : pipeline_(pipeline), form_(form), files_(files), count_(count), progress_(progress) {}

    bool produce(PipelineItem& item) override {
        // Returns false once every file has been handed out; next_ moves past each file as it
        // goes.
        if (next_ == count_) return false;
        const char* const file = files_[next_++];
        item.digest = true;
        item.directory = platform::invalidDirectory;
        // By its path, its links followed: the user named it.
        item.entry.kind = platform::EntryKind::file;
        item.entry.name[0] = '\0';
        // The terminator is copied too; it fits because throughPipeline kept only paths shorter
        // than itemPathSize.
        std::memcpy(item.path, file, std::strlen(file) + 1);
        item.nameStart = 0;
        item.algorithm = nullptr;
        return true;
    }

    bool consume(const PipelineItem& item) override {
        progress_.clear();
        // An item that was not digested is named on stderr and marks the run failed, yet consume
        // returns true just as for a digested one.
        if (item.outcome != ItemOutcome::digested) {
            reportUnread(item.path, outcomeText(item.outcome == ItemOutcome::notOpened
                                                    ? notOpened(item.failure)
                                                    : DigestOutcome::unreadable));
            failed_ = true;
            return true;
        }
        progress_.fileDone(item.size);
        progress_.clear();
        std::string_view digests[maxItemDigests];
        // The first algorithm's text is in item.text and the others are in alsoText, shifted by
        // one because settings.also starts at entries[1]. At most maxItemDigests entries reach
        // here, since pipelined requires it.
        digests[0] = std::string_view(item.text, item.textLength);
        for (std::size_t i = 1; i < form_.entries.size(); ++i)
            digests[i] = std::string_view(item.alsoText[i - 1], item.alsoLength[i - 1]);
        writeLines(form_, item.path, digests);
        return true;
    }

    bool pause() override {
        // Refreshes the progress line with the pipeline's running byte count; it always returns
        // true.
        progress_.working(pipeline_.bytesDigested());
        return true;
    }

    bool failed() const { return failed_; }

  private:
    const DigestPipeline& pipeline_;
    const LineForm& form_;
    const char* const* files_;
    std::size_t count_;
    ProgressLine& progress_;
    std::size_t next_ = 0;
    bool failed_ = false;
};

// Whether the pipeline takes the file: standard input and a path longer
// than an item holds are digested on their own.
bool throughPipeline(const char* file) {
    // Example: "-" is refused, and so is a path of itemPathSize bytes or more, because item.path
    // needs room for the terminator.
    return std::strcmp(file, "-") != 0 && std::strlen(file) < itemPathSize;
}

}  // namespace

int digestCommand(int argc, char** argv) {
    // -a replaces the whole list, so when -a is given several times only the last counts.
    std::vector<const AlgorithmEntry*> entries{defaultAlgorithm()};
    bool tagged = false;
    bool binary = false;
    bool zeroEnded = false;
    const char* length = nullptr;
    std::vector<const char*> files;
    const int parsed = parseArguments(
        command, printHelp, argc, argv, options,
        [&](int option, const char* value) {
            switch (static_cast<Option>(option)) {
                case algorithmOption:
                    // An empty list ends parsing with exitTrouble.
                    entries = algorithmList(command, value);
                    if (entries.empty()) return false;
                    break;
                case lengthOption:
                    length = value;
                    break;
                case tagOption:
                    tagged = true;
                    break;
                // As coreutils: the last of -b and -t counts.
                case binaryOption:
                    binary = true;
                    break;
                case textOption:
                    binary = false;
                    break;
                case zeroOption:
                    zeroEnded = true;
                    break;
                case checkOption:
                    usageError(command, "digest does not check; run '%s check LISTING'",
                               programName);
                    return false;
            }
            return true;
        },
        files);
    // Either the help was shown or a usage error was printed, and that status is returned
    // unchanged.
    if (parsed != runCommand) return parsed;
    // Each algorithm named at that length, as b2sum -l has it.
    if (length != nullptr) {
        for (const AlgorithmEntry*& entry : entries) {
            entry = algorithmAtLength(command, entry, length);
            if (entry == nullptr) return exitTrouble;
        }
    }
    // As every *sum tool.
    if (files.empty()) files.push_back("-");
    // Checked only after every -a and -l has been applied, since the length can replace an entry.
    for (const AlgorithmEntry* entry : entries) {
        if (tagged && entry->bsdTag == nullptr) {
            std::fprintf(stderr, "%s: %s has no tag that other checkers read; leave out --tag\n",
                         programName, entry->displayName);
            return exitTrouble;
        }
    }

    // stdout is set to binary, so the line endings written are the exact bytes sent.
    platform::calls.setBinaryOutput(platform::StandardStream::output);
    const OutputLines lines = outputLines(zeroEnded);
    ProgressLine progress(true);
    // The byte total is measured only when the progress line is shown.
    if (progress.enabled()) measure(files, progress);
    int status = exitSuccess;
    const LineForm form{entries, tagged, binary, lines};
    // Large, and one run at a time.
    static DigestPipeline pipeline;
    PipelineSettings settings;
    // entries[0] is the pipeline's main algorithm and the rest follow as also, which matches how
    // consume reads the texts back.
    settings.entry = entries[0];
    settings.also = entries.data() + 1;
    settings.alsoCount = entries.size() - 1;
    // More digests of a file than an item holds: one file at a time, still
    // from one read each.
    const bool pipelined = entries.size() <= maxItemDigests;
    std::unique_ptr<MultiDigestWorkspace> workspace;
    std::vector<FileDigest> digests(entries.size());
    std::vector<std::string_view> texts(entries.size());
    // Example with one algorithm and the files a, -, b, c: a is digested alone (the next file is
    // "-"), then "-" alone, then b and c together through the pipeline.
    for (std::size_t at = 0; at < files.size();) {
        progress.beginPart();
        // run stops at the first file the pipeline cannot take. When pipelined is false it stays
        // at at, so every file takes the single path.
        std::size_t run = at;
        while (pipelined && run < files.size() && throughPipeline(files[run])) ++run;
        // A file alone gains nothing from the workers, and its line follows
        // each window as it is digested.
        if (run - at > 1) {
            DigestClient client(pipeline, form, files.data() + at, run - at, progress);
            pipeline.run(client, settings);
            if (client.failed()) status = exitFailure;
            at = run;
            continue;
        }
        const char* const file = files[at++];
        const char* problem = nullptr;
        const bool standardInput = std::strcmp(file, "-") == 0;
        // There are four single-file paths: one algorithm or several, from standard input or from
        // a named file.
        if (entries.size() == 1 && standardInput) {
            if (!digestStandardInput(*entries[0], digests[0], &progress)) problem = "read error";
        } else if (entries.size() == 1) {
            const DigestOutcome outcome = digestFile(*entries[0], file, digests[0], &progress);
            if (outcome != DigestOutcome::digested) problem = outcomeText(outcome);
        } else if (standardInput) {
            if (!digestStandardInputOnce(entries, digests, &progress)) problem = "read error";
        } else {
            // The workspace is made at the first multi-algorithm file and reused for the rest.
            if (!workspace) workspace = std::make_unique<MultiDigestWorkspace>();
            const DigestOutcome outcome =
                digestFileOnce(*workspace, entries, file, digests, &progress);
            if (outcome != DigestOutcome::digested) problem = outcomeText(outcome);
        }
        // The first entry's size is the byte count given to the progress line.
        if (problem == nullptr) progress.fileDone(digests[0].size);
        progress.clear();
        if (problem != nullptr) {
            reportUnread(file, problem);
            // A file that fails sets exit status 1, but the loop goes on to the next file.
            status = exitFailure;
            continue;
        }
        for (std::size_t i = 0; i < entries.size(); ++i)
            texts[i] = std::string_view(digests[i].text, digests[i].length);
        writeLines(form, file, texts.data());
    }
    // exitSuccess unless a file could not be read in either path.
    return status;
}

}  // namespace kelvask::cli
