#include "app/cli/names.h"

#include "scan/listing_format.h"

namespace kelvask::cli {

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

namespace {

void writeLowerHex(std::FILE* out, std::string_view digest) {
    for (char c : digest) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        std::fputc(c, out);
    }
}

}  // namespace

void writeSumsLine(std::FILE* out, const char* tag, std::string_view name,
                   std::string_view digest) {
    if (needsEscape(name)) std::fputc('\\', out);
    if (tag == nullptr) {
        writeLowerHex(out, digest);
        std::fputs("  ", out);
        writeEscaped(out, name);
    } else {
        std::fprintf(out, "%s (", tag);
        writeEscaped(out, name);
        std::fputs(") = ", out);
        writeLowerHex(out, digest);
    }
    std::fputc('\n', out);
}

std::string displayName(std::string_view name) {
    std::string shown(displayCapacity(name.size()), '\0');
    shown.resize(escapeForDisplay(name, shown.data()));
    return shown;
}

void writeDisplayName(std::FILE* out, std::string_view name) {
    const std::string shown = displayName(name);
    std::fwrite(shown.data(), 1, shown.size(), out);
}

}  // namespace kelvask::cli
