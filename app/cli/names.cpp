/*
 * Writes names, and the lines around them, to a stream in one of three forms that outputLines
 * picks once: coreutils' backslash escaping for files and pipes, displayName on a terminal, or the
 * bare bytes for NUL-ended lines. writeSumsLine and writeVerdict decide for each name whether
 * escaping is needed and write the leading backslash that marks an escaped line. They then hand
 * the name to writeName, which dispatches on the form. Digests are written with their hex letters
 * in lower case.
 */
#include "app/cli/names.h"

#include <string>

#include "platform/platform.h"

namespace kelvask::cli {
namespace {

// coreutils' escapes for a name in its lines, once the line is begun by a
// backslash.
void writeEscaped(std::FILE* out, std::string_view name) {
    // Example: a name of a, LF, b goes out as the four bytes a, backslash, n, b.
    for (const char c : name) {
        if (c == '\\') {
            std::fputs("\\\\", out);
        } else if (c == '\n') {
            std::fputs("\\n", out);
        } else if (c == '\r') {
            std::fputs("\\r", out);
        } else {
            std::fputc(c, out);
        }
    }
}

// bare leaves the switch and falls through to the plain write below it.
void writeName(std::FILE* out, std::string_view name, NameForm form) {
    switch (form) {
        case NameForm::escaped:
            writeEscaped(out, name);
            return;
        case NameForm::shown:
            writeDisplayName(out, name);
            return;
        case NameForm::bare:
            break;
    }
    std::fwrite(name.data(), 1, name.size(), out);
}

void writeLowerHex(std::FILE* out, std::string_view digest) {
    for (char c : digest) {
        // Only A to F are lowered; digits and any other byte pass unchanged.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        std::fputc(c, out);
    }
}

}  // namespace

OutputLines outputLines(bool zeroEnded) {
    const char end = zeroEnded ? '\0' : '\n';
    // A terminal wins over -z: names are shown even when lines end in NUL.
    if (platform::calls.isTerminal(platform::StandardStream::output)) {
        return {NameForm::shown, end};
    }
    return {zeroEnded ? NameForm::bare : NameForm::escaped, end};
}

void writeSumsLine(std::FILE* out, const SumsLine& line, const OutputLines& lines) {
    // Shown, the name carries its own escaping.
    NameForm form = lines.names;
    // Only a name holding a backslash, LF or CR is escaped and gets the leading backslash; any
    // other goes out bare, as coreutils writes it.
    if (form == NameForm::escaped) {
        if (line.name.find_first_of("\\\n\r") == std::string_view::npos) {
            form = NameForm::bare;
        } else {
            std::fputc('\\', out);
        }
    }
    if (line.tag == nullptr) {
        writeLowerHex(out, line.digest);
        // " *" marks a binary line and two spaces a text one, as in sha256sum output.
        std::fputs(line.binary ? " *" : "  ", out);
        writeName(out, line.name, form);
    } else {
        std::fprintf(out, "%s (", line.tag);
        writeName(out, line.name, form);
        std::fputs(") = ", out);
        writeLowerHex(out, line.digest);
    }
    std::fputc(lines.end, out);
}

void writeVerdict(std::FILE* out, std::string_view name, const char* word,
                  const OutputLines& lines) {
    NameForm form = lines.names;
    if (form == NameForm::escaped) {
        // What coreutils' checkers escape: a name that would break the line.
        if (name.find('\n') == std::string_view::npos) {
            form = NameForm::bare;
        } else {
            std::fputc('\\', out);
        }
    }
    writeName(out, name, form);
    std::fprintf(out, ": %s", word);
    std::fputc(lines.end, out);
}

void writeDisplayName(std::FILE* out, std::string_view name) {
    const std::string shown = displayName(name);
    std::fwrite(shown.data(), 1, shown.size(), out);
}

}  // namespace kelvask::cli
