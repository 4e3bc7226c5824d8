#include "digest/blake3.h"

#include <bit>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/cpu_dispatch.h"
#include "digest/invariant.h"
#include "digest/stream_windowed.h"

namespace kelvask::blake3 {
namespace {

constexpr std::uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Where each message word goes from one round to the next.
constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

void loadBlock(const std::uint8_t* bytes, std::uint32_t (&words)[16]) {
    for (int i = 0; i < 16; ++i) words[i] = loadLittle32(bytes + 4 * i);
}

// What is left to compress for a node before its place in the tree is known:
// a chunk's last block or a parent's two children.
struct Output {
    std::uint32_t chain[8];
    std::uint32_t block[16];
    std::uint64_t counter;
    std::uint32_t blockLength;
    std::uint32_t flags;

    void chainingValue(std::uint32_t (&cv)[8]) const {
        std::uint32_t out[16];
        compress(chain, block, counter, blockLength, flags, out);
        std::memcpy(cv, out, sizeof cv);
    }

    // The root read out in 64-byte blocks, each at its own counter.
    void rootBytes(std::uint8_t* out, std::size_t size) const {
        std::uint64_t outputCounter = 0;
        while (size > 0) {
            std::uint32_t words[16];
            compress(chain, block, outputCounter, blockLength, flags | root, words);
            std::uint8_t bytes[64];
            for (int i = 0; i < 16; ++i) storeLittle32(bytes + 4 * i, words[i]);
            const std::size_t take = size < 64 ? size : 64;
            std::memcpy(out, bytes, take);
            out += take;
            size -= take;
            ++outputCounter;
        }
    }
};

Output parentOutput(const std::uint32_t (&left)[8], const std::uint32_t (&right)[8]) {
    Output output{};
    std::memcpy(output.chain, iv, sizeof iv);
    std::memcpy(output.block, left, sizeof left);
    std::memcpy(output.block + 8, right, sizeof right);
    output.counter = 0;
    output.blockLength = blockSize;
    output.flags = parent;
    return output;
}

// The most chunks the wide kernels take in one go: their chaining values
// (8 KiB) sit on the stack while the parents are joined.
constexpr std::size_t maxBatchChunks = 256;

// Nodes `count` at a time through a kernel of `lanes`, the spare lanes given
// the last input again and their outputs dropped.
void compressMany(const DigestPath<Blake3Many>& path, std::size_t lanes, const std::uint8_t* first,
                  std::size_t stride, std::size_t count, std::size_t blocks, std::uint64_t counter,
                  std::uint32_t counterStep, std::uint32_t flags, std::uint32_t startFlag,
                  std::uint32_t endFlag, std::uint8_t* out) {
    const std::uint8_t* inputs[16];
    std::uint8_t cvs[16 * 32];
    for (std::size_t done = 0; done < count; done += lanes) {
        const std::size_t now = count - done < lanes ? count - done : lanes;
        for (std::size_t l = 0; l < lanes; ++l) {
            inputs[l] = first + stride * (done + (l < now ? l : now - 1));
        }
        path.run(inputs, blocks, counter + counterStep * done, counterStep, flags, startFlag,
                 endFlag, cvs);
        std::memcpy(out + 32 * done, cvs, 32 * now);
    }
}

}  // namespace

void compress(const std::uint32_t (&chain)[8], const std::uint32_t (&block)[16],
              std::uint64_t counter, std::uint32_t blockLength, std::uint32_t flags,
              std::uint32_t (&out)[16]) {
    std::uint32_t v[16];
    for (int i = 0; i < 8; ++i) v[i] = chain[i];
    for (int i = 0; i < 4; ++i) v[8 + i] = iv[i];
    v[12] = static_cast<std::uint32_t>(counter);
    v[13] = static_cast<std::uint32_t>(counter >> 32);
    v[14] = blockLength;
    v[15] = flags;
    std::uint32_t m[16];
    std::memcpy(m, block, sizeof m);
    const auto mix = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = std::rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = std::rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = std::rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = std::rotr(v[b] ^ v[c], 7);
    };
    for (int round = 0; round < 7; ++round) {
        mix(0, 4, 8, 12, m[0], m[1]);
        mix(1, 5, 9, 13, m[2], m[3]);
        mix(2, 6, 10, 14, m[4], m[5]);
        mix(3, 7, 11, 15, m[6], m[7]);
        mix(0, 5, 10, 15, m[8], m[9]);
        mix(1, 6, 11, 12, m[10], m[11]);
        mix(2, 7, 8, 13, m[12], m[13]);
        mix(3, 4, 9, 14, m[14], m[15]);
        std::uint32_t permuted[16];
        for (int i = 0; i < 16; ++i) permuted[i] = m[permutation[i]];
        std::memcpy(m, permuted, sizeof m);
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = v[i] ^ v[i + 8];
        out[i + 8] = v[i + 8] ^ chain[i];
    }
}

