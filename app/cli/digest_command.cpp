#include <cstdio>
#include <cstring>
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
        "Usage: %s digest [-a ALGORITHM] [-l BITS] [--tag] [-b|-t] [-z] [FILE]...\n"
        "Print the digest of each FILE, or of standard input for - or no FILE, in\n"
        "the lines of coreutils' checkers: DIGEST  NAME, the digest in lower case; a\n"
        "name with a backslash, LF or CR is escaped as coreutils does (\\\\, \\n, \\r,\n"
        "and a backslash first on the line), its other bytes kept. Files are read as\n"
        "a scan reads them.\n"
        "\n"
        "  -a, --algorithm ALGORITHM  %s,\n"
        "                             or as commonly spelt (SHA-256, sha2-256,\n"
        "                             RMD160); sha256 unless given\n"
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
    const AlgorithmEntry* entry = defaultAlgorithm();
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
                    entry = algorithmArgument(command, value);
                    if (entry == nullptr) return false;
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
    if (length != nullptr) {
        entry = algorithmAtLength(command, entry, length);
        if (entry == nullptr) return exitTrouble;
    }
    // As every *sum tool.
    if (files.empty()) files.push_back("-");
    if (tagged && entry->bsdTag == nullptr) {
        std::fprintf(stderr, "%s: %s has no tag that other checkers read; leave out --tag\n",
                     programName, entry->displayName);
        return exitTrouble;
    }

    platform::calls.setBinaryOutput(platform::StandardStream::output);
    const OutputLines lines = outputLines(zeroEnded);
    ProgressLine progress(true);
    if (progress.enabled()) measure(files, progress);
    int status = exitSuccess;
    for (const char* file : files) {
        FileDigest digest{};
        const char* problem = nullptr;
        progress.beginPart();
        if (std::strcmp(file, "-") == 0) {
            if (!digestStandardInput(*entry, digest, &progress)) problem = "read error";
        } else {
            const DigestOutcome outcome = digestFile(*entry, file, digest, &progress);
            if (outcome != DigestOutcome::digested) problem = outcomeText(outcome);
        }
        if (problem == nullptr) progress.fileDone(digest.size);
        progress.clear();
        if (problem != nullptr) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s: %s\n", programName, displayName(file).c_str(), problem);
            status = exitFailure;
            continue;
        }
        writeSumsLine(stdout,
                      {tagged ? entry->bsdTag : nullptr, binary, file,
                       std::string_view(digest.text, digest.length)},
                      lines);
    }
    return status;
}

}  // namespace kelvask::cli
