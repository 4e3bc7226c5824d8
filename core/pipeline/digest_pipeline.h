#pragma once

#include <cstddef>
#include <cstdint>

#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/input_digest.h"
#include "platform/platform.h"

namespace kelvask {

// The most digest workers one pipeline runs: one per processor up to this.
inline constexpr unsigned maxDigestWorkers = 16;

// How far the workers may run ahead of the oldest input not yet handed on:
// at most this many inputs, and inputs of at most this many bytes finished
// ahead of it. A slow input holds up the order, never the digests behind it.
inline constexpr std::size_t pipelineLookahead = 256;
inline constexpr std::uint64_t pipelineLookaheadBytes = std::uint64_t{256} << 20;

// Room for any path an item names: a 258-byte directory, a separator, a
// 259-byte name and the NUL; or a name read from a checksum file, whose
// lines are at most 4352 bytes.
inline constexpr std::size_t itemPathSize = 4360;

enum class ItemOutcome : std::uint8_t {
    digested,   // text holds the rendered digest
    notOpened,  // missing, refused, or not a regular file
    notRead,    // opened, but not read to its end, or changed while read
};

// One input on its way through the pipeline: what the producer says of it,
// and what came of it.
struct PipelineItem {
    // From the producer, handed back untouched.
    bool digest;                          // false: handed on as it is, nothing opened
    platform::DirectoryHandle directory;  // entry is opened in it; invalid: by path
    // What the enumeration said of the input (the scan tells the entries it
    // does not digest apart by its kind).
    platform::DirectoryEntry entry;
    char path[itemPathSize];          // the same input named from the working directory
    std::size_t nameStart;            // where in path the name the producer reports starts
    const AlgorithmEntry* algorithm;  // null: the pipeline's
    // From the worker.
    ItemOutcome outcome;
    platform::OpenFailure failure;  // why it was not opened
    std::uint64_t size;             // once opened
    std::size_t textLength;
    char text[digestTextSize];
};

// What runs the pipeline: where items come from and where they go. Every call
// comes on the thread that runs the pipeline.
class PipelineClient {
  public:
    // Fills in the next item's producer part; false once there is none.
    virtual bool produce(PipelineItem& item) = 0;
    // Each item in the order produced, once digested (at once if it needs no
    // digest). False stops the pipeline: nothing more is produced, digests
    // under way are given up, and no further item is handed on.
    virtual bool consume(const PipelineItem& item) = 0;
    // The pipeline is about to wait for digests, or has been digesting for a
    // while: the moment to pass on what consume gathered. False stops it as
    // consume does.
    virtual bool pause() = 0;

  protected:
    ~PipelineClient() = default;
};

struct PipelineSettings {
    const AlgorithmEntry* entry = nullptr;
    // Digest workers, at most maxDigestWorkers; 0 for one per processor the
    // process may run on. 1 digests every input on the calling thread, in
    // order.
    unsigned workers = 0;
    // Inputs opened and read one at a time, in the order produced (a
    // rotational disk); their digests may still overlap.
    bool readOneAtATime = false;
    DigestLimits limits;
};

// Runs every item the client produces through the digest workers and hands
// each to consume in the order produced. Returns false if the client stopped
// it. One pipeline at a time: its state is static.
bool runPipeline(PipelineClient& client, const PipelineSettings& settings);

// Bytes the running pipeline has digested so far, of inputs not yet finished
// too; for progress shown while a large input is digested.
std::uint64_t pipelineBytesDigested();

}  // namespace kelvask
