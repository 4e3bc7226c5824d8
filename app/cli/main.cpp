// kelvask-cli: write, check and export checksum listings from a shell.

#include <cstdio>
#include <cstring>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "kelvask_version.h"
#include "platform/platform.h"

namespace {

using namespace kelvask::cli;

void printHelp() {
    std::printf(
        "Usage: %s COMMAND [OPTION]... ARGUMENT...\n"
        "Write, check and export kelvask checksum listings; digest single files.\n"
        "\n"
        "Commands:\n"
        "  scan DIR            write DIR's listing, as the window does\n"
        "  check LISTING...    check files against their listings (a directory\n"
        "                      stands for its own), or against the checksum files\n"
        "                      of sha256sum, md5sum, cksum and SFV\n"
        "  export LISTING      print a listing for sha256sum, rhash or SFV checkers\n"
        "  audit LISTING [DIR] tell the files changed, new, missing and moved since\n"
        "                      the listing\n"
        "  compare OLD NEW     the same between two listings, reading no file\n"
        "  digest FILE...      print the digests of files, or of standard input, as\n"
        "                      sha256sum does\n"
        "\n"
        "  -h, --help          show this help; after a command, that command's help\n"
        "      --version       show the version\n"
        "\n"
        "Algorithms: %s;\n"
        "also as commonly spelt (SHA-256, sha2-256, sha-1, RMD160).\n"
        "Run '%s COMMAND --help' for a command's options.\n",
        programName, algorithmNames(), programName);
}

// A command word and the function that runs it with the arguments that follow the word.
struct Command {
    const char* name;
    int (*run)(int argc, char** argv);
};
constexpr Command commands[] = {
    {"scan", scanCommand},     {"check", checkCommand}, {"export", exportCommand},
    {"digest", digestCommand}, {"audit", auditCommand}, {"compare", compareCommand},
};

// Exact, case-sensitive match over the table; null for an unknown word.
const Command* findCommand(const char* name) {
    for (const Command& command : commands) {
        if (std::strcmp(command.name, name) == 0) return &command;
    }
    return nullptr;
}

int run(int argc, char** argv) {
    // argc counts the program name, so below 2 no command word was given.
    if (argc < 2) {
        usageError(nullptr, "no command given");
        return exitTrouble;
    }
    const char* first = argv[1];
    // Only as the first argument are these the program's own; after a command word they go to that
    // command.
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        printHelp();
        return exitSuccess;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("%s %s\n", programName, KELVASK_VERSION);
        return exitSuccess;
    }
    if (std::strcmp(first, "help") == 0) {
        const Command* command = argc > 2 ? findCommand(argv[2]) : nullptr;
        if (command == nullptr) {
            printHelp();
            // Plain "help" exits with success. "help" with an unknown word prints the same help
            // but exits with exitTrouble.
            return argc > 2 ? exitTrouble : exitSuccess;
        }
        // The command runs as if given --help alone. The array is writable because run takes
        // char**, and it ends in null as argv does.
        char help[] = "--help";
        char* arguments[] = {help, nullptr};
        return command->run(1, arguments);
    }
    const Command* command = findCommand(first);
    if (command == nullptr) {
        usageError(nullptr, "unknown command '%s'", first);
        return exitTrouble;
    }
    // The command sees neither the program name nor its own word: argv + 2, with argc reduced by
    // two to match.
    return command->run(argc - 2, argv + 2);
}

}  // namespace

int main(int argc, char** argv) {
    kelvask::platform::calls.endOnRequestBetweenWrites();
    kelvask::platform::calls.stopOnRequestBetweenLeases();
    const int status = run(argc, argv);
    // Output that did not reach its file must not pass for success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // This replaces whatever status the command returned.
        std::fprintf(stderr, "%s: write error on standard output\n", programName);
        return exitTrouble;
    }
    return status;
}
