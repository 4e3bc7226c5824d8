#include "app/cli/algorithms.h"

#include <cstdio>
#include <string>

#include "app/cli/command_line.h"

namespace kelvask::cli {
namespace {

constexpr std::string_view listingPrefix = "kelvask.";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Names users know an algorithm by besides its suffix.
struct Alias {
    std::string_view name;
    std::string_view suffix;
};
constexpr Alias aliases[] = {{"sha1", "sha160"}};

// Keyed by suffix, so the table's order does not matter. RIPEMD-128 has no
// common checker in any of the formats.
constexpr ExportNames exportTable[] = {
    {"crc32", "CRC32", false, true},      {"md5", "MD5", true, false},
    {"ripemd128", nullptr, false, false}, {"ripemd160", "RMD160", false, false},
    {"sha160", "SHA1", true, false},      {"sha256", "SHA256", true, false},
    {"sha384", "SHA384", true, false},    {"sha512", "SHA512", true, false},
};

}  // namespace

std::string_view suffixOf(const AlgorithmEntry& entry) {
    std::string_view name = entry.listingFileName;
    if (name.substr(0, listingPrefix.size()) == listingPrefix)
        name.remove_prefix(listingPrefix.size());
    return name;
}

const AlgorithmEntry* findAlgorithm(std::string_view suffix) {
    for (const Alias& alias : aliases) {
        if (equalsIgnoringCase(suffix, alias.name)) suffix = alias.suffix;
    }
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (equalsIgnoringCase(suffix, suffixOf(entry))) return &entry;
    }
    return nullptr;
}

const AlgorithmEntry* algorithmOfListing(std::string_view path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos) return nullptr;
    const std::string_view extension = path.substr(dot + 1);
    if (extension.find_first_of("/\\:") != std::string_view::npos) return nullptr;
    return findAlgorithm(extension);
}

const AlgorithmEntry* algorithmArgument(const char* command, const char* value) {
    const AlgorithmEntry* entry = findAlgorithm(value);
    if (entry == nullptr) {
        usageError(command, "unknown algorithm '%s' (one of: %s)", value, algorithmNames());
    }
    return entry;
}

const AlgorithmEntry* listingAlgorithm(const char* listing, const AlgorithmEntry* given) {
    if (given != nullptr) return given;
    const AlgorithmEntry* entry = algorithmOfListing(listing);
    if (entry == nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s: the name tells no algorithm; give it with -a\n", programName,
                     listing);
    }
    return entry;
}

std::size_t digestLength(const AlgorithmEntry& entry) {
    return computeDigestText(entry, nullptr, 0).length;
}

const char* algorithmNames() {
    static const std::string names = [] {
        std::string text;
        for (const AlgorithmEntry& entry : algorithmTable) {
            if (!text.empty()) text += ", ";
            text += suffixOf(entry);
            for (const Alias& alias : aliases) {
                if (alias.suffix == suffixOf(entry)) {
                    text += " (or ";
                    text += alias.name;
                    text += ")";
                }
            }
        }
        return text;
    }();
    return names.c_str();
}

const ExportNames* exportNamesOf(const AlgorithmEntry& entry) {
    for (const ExportNames& names : exportTable) {
        if (names.suffix == suffixOf(entry)) return &names;
    }
    return nullptr;
}

}  // namespace kelvask::cli
