/*
 * Runs the export command, turning a listing's records into sha256sum, BSD-tag or SFV lines on
 * stdout. The arguments give a required format and an optional algorithm. The algorithm is then
 * settled from the listing by listingAlgorithm and checked against the format by carries before
 * the listing is opened. A static ListingReader reads the listing, calling Exporter::record for
 * each record and formatError for each damaged line. Exporter's counts decide between exit 0 and
 * 1, while an unreadable listing or an incomplete read gives 2.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/algorithms.h"
#include "app/cli/command_line.h"
#include "app/cli/commands.h"
#include "app/cli/listing_file.h"
#include "app/cli/names.h"
#include "platform/platform.h"

namespace kelvask::cli {
namespace {

constexpr const char* command = "export";

enum Option { formatOption, algorithmOption };
constexpr CommandOption options[] = {
    {formatOption, "format", 'f', true},
    {algorithmOption, "algorithm", 'a', true},
};
static_assert(optionsDistinct(options));

enum class Format { sum, bsd, sfv };

struct FormatName {
    const char* name;
    Format format;
};
// Looked up by exact, case-sensitive name with strcmp, so "SFV" is an unknown format.
constexpr FormatName formats[] = {
    {"sha256sum", Format::sum}, {"bsd", Format::bsd}, {"sfv", Format::sfv}};

void printHelp() {
    std::printf(
        "Usage: %s export --format sha256sum|bsd|sfv [-a ALGORITHM] LISTING\n"
        "Print the records of a listing on standard output in a format that other\n"
        "checkers read; names are written as the listing has them, so check from\n"
        "the directory the listing's names are relative to.\n"
        "\n"
        "  -f, --format sha256sum     DIGEST  NAME, for md5sum, sha1sum, sha256sum,\n"
        "                             sha384sum, sha512sum -c and rhash -c\n"
        "  -f, --format bsd           ALGORITHM (NAME) = DIGEST, for the same tools\n"
        "                             and cksum -c; CRC-32 and RIPEMD-160 for rhash -c\n"
        "  -f, --format sfv           NAME DIGEST, CRC-32 only, for rhash -c\n"
        "  -a, --algorithm ALGORITHM  %s,\n"
        "                             or as commonly spelt (SHA-256, sha2-256,\n"
        "                             RMD160); by default from the listing's name\n"
        "  -h, --help                 show this help\n"
        "\n"
        "Names with a backslash, LF or CR are escaped as coreutils does, their other\n"
        "bytes kept. When standard output is a terminal, names are shown for people\n"
        "instead, as check shows them: a name with a backslash or a control\n"
        "character is begun by a backslash, with \\\\, \\n, \\r and \\xHH (\\x1B).\n"
        "RIPEMD-128 has no checker in any of these formats.\n"
        "Exit status: 0 when every record was written, 1 when the listing is\n"
        "damaged (reported on standard error) or a name cannot be written in SFV,\n"
        "2 on a usage error, an algorithm the format cannot carry, or an unreadable\n"
        "listing.\n",
        programName, algorithmNames());
}

// Whether the format can carry this algorithm: for sum the entry needs a sum tool, for bsd a BSD
// tag, and for sfv its sfv flag. The final return is reached only for a value outside Format.
bool carries(const AlgorithmEntry& entry, Format format) {
    switch (format) {
        case Format::sum:
            return entry.sumTool != nullptr;
        case Format::bsd:
            return entry.bsdTag != nullptr;
        case Format::sfv:
            return entry.sfv;
    }
    return false;
}

// Example: ";notes" and a name holding "\n" fail, an empty name fails, and "a b" passes.
bool fitsSfv(std::string_view name) {
    // ';' starts a comment line; there is no escaping.
    return !name.empty() && name.front() != ';' &&
           name.find_first_of("\r\n") == std::string_view::npos;
}

class Exporter final : public ListingVisitor {
  public:
    // Lines come from outputLines(false): they end in LF, never NUL, and names are still shown in
    // display form when stdout is a terminal.
    Exporter(const char* listing, Format format, const AlgorithmEntry& entry)
        : listing_(listingDisplayName(listing)),
          format_(format),
          entry_(entry),
          lines_(outputLines(false)),
          formatErrors_(listing, false) {}

    void record(const ListedDigest& record) override {
        std::FILE* out = stdout;
        switch (format_) {
            case Format::sum:
                // Both writeSumsLine calls pass binary as false, so no line takes the '*' form.
                // They return here, which leaves the final newline for SFV only.
                writeSumsLine(out, {nullptr, false, record.name, record.digest}, lines_);
                return;
            case Format::bsd:
                writeSumsLine(out, {entry_.bsdTag, false, record.name, record.digest}, lines_);
                return;
            case Format::sfv:
                // A name SFV cannot carry is skipped and counted, and stdout is flushed so the
                // message follows the lines already written.
                if (!fitsSfv(record.name)) {
                    ++unwritable_;
                    std::fflush(stdout);
                    std::fprintf(stderr, "%s: %s: line %llu: the name cannot be written in SFV\n",
                                 programName, listing_.c_str(),
                                 static_cast<unsigned long long>(record.nameLine));
                    return;
                }
                // On a terminal the name is written in the escaped display form; otherwise its
                // bytes go out unchanged.
                if (lines_.names == NameForm::shown) {
                    writeDisplayName(out, record.name);
                } else {
                    std::fwrite(record.name.data(), 1, record.name.size(), out);
                }
                std::fputc(' ', out);
                std::fwrite(record.digest.data(), 1, record.digest.size(), out);
                break;
        }
        std::fputc('\n', out);
    }

    void formatError(std::uint64_t line, const char* message) override {
        formatErrors_.report(line, message);
    }

    // True when a record was skipped for SFV or the reader reported a damaged line; either gives
    // exit status 1.
    bool incomplete() const { return unwritable_ != 0 || formatErrors_.count() != 0; }

  private:
    const std::string listing_;
    Format format_;
    const AlgorithmEntry& entry_;
    const OutputLines lines_;
    FormatErrors formatErrors_;
    unsigned long long unwritable_ = 0;
};

}  // namespace

int exportCommand(int argc, char** argv) {
    // format stays null unless -f is given, and a later -f replaces an earlier one.
    const FormatName* format = nullptr;
    const AlgorithmEntry* entry = nullptr;
    std::vector<const char*> operands;
    const int parsed = parseArguments(
        command, printHelp, argc, argv, options,
        [&](int option, const char* value) {
            switch (static_cast<Option>(option)) {
                case formatOption:
                    format = std::find_if(
                        std::begin(formats), std::end(formats),
                        [&](const FormatName& f) { return std::strcmp(f.name, value) == 0; });
                    if (format == std::end(formats)) {
                        usageError(command, "unknown format '%s' (sha256sum, bsd or sfv)", value);
                        return false;
                    }
                    break;
                case algorithmOption:
                    entry = algorithmArgument(command, value);
                    // A name algorithmArgument rejects ends parsing with exitTrouble.
                    if (entry == nullptr) return false;
                    break;
            }
            return true;
        },
        operands);
    if (parsed != runCommand) return parsed;
    if (format == nullptr) {
        usageError(command, "no format given (--format sha256sum, bsd or sfv)");
        return exitTrouble;
    }
    if (operands.size() != 1) {
        usageError(command, operands.empty() ? "no listing given" : "one listing only");
        return exitTrouble;
    }
    const char* listing = operands[0];
    // With no -a, the algorithm comes from the listing, and a null result ends the command with
    // status 2.
    entry = listingAlgorithm(listing, entry);
    if (entry == nullptr) return exitTrouble;

    if (!carries(*entry, format->format)) {
        // Collects the other formats that can carry the algorithm. For example, if sum was asked
        // for but bsd and sfv carry it, the text is "use --format bsd or sfv"; with no other
        // format, the message says none carries it.
        std::string others;
        for (const FormatName& other : formats) {
            if (&other == format || !carries(*entry, other.format)) continue;
            others += others.empty() ? "use --format " : " or ";
            others += other.name;
        }
        std::fprintf(stderr, "%s: %s cannot be exported as %s: no checker reads it there (%s)\n",
                     programName, entry->displayName, format->name,
                     others.empty() ? "no format carries it" : others.c_str());
        return exitTrouble;
    }

    ListingInput file(listing);
    if (!file.isOpen()) {
        std::fprintf(stderr, "%s: %s: %s\n", programName, listingDisplayName(listing).c_str(),
                     listingProblem(file));
        return exitTrouble;
    }
    platform::calls.setBinaryOutput(platform::StandardStream::output);
    Exporter exporter(listing, format->format, *entry);
    static ListingReader reader;
    ReadSettings settings;
    // given passes the chosen algorithm to the reader, and fileName is set only for a named
    // listing, not for "-".
    settings.given = entry;
    if (std::strcmp(listing, "-") != 0) settings.fileName = listing;
    // Anything short of a complete read is status 2, even after some lines were written; stdout is
    // flushed so those lines come before the message.
    if (reader.read(file, settings, exporter) != ReadResult::complete) {
        std::fflush(stdout);
        // The reader's own word first: an algorithm we lack, one nothing tells.
        const char* problem = reader.problem()[0] != '\0' ? reader.problem() : listingProblem(file);
        std::fprintf(stderr, "%s: %s: %s\n", programName, listingDisplayName(listing).c_str(),
                     problem);
        return exitTrouble;
    }
    return exporter.incomplete() ? exitFailure : exitSuccess;
}

}  // namespace kelvask::cli
