#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace kelvask::cli {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;  // a file failed, a record did not match
inline constexpr int exitTrouble = 2;  // usage, a listing unreadable or unwritable

inline constexpr const char* programName = "kelvask-cli";

// One option of a command. Each carries the command's own id for it, which
// is what the parser hands on, so a table's order means nothing.
struct CommandOption {
    int id;
    const char* longName;  // without "--"
    char shortName;        // 0: none
    bool takesValue;
};

// For a static_assert beside each table: no id, long name or short name is
// given twice (the first would hide the other), and neither name is help's,
// which the parser takes before looking at the table.
consteval bool optionsDistinct(std::span<const CommandOption> options) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        const CommandOption& option = options[i];
        if (std::string_view(option.longName) == "help" || option.shortName == 'h') return false;
        for (std::size_t j = 0; j < i; ++j) {
            const CommandOption& other = options[j];
            if (other.id == option.id ||
                std::string_view(other.longName) == std::string_view(option.longName) ||
                (option.shortName != 0 && other.shortName == option.shortName)) {
                return false;
            }
        }
    }
    return true;
}

inline constexpr int runCommand = -1;

// GNU style: options and operands in any order until "--"; "-qr", "-a md5",
// "-amd5", "--algorithm md5" and "--algorithm=md5" all work, and "-h" or
// "--help" shows printHelp's text. onOption gets the option's id and its
// value (null for a flag) and returns false after reporting a bad value.
// Returns runCommand, or the exit status when the command ends here: after
// the help, or after a usage error with the hint printed.
int parseArguments(const char* command, void (*printHelp)(), int argc, char** argv,
                   std::span<const CommandOption> options,
                   const std::function<bool(int, const char*)>& onOption,
                   std::vector<const char*>& operands);

// The value of -j/--jobs: a whole number of digest workers, 1 to the most a
// pipeline runs; reported as a usage error of command otherwise.
bool jobsArgument(const char* command, const char* value, unsigned& workers);

// "kelvask-cli: <message>" and the hint to the command's help, on stderr.
void usageError(const char* command, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kelvask::cli
