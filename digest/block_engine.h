#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "digest/byte_order.h"
#include "digest/digest_words.h"
#include "digest/windowed_digest.h"

namespace kelvask {

// The frame shared by the Merkle-Damgard engines: reset, split the input into
// full blocks (compressed where they lie) and a tail completed in a buffer of
// its own with 0x80, zeros and the bit length, then deliver.
//
// Engine supplies:
//   static constexpr std::size_t blockSize;        // 64 or 128
//   static constexpr std::size_t lengthFieldSize;  // 8 or 16
//   static constexpr bool bigEndianLength;
//   static void resetState();
//   static void compressBlock(const std::uint8_t* block);
//   static DigestWords deliver();
// and optionally
//   static void compressBlocks(const std::uint8_t* blocks, std::size_t count);
//   static void enterCompression();   // before resetState
//   static void afterTailSetup();     // last step of setupTail
//   static void leaveCompression();   // after the last block, before deliver
//
// Each instantiation has its own static storage, so engines never share state.
template <class Engine>
class BlockEngine {
  public:
    static constexpr std::size_t blockSize = Engine::blockSize;
    static constexpr std::size_t lengthFieldSize = Engine::lengthFieldSize;
    static constexpr std::size_t threshold = blockSize - lengthFieldSize;

    static DigestWords digest(const std::uint8_t* data, std::size_t size) {
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        Engine::resetState();
        setupTail(data, size, size);
        compress(data, fullBlockCount);
        compress(tail, tailBlockCount);
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
        return Engine::deliver();
    }

    // The same digest over windows (see WindowedDigest). The multimedia state
    // is cleared around every step, since the caller runs between them.
    static void begin() {
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        Engine::resetState();
        // Loads what the blocks hold throughout (the MMX carry constant).
        if constexpr (requires { Engine::afterTailSetup(); }) Engine::afterTailSetup();
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
    }

    static void feed(const std::uint8_t* blocks, std::size_t size) {
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        compress(blocks, size / blockSize);
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
    }

    static DigestWords finish(const std::uint8_t* rest, std::size_t size, std::uint64_t totalSize) {
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        setupTail(rest, size, totalSize);
        compress(rest, fullBlockCount);
        compress(tail, tailBlockCount);
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
        return Engine::deliver();
    }

    static constexpr WindowedDigest windowed() { return {blockSize, begin, feed, finish}; }

  private:
    static void compress(const std::uint8_t* blocks, std::size_t count) {
        if constexpr (requires { Engine::compressBlocks(blocks, count); }) {
            Engine::compressBlocks(blocks, count);
        } else {
            for (std::size_t i = 0; i < count; ++i) Engine::compressBlock(blocks + i * blockSize);
        }
    }

    // totalSize is what the length field counts: size itself for a single
    // call, everything fed before the rest for a windowed one.
    static void setupTail(const std::uint8_t* data, std::size_t size, std::uint64_t totalSize) {
        fullBlockCount = size / blockSize;
        const std::size_t remainder = size % blockSize;
        std::size_t lengthOffset = threshold;
        tailBlockCount = 1;
        if (remainder >= threshold) {
            tailBlockCount = 2;
            lengthOffset = blockSize + threshold;
        }
        if (remainder != 0) std::memcpy(tail, data + fullBlockCount * blockSize, remainder);
        std::memcpy(tail + remainder, padTemplate, lengthOffset - remainder);

        // The bit count comes from the full 64-bit size, so inputs of 512 MiB
        // and more, and of 4 GiB and more, get the right field.
        const std::uint64_t wideSize = totalSize;
        bitCountLow = static_cast<std::uint32_t>(wideSize << 3);
        bitCountHigh = static_cast<std::uint32_t>(wideSize >> 29);
        std::uint8_t* field = tail + lengthOffset;
        if constexpr (lengthFieldSize == 16) {
            storeBig64(field, wideSize >> 61);
            field += 8;
        }
        if constexpr (Engine::bigEndianLength) {
            storeBig32(field, bitCountHigh);
            storeBig32(field + 4, bitCountLow);
        } else {
            storeLittle32(field, bitCountLow);
            storeLittle32(field + 4, bitCountHigh);
        }
        if constexpr (requires { Engine::afterTailSetup(); }) Engine::afterTailSetup();
    }

    static constexpr std::uint8_t padTemplate[blockSize] = {0x80};
    alignas(64) static inline std::uint8_t tail[2 * blockSize];
    static inline std::size_t fullBlockCount;
    static inline std::size_t tailBlockCount;
    static inline std::uint32_t bitCountLow;
    static inline std::uint32_t bitCountHigh;
};

}  // namespace kelvask
