#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/file_digest.h"
#include "app/cli/names.h"
#include "app/cli/progress_line.h"
#include "core/algorithms/algorithm_names.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "digest";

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
        "  -l, --length BITS          the digest's length, as b2sum -l: 256 or 512\n"
        "                             for blake2b\n"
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

// The algorithms of -a's value, by commas; empty after a usage error.
std::vector<const AlgorithmEntry*> algorithmList(const char* value) {
    std::vector<const AlgorithmEntry*> entries;
    const std::string list(value);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma - start);
        const AlgorithmEntry* entry = algorithmArgument(command, name.c_str());
        if (entry == nullptr) return {};
        entries.push_back(entry);
        if (comma == std::string::npos) return entries;
        start = comma + 1;
    }
}

// The bytes of every file named, so that the line shows the share done and
// the time left; not known if standard input is among them.
void measure(const std::vector<const char*>& files, ProgressLine& progress) {
    std::uint64_t total = 0;
    for (const char* file : files) {
        if (std::strcmp(file, "-") == 0) return;
        std::uint64_t size = 0;
        if (platform::calls.fileSize(file, &size)) total += size;
    }
    progress.setTotal(total);
}

}  // namespace

int digestCommand(int argc, char** argv) {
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
                    entries = algorithmList(value);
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
    for (const AlgorithmEntry* entry : entries) {
        if (tagged && entry->bsdTag == nullptr) {
            std::fprintf(stderr, "%s: %s has no tag that other checkers read; leave out --tag\n",
                         programName, entry->displayName);
            return exitTrouble;
        }
    }

    platform::calls.setBinaryOutput(platform::StandardStream::output);
    const OutputLines lines = outputLines(zeroEnded);
    ProgressLine progress(true);
    if (progress.enabled()) measure(files, progress);
    int status = exitSuccess;
    // Made only for several algorithms: one alone is read as before.
    std::unique_ptr<MultiDigestWorkspace> workspace;
    if (entries.size() > 1) workspace = std::make_unique<MultiDigestWorkspace>();
    std::vector<FileDigest> digests(entries.size());
    for (const char* file : files) {
        const char* problem = nullptr;
        progress.beginPart();
        const bool standardInput = std::strcmp(file, "-") == 0;
        if (entries.size() == 1 && standardInput) {
            if (!digestStandardInput(*entries[0], digests[0], &progress)) problem = "read error";
        } else if (entries.size() == 1) {
            const DigestOutcome outcome = digestFile(*entries[0], file, digests[0], &progress);
            if (outcome != DigestOutcome::digested) problem = outcomeText(outcome);
        } else if (standardInput) {
            if (!digestStandardInputOnce(entries, digests, &progress)) problem = "read error";
        } else {
            const DigestOutcome outcome =
                digestFileOnce(*workspace, entries, file, digests, &progress);
            if (outcome != DigestOutcome::digested) problem = outcomeText(outcome);
        }
        if (problem == nullptr) progress.fileDone(digests[0].size);
        progress.clear();
        if (problem != nullptr) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(file).c_str(), problem);
            status = exitFailure;
            continue;
        }
        for (std::size_t i = 0; i < entries.size(); ++i)
            writeSumsLine(stdout,
                          {tagged ? entries[i]->bsdTag : nullptr, binary, file,
                           std::string_view(digests[i].text, digests[i].length)},
                          lines);
    }
    return status;
}

}  // namespace kelvask::cli
