#include "app/cli/names.h"

#include "app/cli/system.h"
namespace kelvask::cli {
namespace {

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void writeEscapes(std::FILE* out, std::string_view name, bool allControls) {
    for (const char c : name) {
        if (c == '\\') {
            std::fputs("\\\\", out);
        } else if (c == '\n') {
            std::fputs("\\n", out);
        } else if (c == '\r') {
            std::fputs("\\r", out);
        } else if (allControls && isControl(c)) {
            std::fprintf(out, "\\x%02X", static_cast<unsigned char>(c));
        } else {
            std::fputc(c, out);
        }
    }
}

}  // namespace

bool needsEscape(std::string_view name) {
    return name.find_first_of("\\\n\r") != std::string_view::npos;
}

void writeEscaped(std::FILE* out, std::string_view name) {
    writeEscapes(out, name, false);
}

bool needsDisplayEscape(std::string_view name) {
    for (const char c : name) {
        if (isControl(c)) return true;
    }
    return false;
}

void writeDisplayName(std::FILE* out, std::string_view name) {
    if (!needsDisplayEscape(name)) {
        std::fwrite(name.data(), 1, name.size(), out);
        return;
    }
    std::fputc('\\', out);
    writeEscapes(out, name, true);
}

std::string_view directoryPrefix(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (isSeparator(path[i - 1])) return path.substr(0, i);
    }
    return {};
}

}  // namespace kelvask::cli
