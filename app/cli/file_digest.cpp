#include "app/cli/file_digest.h"

#include "platform/platform.h"
#include "scan/input_digest.h"

namespace kelvask::cli {

bool digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result) {
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    const platform::InputFile input =
        platform::calls.openInput(platform::invalidDirectory, unlisted, path);
    if (input.file == platform::invalidFile) return false;
    static DigestWorkspace workspace;
    DigestWords words{};
    const bool digested = digestInput(workspace, entry, input, DigestLimits{}, words);
    platform::calls.closeFile(input.file);
    if (!digested) return false;
    result.length = entry.renderDigest(words, result.text);
    result.size = input.size;
    return true;
}

}  // namespace kelvask::cli
