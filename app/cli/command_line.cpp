/*
 * Shared command-line handling for the commands. parseArguments walks argv once, adding operands
 * to a vector and passing each recognised option, with its value, to the command's onOption
 * callback. jobsArgument and usageError turn bad input into a message on stderr that ends with the
 * hint to the command's help. Errors found here are printed through usageError and returned as
 * exitTrouble; an onOption that returns false is expected to have reported its own error.
 */
#include "app/cli/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/pipeline/digest_pipeline.h"

namespace kelvask::cli {

bool jobsArgument(const char* command, const char* value, unsigned& workers) {
    unsigned count = 0;
    const char* digit = value;
    // Accumulating stops once count exceeds maxDigestWorkers, which leaves digit on a digit, so
    // the check below rejects the value by its trailing character or by the range. For "12", count
    // goes 1, then 12.
    for (; *digit >= '0' && *digit <= '9' && count <= maxDigestWorkers; ++digit) {
        count = count * 10 + static_cast<unsigned>(*digit - '0');
    }
    // No digit at all (an empty value, or a leading sign), any trailing character ("4x"), zero, or
    // too many workers are all rejected, and workers is left untouched on failure.
    if (digit == value || *digit != '\0' || count < 1 || count > maxDigestWorkers) {
        usageError(command, "invalid number of jobs '%s' (1 to %u)", value, maxDigestWorkers);
        return false;
    }
    workers = count;
    return true;
}

void usageError(const char* command, const char* format, ...) {
    std::fprintf(stderr, "%s: ", programName);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    // With a null command the hint names only the program, giving "Try 'kelvask-cli --help'."
    std::fprintf(stderr, "\nTry '%s%s%s --help'.\n", programName, command != nullptr ? " " : "",
                 command != nullptr ? command : "");
}

int parseArguments(const char* command, void (*printHelp)(), int argc, char** argv,
                   std::span<const CommandOption> options,
                   const std::function<bool(int, const char*)>& onOption,
                   std::vector<const char*>& operands) {
    bool optionsEnded = false;
    bool help = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone "-" and everything after "--" are operands, so "-" reaches the command as a name
        // like any other.
        if (optionsEnded || argument[0] != '-' || argument[1] == '\0') {
            operands.push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        // Help is only noted here and parsing goes on. A bad option anywhere still ends with a
        // usage error and no help, and onOption still sees every other option before the help is
        // printed.
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            help = true;
            continue;
        }
        // The long name is compared over its exact length up to any '=', so "--alg" matches no
        // "algorithm". "--help=x" misses the strcmp above and falls to the table, where
        // optionsDistinct keeps help out, so it is an unknown option.
        if (argument[1] == '-') {
            const char* name = argument + 2;
            const char* equals = std::strchr(name, '=');
            const std::size_t nameLength =
                equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
            std::size_t index = 0;
            while (index < options.size() &&
                   (std::strlen(options[index].longName) != nameLength ||
                    std::strncmp(options[index].longName, name, nameLength) != 0)) {
                ++index;
            }
            if (index == options.size()) {
                usageError(command, "unknown option '%s'", argument);
                return exitTrouble;
            }
            const char* value = nullptr;
            if (options[index].takesValue) {
                // A value after '=' may be empty ("--length="); otherwise the next argument is
                // taken whole, even if it starts with '-'.
                if (equals != nullptr) {
                    value = equals + 1;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    usageError(command, "option '--%s' needs a value", options[index].longName);
                    return exitTrouble;
                }
            } else if (equals != nullptr) {
                usageError(command, "option '--%s' takes no value", options[index].longName);
                return exitTrouble;
            }
            if (!onOption(options[index].id, value)) return exitTrouble;
            continue;
        }
        // Short flags may be clustered: "-bz" calls onOption for b, then z. A flag that takes a
        // value uses the rest of the cluster ("-amd5") or the next argument, and the break ends
        // the cluster there. A shortName of 0 never matches, since *flag is not NUL, and an 'h'
        // inside a cluster is looked up in the table, not treated as help.
        for (const char* flag = argument + 1; *flag != '\0'; ++flag) {
            std::size_t index = 0;
            while (index < options.size() && options[index].shortName != *flag) ++index;
            if (index == options.size()) {
                usageError(command, "unknown option '-%c'", *flag);
                return exitTrouble;
            }
            const char* value = nullptr;
            if (options[index].takesValue) {
                if (flag[1] != '\0') {
                    value = flag + 1;
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    usageError(command, "option '-%c' needs a value", *flag);
                    return exitTrouble;
                }
            }
            if (!onOption(options[index].id, value)) return exitTrouble;
            if (value != nullptr) break;
        }
    }
    // Help is printed only when every argument parsed, after onOption has run for all options, and
    // the command then does not run.
    if (!help) return runCommand;
    printHelp();
    return exitSuccess;
}

}  // namespace kelvask::cli
