#include "app/cli/file_digest.h"

#include <cstring>

#include "platform/platform.h"
#include "scan/input_digest.h"

namespace kelvask::cli {

bool digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result) {
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    const platform::InputFile input =
        platform::calls.openInput(platform::invalidDirectory, unlisted, path);
    if (input.file == platform::invalidFile) return false;
    DigestText text{};
    const bool digested =
        digestInput(entry, input, defaultDigestWindow, text) && text.length < sizeof result.text;
    platform::calls.closeFile(input.file);
    if (!digested) return false;
    std::memcpy(result.text, text.text, text.length);
    result.text[text.length] = '\0';
    result.length = text.length;
    result.size = input.size;
    return true;
}

}  // namespace kelvask::cli
