#include "app/cli/algorithms.h"

#include <cstdio>
#include <string>

#include "app/cli/command_line.h"
#include "app/cli/names.h"

namespace kelvask::cli {
namespace {

bool equalsIgnoringCase(std::string_view a, const char* b) {
    if (b == nullptr || a.size() != std::char_traits<char>::length(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view baseName(std::string_view path) {
    return path.substr(directoryPrefix(path).size());
}

}  // namespace

const AlgorithmEntry* findAlgorithm(std::string_view name) {
    for (const AlgorithmEntry& entry : algorithmTable) {
        if (equalsIgnoringCase(name, entry.suffix) || equalsIgnoringCase(name, entry.otherName)) {
            return &entry;
        }
    }
    return nullptr;
}

const AlgorithmEntry* algorithmOfListing(std::string_view path) {
    const std::string_view name = baseName(path);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string_view::npos) return findAlgorithm(name.substr(dot + 1));
    // As images and archives are published: SHA256SUMS, MD5SUMS.
    for (const std::string_view ending : {"SUMS", "sums"}) {
        if (name.size() > ending.size() && name.ends_with(ending)) {
            return findAlgorithm(name.substr(0, name.size() - ending.size()));
        }
    }
    return nullptr;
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
                     displayName(listing).c_str());
    }
    return entry;
}

const char* algorithmNames() {
    static const std::string names = [] {
        std::string text;
        for (const AlgorithmEntry& entry : algorithmTable) {
            if (!text.empty()) text += ", ";
            text += entry.suffix;
            if (entry.otherName != nullptr) {
                text += " (or ";
                text += entry.otherName;
                text += ")";
            }
        }
        return text;
    }();
    return names.c_str();
}

}  // namespace kelvask::cli
