#include "digest/blake3.h"

#include <bit>
#include <cstring>

#include "digest/byte_order.h"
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

Stream::Stream() : depth_(0) {
    startChunk(chunk_, 0);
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

void Stream::update(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::size_t chunkLength = chunk_.blocksDone * blockSize + chunk_.blockLength;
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

void Stream::finish(std::uint8_t* out, std::size_t size) const {
    Output output{};
    std::memcpy(output.chain, chunk_.chain, sizeof output.chain);
    loadBlock(chunk_.block, output.block);
    output.counter = chunk_.counter;
    output.blockLength = chunk_.blockLength;
    output.flags = chunkEnd | (chunk_.blocksDone == 0 ? chunkStart : 0u);
    for (std::size_t i = depth_; i > 0; --i) {
        std::uint32_t cv[8];
        output.chainingValue(cv);
        output = parentOutput(stack_[i - 1], cv);
    }
    output.rootBytes(out, size);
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
}  // namespace

constinit const WindowedDigest windowed =
    StreamWindowed<Stream, chunkSize, 32, startStream>::windowed();

}  // namespace kelvask::blake3
