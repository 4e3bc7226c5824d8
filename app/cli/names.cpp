#include "app/cli/names.h"

#include <string>

#include "platform/platform.h"

namespace kelvask::cli {
namespace {

// coreutils' convention for checksum lines: a name holding a backslash, LF
// or CR is written with its line begun by a backslash and those characters
// as \\, \n and \r.
bool needsEscape(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

void writeEscaped(std::FILE* out, std::string_view name) {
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

void writeLowerHex(std::FILE* out, std::string_view digest) {
    for (char c : digest) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        std::fputc(c, out);
    }
}

}  // namespace

SumsNames sumsNamesForOutput() {
    return platform::calls.isTerminal(platform::StandardStream::output) ? SumsNames::shown
                                                                        : SumsNames::kept;
}

void writeSumsLine(std::FILE* out, const char* tag, std::string_view name, std::string_view digest,
                   SumsNames names) {
    const bool shown = names == SumsNames::shown;
    // Shown, the name carries its own escaping.
    const auto writeName = [&] { shown ? writeDisplayName(out, name) : writeEscaped(out, name); };
    if (!shown && needsEscape(name)) std::fputc('\\', out);
    if (tag == nullptr) {
        writeLowerHex(out, digest);
        std::fputs("  ", out);
        writeName();
    } else {
        std::fprintf(out, "%s (", tag);
        writeName();
        std::fputs(") = ", out);
        writeLowerHex(out, digest);
    }
    std::fputc('\n', out);
}

void writeDisplayName(std::FILE* out, std::string_view name) {
    const std::string shown = displayName(name);
    std::fwrite(shown.data(), 1, shown.size(), out);
}

}  // namespace kelvask::cli