Stream::Stream(std::uint64_t firstChunk) : depth_(0), pendingCount_(0), hasPending_(false) {
    startChunk(chunk_, firstChunk);
}

void Stream::startChunk(Chunk& chunk, std::uint64_t counter) {
    std::memcpy(chunk.chain, iv, sizeof iv);
    chunk.counter = counter;
    std::memset(chunk.block, 0, sizeof chunk.block);
    chunk.blockLength = 0;
    chunk.blocksDone = 0;
}

// A finished chunk merges with every subtree to its left that is now
// complete: as many as its count has trailing zero bits.
void Stream::pushChunk(const std::uint32_t (&chain)[8], std::uint64_t chunkCount) {
    std::uint32_t cv[8];
    std::memcpy(cv, chain, sizeof cv);
    while ((chunkCount & 1) == 0) {
        KELVASK_INVARIANT(depth_ > 0, "a complete subtree has a left sibling on the stack");
        --depth_;
        parentOutput(stack_[depth_], cv).chainingValue(cv);
        chunkCount >>= 1;
    }
    KELVASK_INVARIANT(depth_ < maxDepth, "no 64-bit input needs a deeper tree");
    std::memcpy(stack_[depth_], cv, sizeof cv);
    ++depth_;
}

// Whole chunks go through the wide kernels together, then join as the tree
// has them: split into the largest subtrees aligned to their place, each
// joined towards its root a level at a time with the parents in bulk. All but
// the last are pushed as a chunk's value would be; the last too when input
// follows it here, or else held pending (it may be the root). Returns the
// bytes taken; none where there is no kernel or too little input for it.
std::size_t Stream::takeWholeChunks(const std::uint8_t* data, std::size_t size) {
    const DigestPaths& paths = digestPaths();
    if (paths.blake3.run == nullptr || size < 2 * chunkSize) return 0;
    KELVASK_INVARIANT(chunk_.blocksDone == 0 && chunk_.blockLength == 0 && !hasPending_,
                      "whole chunks start at a chunk boundary, with nothing held");
    const std::size_t lanes = paths.blake3Lanes;
    std::size_t chunks = size / chunkSize;
    if (chunks > maxBatchChunks) chunks = maxBatchChunks;
    const bool more = size > chunks * chunkSize;
    // Ending on an odd count would leave a single chunk to hold, which only
    // the chunk state can: it stays for the path of one chunk.
    if (!more && (chunk_.counter + chunks) % 2 != 0 && --chunks < 2) return 0;
    const bool hold = size == chunks * chunkSize;
    alignas(64) std::uint8_t cvs[maxBatchChunks * 32];
    compressMany(paths.blake3, lanes, data, chunkSize, chunks, chunkSize / blockSize,
                 chunk_.counter, 1, 0, chunkStart, chunkEnd, cvs);
    std::uint64_t counter = chunk_.counter;
    for (std::size_t done = 0; done < chunks;) {
        std::size_t span = 1;
        while (counter % (2 * span) == 0 && done + 2 * span <= chunks) span *= 2;
        std::uint8_t* level = cvs + 32 * done;
        done += span;
        counter += span;
        const bool last = done == chunks;
        // Each level's parents read two neighbouring values of the one below
        // and are written over the first half of them.
        for (std::size_t nodes = span; nodes > (last && hold ? 2 : 1); nodes /= 2) {
            compressMany(paths.blake3, lanes, level, 64, nodes / 2, 1, 0, 0, parent, 0, 0, level);
        }
        if (last && hold) {
            KELVASK_INVARIANT(span >= 2, "a held subtree has two children");
            for (int i = 0; i < 16; ++i) pending_[i] = loadLittle32(level + 4 * i);
            pendingCount_ = counter / span;
            hasPending_ = true;
        } else {
            std::uint32_t cv[8];
            for (int i = 0; i < 8; ++i) cv[i] = loadLittle32(level + 4 * i);
            pushChunk(cv, counter / span);
        }
    }
    startChunk(chunk_, counter);
    return chunks * chunkSize;
}

void Stream::pushPending() {
    std::uint32_t left[8];
    std::uint32_t right[8];
    std::memcpy(left, pending_, sizeof left);
    std::memcpy(right, pending_ + 8, sizeof right);
    std::uint32_t cv[8];
    parentOutput(left, right).chainingValue(cv);
    hasPending_ = false;
    pushChunk(cv, pendingCount_);
}

