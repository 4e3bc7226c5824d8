// Throughput of one file read whole against the same file read through
// bounded views (the whole view refused, as for a file too large for the
// address space), through digestInput as the scan and kelvask-cli call it.
// The two readings alternate round by round, which one goes first too, so
// the machine's other load falls on both alike.
//
//   views_bench FILE [ROUNDS] [SUFFIX...]
//
// VIEW_MIB=N in the environment sets the bounded view's size (default 64).
//
// Prints a markdown table: median MB/s (10^6 bytes per second of wall time)
// of each reading and their ratio. Built natively and for Windows (run under
// Wine by bench/win32-large-files.sh).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace {

using namespace kelvask;

bool refuseWholeView(platform::FileHandle, std::size_t, platform::MapUse, platform::MappedView*) {
    return false;
}

std::size_t viewLimit = defaultViewLimit;  // VIEW_MIB

// Seconds for one digest of the file, and its text; negative if it failed.
double timeDigest(const AlgorithmEntry& entry, const platform::InputFile& input, bool inViews,
                  std::string& text) {
    platform::calls.mapView = inViews ? refuseWholeView : platform::nativeCalls.mapView;
    const auto start = std::chrono::steady_clock::now();
    static DigestWorkspace workspace;
    DigestLimits limits;
    limits.viewLimit = viewLimit;
    DigestWords words{};
    const bool read = digestMappedInput(workspace, entry, input, limits, words);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    platform::calls.mapView = platform::nativeCalls.mapView;
    if (!read) return -1;
    char digest[129];
    text.assign(digest, entry.renderDigest(words, digest));
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: views_bench FILE [ROUNDS] [SUFFIX...]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (const char* mib = std::getenv("VIEW_MIB"); mib != nullptr && std::atoi(mib) > 0) {
        viewLimit = static_cast<std::size_t>(std::atoi(mib)) << 20;
    }
    std::vector<const AlgorithmEntry*> entries;
    for (int i = 3; i < argc; ++i) {
        for (const AlgorithmEntry& entry : algorithmTable) {
            if (std::strcmp(std::strchr(entry.listingFileName, '.') + 1, argv[i]) == 0) {
                entries.push_back(&entry);
            }
        }
    }
    if (entries.empty()) {
        for (const AlgorithmEntry& entry : algorithmTable) entries.push_back(&entry);
    }

    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    const platform::InputFile input =
        platform::calls.openInput(platform::invalidDirectory, unlisted, argv[1]);
    if (input.file == platform::invalidFile) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const double megabytes = static_cast<double>(input.size) / 1e6;
    std::printf("%.0f MB, median of %d rounds, views of %zu MiB\n\n", megabytes, rounds,
                viewLimit >> 20);
    std::printf("| Algorithm | whole view MB/s | bounded views MB/s | views / whole |\n");
    std::printf("|---|---:|---:|---:|\n");
    int status = 0;
    for (const AlgorithmEntry* entry : entries) {
        std::vector<double> whole, views;
        std::string wholeText, viewsText;
        for (int r = 0; r < rounds; ++r) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool inViews = (r + turn) % 2 == 1;
                const double seconds =
                    timeDigest(*entry, input, inViews, inViews ? viewsText : wholeText);
                if (seconds < 0) {
                    std::fprintf(stderr, "%s: the %s reading failed\n", entry->displayName,
                                 inViews ? "views" : "whole");
                    return 1;
                }
                (inViews ? views : whole).push_back(seconds);
            }
        }
        if (wholeText != viewsText) {
            std::fprintf(stderr, "%s: the readings differ\n", entry->displayName);
            status = 1;
        }
        const double wholeRate = megabytes / median(whole);
        const double viewsRate = megabytes / median(views);
        std::printf("| %s | %.0f | %.0f | %.3f |\n", entry->displayName, wholeRate, viewsRate,
                    viewsRate / wholeRate);
        std::fflush(stdout);
    }
    platform::calls.closeFile(input.file);
    return status;
}
