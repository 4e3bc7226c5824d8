#include "app/cli/file_digest.h"

#include <cstring>

#include "platform/platform.h"

namespace kelvask::cli {
namespace {

struct DigestJob {
    const AlgorithmEntry* entry;
    const std::uint8_t* data;
    std::size_t size;
    DigestText text;
};

void runDigestJob(void* context) {
    auto& job = *static_cast<DigestJob*>(context);
    job.text = computeDigestText(*job.entry, job.data, job.size);
}

}  // namespace

bool digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result) {
    using platform::calls;
    const platform::DirectoryEntry unlisted{platform::EntryKind::file, ""};
    const platform::InputFile input = calls.openInput(platform::invalidDirectory, unlisted, path);
    const platform::FileHandle file = input.file;
    if (file == platform::invalidFile) return false;
    platform::MappedView view{};
    const std::uint64_t size = input.size;
    bool digested = size <= SIZE_MAX &&
                    (size == 0 || calls.mapView(file, static_cast<std::size_t>(size),
                                                platform::MapUse::whole, &view));
    if (digested) {
        DigestJob job{&entry, view.data, static_cast<std::size_t>(size), {}};
        digested = calls.runGuarded(runDigestJob, &job) == platform::Guarded::finished &&
                   job.text.length < sizeof result.text;
        if (digested) {
            std::memcpy(result.text, job.text.text, job.text.length);
            result.text[job.text.length] = '\0';
            result.length = job.text.length;
            result.size = size;
        }
    }
    if (view.data != nullptr) calls.unmapView(&view);
    calls.closeFile(file);
    return digested;
}

}  // namespace kelvask::cli
