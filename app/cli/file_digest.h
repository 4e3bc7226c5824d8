#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/cli/progress_line.h"
#include "core/algorithms/algorithm_table.h"
#include "core/pipeline/digest_pipeline.h"
#include "core/pipeline/multi_digest.h"
#include "platform/platform.h"

namespace kelvask::cli {

struct FileDigest {
    std::uint64_t size;
    std::size_t length;
    char text[129];  // the rendered digest, NUL-terminated
};

enum class DigestOutcome : std::uint8_t {
    digested,
    missing,
    notRegularFile,
    denied,
    inUse,
    unopenable,
    unreadable,  // opened, but not read to its end, or changed meanwhile
};

// What a failed open said, as an outcome; one that said nothing is
// unopenable.
DigestOutcome notOpened(platform::OpenFailure failure);

// Why a file gave no digest, as a message says it.
const char* outcomeText(DigestOutcome outcome);

// Who named the path: a user on the command line, whose links are followed
// whoever owns them, or a listing or a tree, whose links are followed only
// where they belong to the user or root, as a scan and a check have it.
enum class NamedBy : std::uint8_t { user, listing };

// Digests one file as a scan reads it (the same hold against writers,
// mapping and guard, large files in windows), then releases it. The bytes
// digested so far go to progress as they go (working), if given.
DigestOutcome digestFile(const AlgorithmEntry& entry, const char* path, FileDigest& result,
                         ProgressLine* progress = nullptr, NamedBy namedBy = NamedBy::user);

// Digests standard input to its end, read a buffer at a time into the
// algorithm's windowed digest. False on a read error.
bool digestStandardInput(const AlgorithmEntry& entry, FileDigest& result,
                         ProgressLine* progress = nullptr);

// Every one of entries' digests of a file, or of standard input, from one
// read of it, into results (one each, in order).
DigestOutcome digestFileOnce(MultiDigestWorkspace& workspace,
                             const std::vector<const AlgorithmEntry*>& entries, const char* path,
                             std::vector<FileDigest>& results, ProgressLine* progress = nullptr);
bool digestStandardInputOnce(const std::vector<const AlgorithmEntry*>& entries,
                             std::vector<FileDigest>& results, ProgressLine* progress = nullptr);

// Files of a tree or a listing, named by their paths, digested through a
// pipeline in their order: every worker, small files together in the lanes,
// each opened as a listing's names are (NamedBy::listing).
class PathDigests final : public PipelineClient {
  public:
    struct Result {
        DigestOutcome outcome;
        std::string text;  // the rendered digest, when digested
    };

    explicit PathDigests(const std::vector<std::string>& paths);
    bool produce(PipelineItem& item) override;
    bool consume(const PipelineItem& item) override;
    bool pause() override { return true; }

    std::vector<Result> results;  // in the paths' order

  private:
    const std::vector<std::string>& paths_;
    std::size_t next_ = 0;
};

}  // namespace kelvask::cli
