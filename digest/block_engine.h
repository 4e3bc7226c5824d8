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
//   struct State;                                  // what lives from block to block
//   static void resetState(State& state);
//   static void compressBlocks(State& state, const std::uint8_t* blocks, std::size_t count);
//     or, one block at a time,
//   static void compressBlock(State& state, const std::uint8_t* block);
//   static DigestWords deliver(State& state);
// and optionally
//   static void enterCompression();                // before resetState
//   static void afterTailSetup(State& state);      // last step of setupTail
//   static void leaveCompression();                // after the last block, before deliver
//
// Nothing here is static: a one-shot digest keeps its frame on its own stack
// and a windowed one in the caller's context, so any number of digests, of
// any engines, may run at once on different threads.
template <class Engine>
class BlockEngine {
  public:
    static constexpr std::size_t blockSize = Engine::blockSize;
    static constexpr std::size_t lengthFieldSize = Engine::lengthFieldSize;
    static constexpr std::size_t threshold = blockSize - lengthFieldSize;
    using State = typename Engine::State;

    // Everything one digest holds.
    struct Frame {
        State state;
        std::uint8_t tail[2 * blockSize];
        std::size_t fullBlockCount;
        std::size_t tailBlockCount;
        std::uint32_t bitCountLow;
        std::uint32_t bitCountHigh;
    };
    // A windowed digest keeps its frame in the caller's context.
    static_assert(sizeof(Frame) <= sizeof(DigestContext), "the frame outgrows a DigestContext");
    static_assert(alignof(Frame) <= alignof(DigestContext), "a DigestContext misaligns the frame");

    static DigestWords digest(const std::uint8_t* data, std::size_t size) {
        Frame frame;
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        Engine::resetState(frame.state);
        setupTail(frame, data, size, size);
        compress(frame.state, data, frame.fullBlockCount);
        compress(frame.state, frame.tail, frame.tailBlockCount);
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
        return Engine::deliver(frame.state);
    }

    // The same digest over windows (see WindowedDigest). The multimedia state
    // is cleared around every step, since the caller runs between them.
    static void begin(DigestContext& context) {
        Frame& frame = startIn<Frame>(context);
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        Engine::resetState(frame.state);
        // Sets what the blocks hold throughout (the MMX carry constant).
        if constexpr (requires(State & s) { Engine::afterTailSetup(s); }) {
            Engine::afterTailSetup(frame.state);
        }
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
    }

    static void feed(DigestContext& context, const std::uint8_t* blocks, std::size_t size) {
        Frame& frame = heldIn<Frame>(context);
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        compress(frame.state, blocks, size / blockSize);
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
    }

    static DigestWords finish(DigestContext& context, const std::uint8_t* rest, std::size_t size,
                              std::uint64_t totalSize) {
        Frame& frame = heldIn<Frame>(context);
        if constexpr (requires { Engine::enterCompression(); }) Engine::enterCompression();
        setupTail(frame, rest, size, totalSize);
        compress(frame.state, rest, frame.fullBlockCount);
        compress(frame.state, frame.tail, frame.tailBlockCount);
        if constexpr (requires { Engine::leaveCompression(); }) Engine::leaveCompression();
        return Engine::deliver(frame.state);
    }

    static constexpr WindowedDigest windowed() { return {blockSize, begin, feed, finish}; }

  private:
    static void compress(State& state, const std::uint8_t* blocks, std::size_t count) {
        if constexpr (requires { Engine::compressBlocks(state, blocks, count); }) {
            Engine::compressBlocks(state, blocks, count);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                Engine::compressBlock(state, blocks + i * blockSize);
            }
        }
    }

    // totalSize is what the length field counts: size itself for a single
    // call, everything fed before the rest for a windowed one.
    static void setupTail(Frame& frame, const std::uint8_t* data, std::size_t size,
                          std::uint64_t totalSize) {
        frame.fullBlockCount = size / blockSize;
        const std::size_t remainder = size % blockSize;
        std::size_t lengthOffset = threshold;
        frame.tailBlockCount = 1;
        if (remainder >= threshold) {
            frame.tailBlockCount = 2;
            lengthOffset = blockSize + threshold;
        }
        std::uint8_t* const tail = frame.tail;
        if (remainder != 0) std::memcpy(tail, data + frame.fullBlockCount * blockSize, remainder);
        std::memcpy(tail + remainder, padTemplate, lengthOffset - remainder);

        // The bit count comes from the full 64-bit size, so inputs of 512 MiB
        // and more, and of 4 GiB and more, get the right field.
        const std::uint64_t wideSize = totalSize;
        frame.bitCountLow = static_cast<std::uint32_t>(wideSize << 3);
        frame.bitCountHigh = static_cast<std::uint32_t>(wideSize >> 29);
        std::uint8_t* field = tail + lengthOffset;
        if constexpr (lengthFieldSize == 16) {
            storeBig64(field, wideSize >> 61);
            field += 8;
        }
        if constexpr (Engine::bigEndianLength) {
            storeBig32(field, frame.bitCountHigh);
            storeBig32(field + 4, frame.bitCountLow);
        } else {
            storeLittle32(field, frame.bitCountLow);
            storeLittle32(field + 4, frame.bitCountHigh);
        }
        if constexpr (requires(State & s) { Engine::afterTailSetup(s); }) {
            Engine::afterTailSetup(frame.state);
        }
    }

    static constexpr std::uint8_t padTemplate[blockSize] = {0x80};
};

}  // namespace kelvask