void Stream::update(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && hasPending_) pushPending();
    while (size > 0) {
        const std::size_t chunkLength = chunk_.blocksDone * blockSize + chunk_.blockLength;
        if (chunkLength == 0) {
            const std::size_t taken = takeWholeChunks(data, size);
            data += taken;
            size -= taken;
            if (taken > 0) continue;
        }
        // A full chunk is closed only once more input shows it is not the root.
        if (chunkLength == chunkSize) {
            Output last{};
            std::memcpy(last.chain, chunk_.chain, sizeof last.chain);
            loadBlock(chunk_.block, last.block);
            last.counter = chunk_.counter;
            last.blockLength = chunk_.blockLength;
            last.flags = chunkEnd | (chunk_.blocksDone == 0 ? chunkStart : 0u);
            std::uint32_t cv[8];
            last.chainingValue(cv);
            const std::uint64_t chunkCount = chunk_.counter + 1;
            pushChunk(cv, chunkCount);
            startChunk(chunk_, chunkCount);
            continue;
        }
        if (chunk_.blockLength == blockSize) {
            std::uint32_t words[16];
            loadBlock(chunk_.block, words);
            std::uint32_t out[16];
            compress(chunk_.chain, words, chunk_.counter, blockSize,
                     chunk_.blocksDone == 0 ? chunkStart : 0u, out);
            std::memcpy(chunk_.chain, out, sizeof chunk_.chain);
            ++chunk_.blocksDone;
            chunk_.blockLength = 0;
            std::memset(chunk_.block, 0, sizeof chunk_.block);
        }
        const std::size_t room = blockSize - chunk_.blockLength;
        const std::size_t take = size < room ? size : room;
        std::memcpy(chunk_.block + chunk_.blockLength, data, take);
        chunk_.blockLength += static_cast<std::uint32_t>(take);
        data += take;
        size -= take;
    }
}

template <class Take>
void Stream::fold(Take&& take) const {
    Output output{};
    if (hasPending_) {
        std::uint32_t left[8];
        std::uint32_t right[8];
        std::memcpy(left, pending_, sizeof left);
        std::memcpy(right, pending_ + 8, sizeof right);
        output = parentOutput(left, right);
    } else {
        std::memcpy(output.chain, chunk_.chain, sizeof output.chain);
        loadBlock(chunk_.block, output.block);
        output.counter = chunk_.counter;
        output.blockLength = chunk_.blockLength;
        output.flags = chunkEnd | (chunk_.blocksDone == 0 ? chunkStart : 0u);
    }
    for (std::size_t i = depth_; i > 0; --i) {
        std::uint32_t cv[8];
        output.chainingValue(cv);
        output = parentOutput(stack_[i - 1], cv);
    }
    take(output);
}

void Stream::finish(std::uint8_t* out, std::size_t size) const {
    fold([&](const Output& output) { output.rootBytes(out, size); });
}

void Stream::subtreeValue(std::uint32_t (&cv)[8]) const {
    fold([&](const Output& output) { output.chainingValue(cv); });
}

void Stream::pushSubtree(const std::uint32_t (&cv)[8], std::uint64_t chunks) {
    KELVASK_INVARIANT(chunk_.blocksDone == 0 && chunk_.blockLength == 0 && !hasPending_,
                      "a subtree joins at a chunk boundary, with nothing held");
    KELVASK_INVARIANT(std::has_single_bit(chunks) && chunk_.counter % chunks == 0,
                      "a subtree is a power of two of chunks, aligned to its size");
    const std::uint64_t counter = chunk_.counter + chunks;
    pushChunk(cv, counter / chunks);
    startChunk(chunk_, counter);
}

void subtreeValue(const std::uint8_t* data, std::uint64_t firstChunk, std::uint64_t chunks,
                  std::uint32_t (&cv)[8]) {
    KELVASK_INVARIANT(std::has_single_bit(chunks) && firstChunk % chunks == 0,
                      "a subtree is a power of two of chunks, aligned to its size");
    Stream stream(firstChunk);
    stream.update(data, static_cast<std::size_t>(chunks * chunkSize));
    stream.subtreeValue(cv);
}

void digest(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t outSize) {
    Stream stream;
    stream.update(data, size);
    stream.finish(out, outSize);
}

DigestWords digest256(const std::uint8_t* data, std::size_t size) {
    std::uint8_t out[32];
    digest(data, size, out, sizeof out);
    return wordsFromBytes(out, sizeof out);
}

namespace {
Stream startStream() {
    return Stream();
}

// A part: a subtree of a megabyte, as many chunks as the wide kernels take
// in a few calls.
constexpr std::uint64_t partChunks = 1024;

void partValue(const std::uint8_t* part, std::uint64_t offset, PartValue& value) {
    subtreeValue(part, offset / chunkSize, partChunks, value.words);
}

void joinPart(DigestContext& context, const PartValue& value) {
    heldIn<Stream>(context).pushSubtree(value.words, partChunks);
}

}  // namespace

// Fed 64 chunks at a time, the wide kernels run full, and a subtree is
// held over only once in 64 chunks.
constinit const WindowedDigest windowed = [] {
    WindowedDigest w = StreamWindowed<Stream, chunkSize, 32, startStream>::windowed();
    w.feedSize = 64 * chunkSize;
    w.partSize = partChunks * chunkSize;
    w.partValue = partValue;
    w.joinPart = joinPart;
    return w;
}();

}  // namespace kelvask::blake3
