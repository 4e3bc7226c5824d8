#include "core/pipeline/multi_digest.h"

#include <algorithm>

namespace kelvask {
namespace {

// A multiple of every engine's block (CRC-32's 1, MD5's to SHA-256's 64,
// SHA-384's and SHA-512's 128).
constexpr std::size_t commonBlock = 128;

}  // namespace

MultiDigestWorkspace::MultiDigestWorkspace(std::size_t window)
    : buffer_(std::max(window / commonBlock, std::size_t{1}) * commonBlock) {}

bool digestInputOnce(MultiDigestWorkspace& workspace, const AlgorithmEntry* const* entries,
                     std::size_t count, const platform::InputFile& input, DigestWords* words,
                     const DigestControl& control) {
    workspace.contexts_.resize(count);
    for (std::size_t i = 0; i < count; ++i) entries[i]->windowed->begin(workspace.contexts_[i]);
    std::uint8_t* const buffer = workspace.buffer_.data();
    const std::uint64_t size = input.size;
    std::uint64_t offset = 0;
    // Every window but the last goes whole to every engine; finish takes the
    // last 1 to blockSize bytes of the input (none of an empty one).
    for (;;) {
        const auto length = static_cast<std::size_t>(
            std::min<std::uint64_t>(size - offset, workspace.buffer_.size()));
        if (control.stop != nullptr && control.stop->load(std::memory_order_relaxed) != 0)
            return false;
        if (length > 0 && !platform::calls.readInput(input, offset, buffer, length)) return false;
        offset += length;
        const bool last = offset == size;
        for (std::size_t i = 0; i < count; ++i) {
            const WindowedDigest& windowed = *entries[i]->windowed;
            DigestContext& context = workspace.contexts_[i];
            if (!last) {
                windowed.feed(context, buffer, length);
                continue;
            }
            const std::size_t fed =
                length == 0 ? 0 : (length - 1) / windowed.blockSize * windowed.blockSize;
            if (fed > 0) windowed.feed(context, buffer, fed);
            words[i] = windowed.finish(context, buffer + fed, length - fed, size);
        }
        if (control.bytesDigested != nullptr)
            control.bytesDigested->fetch_add(length, std::memory_order_relaxed);
        if (control.windowDone != nullptr) control.windowDone(control.context);
        if (last) break;
    }
    return platform::calls.unchangedSinceOpened(input);
}

}  // namespace kelvask
